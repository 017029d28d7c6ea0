#pragma once
// The common base of the storage's books: an owning, sorted list of items loaded from the book's
// "_S" procedure and written through its "_IU", "_D" and "_D_ALL" procedures.
//
// Lifetime of items: a book owns its items, and a reload or clear frees them. Nothing keeps a
// pointer to another book's item across a call that may reload that book: items refer to items of
// other books by identifier and resolve them through the other book's lookup when used, and a
// caller holds an item pointer only until its next call into the storage.
#include <functional>
#include <string>

#include "db/query.h"
#include "storage/list_reload_base.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcIBStorage;

namespace book_detail {
// The storage's side of the protocol, so that this header needs no storage header.
bool Connected(TmavArcIBStorage* storage);
mav::db::Query* Query(TmavArcIBStorage* storage);
void StartTransaction(TmavArcIBStorage* storage, int kind);
bool Commit(TmavArcIBStorage* storage);
void SetError(TmavArcIBStorage* storage, const std::string& text);
}  // namespace book_detail

template <class TItem>
class TmavArcListBook : public mavListTemplate2::TmavListTemplate2<TItem>, public TmavArcListReloadBase {
public:
  using typename mavListTemplate2::TmavListTemplate2<TItem>::TCompareItems;

  TmavArcListBook(TmavArcIBStorage* storage, const std::string& eventName, TCompareItems compare,
                  bool ownsItems = true)
      : mavListTemplate2::TmavListTemplate2<TItem>(ownsItems, std::move(compare), true),
        TmavArcListReloadBase(eventName),
        Storage(storage) {}

  TmavArcIBStorage* getStorage() const { return Storage; }
  void ClearItems() override { this->Clear(); }

protected:
  //! The common load: every row of SELECT * FROM "<procedure>" in a read transaction becomes an
  //! item (a row for which makeItem gives null adds none); sorting is off while loading; failures
  //! go to the storage's SetError.
  void LoadFromProcedure(const std::string& procedure, const std::function<TItem*(mav::db::Query&)>& makeItem,
                         bool useGuard = false) {
    if (useGuard) {
      if (IsReloading) return;
      IsReloading = true;
    }
    this->SetSorted(false);
    this->Clear();
    std::string error;
    if (Storage && book_detail::Connected(Storage)) {
      try {
        book_detail::StartTransaction(Storage, 1);
        mav::db::Query* query = book_detail::Query(Storage);
        query->Prepare("SELECT * FROM \"" + procedure + "\"");
        query->Execute();
        while (query->Fetch())
          if (TItem* item = makeItem(*query)) this->Add(item);
        query->Close();
        book_detail::Commit(Storage);
        Modified = false;
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    this->SetSorted(true);
    if (useGuard) IsReloading = false;
    NeedsLoad = false;
    if (!error.empty()) book_detail::SetError(Storage, error);
  }

  //! The common write: EXECUTE PROCEDURE "<procedure>" with paramCount positional values in a
  //! transaction of the given kind; returns "Id_Out" (0 when the failure came before it or in
  //! the commit). *succeeded tells whether the write and its commit went through.
  int WriteToProcedure(const std::string& procedure, int paramCount,
                       const std::function<void(mav::db::Query&)>& bindParams, int kind = 2,
                       bool* succeeded = nullptr) {
    int id = 0;
    if (succeeded) *succeeded = false;
    try {
      book_detail::StartTransaction(Storage, kind);
      mav::db::Query* query = book_detail::Query(Storage);
      query->Prepare(CallText(procedure, paramCount), false);
      bindParams(*query);
      query->Execute();
      id = query->FieldByName("Id_Out").AsInt();
      query->Close();
      // A write whose own commit failed wrote nothing.
      if (!book_detail::Commit(Storage)) id = 0;
      else if (succeeded) *succeeded = true;
    } catch (const std::exception& e) {
      book_detail::SetError(Storage, e.what());
    }
    return id;
  }

  //! Runs a procedure without results ("_D", "_D_ALL") in a write transaction; false on failure
  //! (also of its own commit).
  bool ExecuteProcedure(const std::string& procedure, int paramCount,
                        const std::function<void(mav::db::Query&)>& bindParams, int kind = 2) {
    try {
      book_detail::StartTransaction(Storage, kind);
      mav::db::Query* query = book_detail::Query(Storage);
      query->Prepare(CallText(procedure, paramCount), false);
      bindParams(*query);
      query->Execute();
      query->Close();
      return book_detail::Commit(Storage);
    } catch (const std::exception& e) {
      book_detail::SetError(Storage, e.what());
      return false;
    }
  }

  static std::string CallText(const std::string& procedure, int paramCount) {
    std::string sql = "EXECUTE PROCEDURE \"" + procedure + "\"";
    for (int i = 0; i < paramCount; ++i) sql += i == 0 ? "(?" : ", ?";
    return paramCount > 0 ? sql + ")" : sql;
  }

  TmavArcIBStorage* Storage;
};

}  // namespace mavArc
