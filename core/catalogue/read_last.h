#pragma once
// Last-read marks: how far the collection server has read each configured archive. One book per
// family of read configurations. A mark can be written inside the transaction of the archive
// whose records were just written, so that records and mark commit together.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/datetime.h"
#include "storage/arc_common.h"
#include "storage/list_book.h"

namespace mavArc {

class TmavArcBase;

//! NextKey of a mark with no key: the next request goes by time.
inline constexpr uint32_t mavArcReadLastNoKey = 0xFFFFFFFFu;

//! The database names of one family of marks.
struct TmavArcReadLastNames {
  const char* Event;
  const char* Select;
  const char* Write;
  const char* DeleteAll;
  const char* Move;
  //! The storage's book kind.
  int Kind;
};

//! What the four books of marks share: the two sort kinds (0 by Id, 1 by configuration), the
//! write inside an archive's or the shared transaction, the move and the delete-all.
template <class TMark>
class TmavArcListReadLastBook : public TmavArcListBook<TMark> {
public:
  using TCompareItems = typename TmavArcListBook<TMark>::TCompareItems;
  //! Sort kinds: 0 by Id, 1 by configuration identifier.
  using TmavArcTypeSort = uint8_t;

  //! Raises "Storage не должно быть NULL" without a storage.
  TmavArcListReadLastBook(TmavArcIBStorage* Storage, const TmavArcReadLastNames& Names, TCompareItems CompareKey1);

  //! Re-sorts the whole book when the kind changes; an unknown kind goes to the storage's SetError.
  void setTypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort getTypeSort() const { return TypeSort; }
  //! Deletes every mark of the book and empties it; false when it failed.
  bool DeleteFromStorageAll();

  static int CompareItemsIds(TMark* Item1, TMark* Item2);

protected:
  //! The common load with the book's select.
  void LoadMarks(const std::function<TMark*(mav::db::Query&)>& make);
  //! Sorts by the kind, then bisects for the key.
  TMark* Lookup(TmavArcTypeSort Kind, TMark& Key, int& Index);
  //! Runs the write procedure in the archive's transaction, or the shared one for null. A
  //! transaction that is not active is started and committed here; an active one is written into
  //! without touching the nesting counter, and its rollback makes the book load again. keep puts
  //! the written values into the book. Returns "Id_Out", 0 when the write or its own commit failed.
  int WriteMark(TmavArcBase* Archive, int ParamCount, const std::function<void(mav::db::Query&)>& Bind,
                const std::function<void(int Id)>& Keep);
  //! Runs the move procedure (configuration identifier, then what BindTime binds as the second
  //! value) in a write transaction of the storage; false when it failed (reported to SetError).
  bool MoveMark(int32_t ConfigId, const std::function<void(mav::db::Query&)>& BindTime);

