#pragma once
// What the list objects share: a book found again on every call, index and look-up rules, records
// made from the book's items, and the one modification notification of a book.
#include <functional>

#include "object_base.h"
#include "storage/list_reload_base.h"

namespace mav::mavarc {

//! Raised when the item a sublist belongs to is no longer in its book.
inline constexpr char kItemGone[] = "Элемент справочника больше не существует";

//! The modification notification of a book held for one object. The book has one notification:
//! the newest object over it is told; an object leaving clears it only while it is still its own.
class ModifiedHook {
public:
  ModifiedHook() = default;
  ModifiedHook(const ModifiedHook&) = delete;
  ModifiedHook& operator=(const ModifiedHook&) = delete;
  ~ModifiedHook() { Remove(); }

  //! Sets the book's notification to raise (the book outlives the hook while link lives).
  void Install(mavArc::TmavArcListReloadBase* book, StorageLink link, std::function<void()> raise);
  //! Clears the book's notification when it still is the one this hook set.
  void Remove();

private:
  struct Handler {
    const ModifiedHook* owner;
    std::function<void()> raise;
    void operator()(mavArc::TmavArcListReloadBase*) const { raise(); }
  };
  mavArc::TmavArcListReloadBase* book_ = nullptr;
  StorageLink link_;
};

//! A list object over a book of the storage. Derived gives Book() (the core list, found again on
//! every call; nullptr when the item a sublist belongs to is gone) and Record(item).
template <class Derived, class I, class Defaults>
class BookList : public ListObject<I, Defaults> {
public:
  using ListObject<I, Defaults>::ListObject;

  HRESULT get_Count(int32_t* value) override {
    if (!value) return E_POINTER;
    *value = 0;
    if (!this->Bound()) return S_OK;
    return this->Member([&] {
      auto* book = Self().Book();
      *value = book ? book->getCount() : 0;
    });
  }

protected:
  Derived& Self() { return static_cast<Derived&>(*this); }
  //! The book, or an error when the item it belongs to is gone.
  auto& List() {
    auto* book = Self().Book();
    if (!book) throw mav::Exception(kItemGone);
    return *book;
  }
  //! Runs a member of a bound object (an unbound one answers E_FAIL).
  template <class F>
  HRESULT Run(F&& body) {
    if (!this->Bound()) return this->Unbound();
    return this->Member(std::forward<F>(body));
  }
  //! The record of the item at an index ("List index out of bounds (%d)" outside).
  template <class R>
  HRESULT ItemAt(int32_t index, R** value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    return Run([&] { *value = Self().Record(*List().Get(index)); });
  }
  //! A look-up: a null out pointer answers at once; not found gives null.
  template <class R, class F>
  HRESULT Find(R** value, F&& lookup) {
    if (!value) return S_OK;
    *value = nullptr;
    return Run([&] {
      auto* item = lookup(List());
      *value = item ? Self().Record(*item) : nullptr;
    });
  }
};

//! Sets the book's notification while the object lives, for lists that tell of modifications.
template <class Derived, class I, class Defaults>
class NotifyingBookList : public BookList<Derived, I, Defaults> {
public:
  using BookList<Derived, I, Defaults>::BookList;

protected:
  //! Called by Derived's constructor once Book() can be used.
  void Hook() {
    if (!this->Bound() || !this->HasEvents()) return;
    try {
      if (auto* book = this->Self().Book())
        hook_.Install(book, this->Handover().Storage, [this] { this->Raise(1); });
    } catch (...) {
      // A book that cannot be had now has no listener; the members report the failure.
    }
  }

private:
  ModifiedHook hook_;
};

//! Identifiers of two levels in one handover key.
inline int64_t PairKey(int32_t outer, int32_t inner) {
  return (static_cast<int64_t>(outer) << 32) | static_cast<uint32_t>(inner);
}
inline int32_t OuterKey(int64_t key) { return static_cast<int32_t>(key >> 32); }
inline int32_t InnerKey(int64_t key) { return static_cast<int32_t>(key & 0xFFFFFFFF); }

//! The first item of a core list that satisfies pred, without changing the list's order.
template <class L, class P>
auto* FirstWhere(L& list, P&& pred) {
  for (int i = 0; i < list.getCount(); ++i)
    if (auto* item = list.Get(i); item && pred(*item)) return item;
  return static_cast<decltype(list.Get(0))>(nullptr);
}

}  // namespace mav::mavarc