  const TmavArcReadLastNames& Names;

private:
  TmavArcTypeSort TypeSort = 0;
  TCompareItems CompareKey1;
  // Tells listeners of transactions that outlive the book that it is gone.
  std::shared_ptr<int> Alive = std::make_shared<int>(0);
};

// ---------------------------------------------------------------------------------------------

//! The mark of a standard archive's configuration.
class TmavArcReadLastStd {
public:
  TmavArcReadLastStd(int32_t Id, int32_t IdReadConfigStd, uint32_t TimeCreate, uint32_t NextKey,
                     uint32_t LastRecordTime, TmavArcEnumTypePeriod TypePeriod, int32_t Period)
      : Id(Id),
        IdReadConfigStd(IdReadConfigStd),
        TimeCreate(TimeCreate),
        NextKey(NextKey),
        LastRecordTime(LastRecordTime),
        TypePeriod(TypePeriod),
        Period(Period) {}
  int32_t Id;
  int32_t IdReadConfigStd;
  //! Creation time of the archive in the controller.
  uint32_t TimeCreate;
  //! Key of the next record to ask for; mavArcReadLastNoKey for none.
  uint32_t NextKey;
  //! Controller short time (seconds since 1980) of the last record read.
  uint32_t LastRecordTime;
  TmavArcEnumTypePeriod TypePeriod;
  int32_t Period;
};

class TmavArcListReadLastStd : public TmavArcListReadLastBook<TmavArcReadLastStd> {
public:
  explicit TmavArcListReadLastStd(TmavArcIBStorage* Storage);
  void Reload() override;
  TmavArcReadLastStd* GetReadLastStdOverId(int32_t Id);
  TmavArcReadLastStd* GetReadLastStdOverId(int32_t Id, int& Index);
  TmavArcReadLastStd* GetReadLastStdOverIdReadConfigStd(int32_t IdReadConfigStd);
  TmavArcReadLastStd* GetReadLastStdOverIdReadConfigStd(int32_t IdReadConfigStd, int& Index);
  int AddToStorage(int32_t IdReadConfigStd, uint32_t TimeCreate, uint32_t NextKey, uint32_t LastRecordTime,
                   TmavArcEnumTypePeriod TypePeriod, int32_t Period, TmavArcBase* Archive);
  //! Moves the configuration's mark to a time (as controller short time) with no next key.
  void SetDateTimeLastRecordInStorage(int32_t IdReadConfigStd, mav::TDateTime Time);
  static int CompareItemsIdReadConfigStd(TmavArcReadLastStd* Item1, TmavArcReadLastStd* Item2);
};

//! The mark of an external device's archive configuration.
class TmavArcReadLastExt {
public:
  TmavArcReadLastExt(int32_t Id, int32_t IdReadConfigExt, mav::TDateTime LastDateTime)
      : Id(Id), IdReadConfigExt(IdReadConfigExt), LastDateTime(LastDateTime) {}
  int32_t Id;
  int32_t IdReadConfigExt;
  mav::TDateTime LastDateTime;
};

class TmavArcListReadLastExt : public TmavArcListReadLastBook<TmavArcReadLastExt> {
public:
  explicit TmavArcListReadLastExt(TmavArcIBStorage* Storage);
  void Reload() override;
  TmavArcReadLastExt* GetReadLastExtOverId(int32_t Id);
  TmavArcReadLastExt* GetReadLastExtOverId(int32_t Id, int& Index);
  TmavArcReadLastExt* GetReadLastExtOverIdReadConfigExt(int32_t IdReadConfigExt);
  TmavArcReadLastExt* GetReadLastExtOverIdReadConfigExt(int32_t IdReadConfigExt, int& Index);
  int AddToStorage(int32_t IdReadConfigExt, mav::TDateTime LastDateTime, TmavArcBase* Archive);
  void SetDateTimeLastRecordInStorage(int32_t IdReadConfigExt, mav::TDateTime Time);
  static int CompareItemsIdReadConfigExt(TmavArcReadLastExt* Item1, TmavArcReadLastExt* Item2);
};

//! The mark of a controller's external archive configuration.
class TmavArcReadLastExt2 {
public:
  TmavArcReadLastExt2(int32_t Id, int32_t IdReadConfigExt2, uint32_t NextKey, mav::TDateTime LastDateTime)
      : Id(Id), IdReadConfigExt2(IdReadConfigExt2), LastDateTime(LastDateTime), NextKey(NextKey) {}
  int32_t Id;
  int32_t IdReadConfigExt2;
  mav::TDateTime LastDateTime;
  //! Key of the next record to ask for; mavArcReadLastNoKey for none.
  uint32_t NextKey;
};

class TmavArcListReadLastExt2 : public TmavArcListReadLastBook<TmavArcReadLastExt2> {
public:
  explicit TmavArcListReadLastExt2(TmavArcIBStorage* Storage);
  void Reload() override;
  TmavArcReadLastExt2* GetReadLastExt2OverId(int32_t Id);
  TmavArcReadLastExt2* GetReadLastExt2OverId(int32_t Id, int& Index);
  TmavArcReadLastExt2* GetReadLastExt2OverIdReadConfigExt2(int32_t IdReadConfigExt2);
  TmavArcReadLastExt2* GetReadLastExt2OverIdReadConfigExt2(int32_t IdReadConfigExt2, int& Index);
  int AddToStorage(int32_t IdReadConfigExt2, uint32_t NextKey, mav::TDateTime LastDateTime, TmavArcBase* Archive);
  //! Moves the configuration's mark to a time with no next key.
  void SetDateTimeLastRecordInStorage(int32_t IdReadConfigExt2, mav::TDateTime Time);
  static int CompareItemsIdReadConfigExt(TmavArcReadLastExt2* Item1, TmavArcReadLastExt2* Item2);
};

//! The mark of a remote parameter of a read configuration from another storage.
class TmavArcReadLastStg {
public:
  TmavArcReadLastStg(int32_t Id, int32_t IdReadConfigStgPar, mav::TDateTime LastDateTime)
      : Id(Id), IdReadConfigStgPar(IdReadConfigStgPar), LastDateTime(LastDateTime) {}
  int32_t Id;
  int32_t IdReadConfigStgPar;
  mav::TDateTime LastDateTime;
};

class TmavArcListReadLastStg : public TmavArcListReadLastBook<TmavArcReadLastStg> {
public:
  explicit TmavArcListReadLastStg(TmavArcIBStorage* Storage);
  void Reload() override;
  TmavArcReadLastStg* GetReadLastStgOverId(int32_t Id);
  TmavArcReadLastStg* GetReadLastStgOverId(int32_t Id, int& Index);
  TmavArcReadLastStg* GetReadLastStgOverIdReadConfigStgPar(int32_t IdReadConfigStgPar);
  TmavArcReadLastStg* GetReadLastStgOverIdReadConfigStgPar(int32_t IdReadConfigStgPar, int& Index);
  int AddToStorage(int32_t IdReadConfigStgPar, mav::TDateTime LastDateTime, TmavArcBase* Archive);
  void SetDateTimeLastRecordInStorage(int32_t IdReadConfigStgPar, mav::TDateTime Time);
  static int CompareItemsIdReadConfigStgPar(TmavArcReadLastStg* Item1, TmavArcReadLastStg* Item2);
};

extern template class TmavArcListReadLastBook<TmavArcReadLastStd>;
extern template class TmavArcListReadLastBook<TmavArcReadLastExt>;
extern template class TmavArcListReadLastBook<TmavArcReadLastExt2>;
extern template class TmavArcListReadLastBook<TmavArcReadLastStg>;

}  // namespace mavArc
