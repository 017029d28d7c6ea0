#pragma once
// What every archive of a storage shares: its row of the archive book, a transaction of its own
// on the storage's connection, its archive type, its data tables, clearing of old data, its
// database event names and its reserve marks.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/query.h"
#include "db/transaction.h"
#include "platform/datetime.h"
#include "storage/arc_common.h"
#include "storage/list_template2.h"
#include "storage/records_mark.h"

namespace mavArc {

class TmavArcIBStorage;
class TmavArcTypeArc;
class TmavArcTable;
class TmavArcListTables;
class TmavArcViewRead;
class TmavArcBase;

//! Period of the reserve databases: 1 day, 2 month, 3 year.
enum TmavArcEnumTypePeriodRsrv : uint8_t { tprDay = 1, tprMonth = 2, tprYear = 3 };

//! One reserve mark: whether the data of a day changed since its last reserve copy.
class TmavArcRsrvModified {
public:
  TmavArcRsrvModified(mav::TDateTime date, bool modified) : Date(date), Modified(modified) {}
  mav::TDateTime Date;
  bool Modified;
};

//! The reserve marks of one archive, in ascending date order after Reload.
class TmavArcListRsrvModified : public mavListTemplate2::TmavListTemplate2<TmavArcRsrvModified> {
public:
  TmavArcListRsrvModified(TmavArcIBStorage* storage, TmavArcBase* archive);
  //! Reads the archive's marks in a transaction of its own.
  void Reload();
  TmavArcRsrvModified* GetRsrvModifiedOverDate(mav::TDateTime date, int& index);
  TmavArcRsrvModified* GetRsrvModifiedOverDate(mav::TDateTime date);
  //! Writes one mark in a transaction of its own (the list in memory stays as it is).
  void SetRsrvLastModified(mav::TDateTime date, bool modified);
  //! Removes the archive's marks up to a date in the database.
  void ClearUpDate(mav::TDateTime date);
  //! Compares dates (closer than a millisecond: equal).
  static int CompareItemsDate(TmavArcRsrvModified* a, TmavArcRsrvModified* b);

private:
  void Execute(const char* periodicProcedure, const char* noPeriodicProcedure,
               const std::function<void(mav::db::Query&)>& bind, int paramCount);
  TmavArcIBStorage* Storage;
  TmavArcBase* Archive;
};

class TmavArcBase {
public:
  TmavArcBase(TmavArcIBStorage* storage, int Id, std::string Name, TmavArcEnumTypeArc TypeArc, int PeriodStorage,
              bool DeleteRecord, int NumberMissingDay, std::string DateTimeFormat, bool Reserve, bool AsyncWrite,
              TmavArcEnumTypePeriodRsrv IdTypePeriodRsrv);
  virtual ~TmavArcBase();
  TmavArcBase(const TmavArcBase&) = delete;
  TmavArcBase& operator=(const TmavArcBase&) = delete;

  //! Appends the tables whose day lies within the bounds (inclusive) to the output list.
  virtual void FillStringListTables(mavListTemplate2::TmavListTemplate2<TmavArcTable>& out, TmavArcListTables& tables,
                                    mav::TDateTime from, mav::TDateTime to);
  virtual TmavArcListTables* getListTables() = 0;
  virtual std::string GetNameTable(mav::TDateTime date, bool isA) = 0;
  //! Makes the data table of a date; true when it exists afterwards.
  virtual bool CreateTableDDL(mav::TDateTime date) = 0;
  virtual std::string getStrPeriod() = 0;
  virtual void WriteCachedData(const bool limit) = 0;
  virtual void RestoreConnect() = 0;
  virtual void StartWriteData() { IsWriteData = true; }
  virtual void StopWriteData() { IsWriteData = false; }
  //! Its storage is about to close the database while writing: what waits is written now.
  virtual void WriteBeforeClose() {}
  //! Commits the archive's transaction when it is active. A commit that fails is rolled back and
  //! reported to the storage's error and log; false then.
  virtual bool Commit();
  //! The full read of a reader; Mark receives the highest edit number ("IdEdit") read.
  virtual void ReadData(TmavArcViewRead* view, int64_t& Mark) = 0;
  //! The rows edited after Mark; Changed tells whether any came.
  virtual void UpdateData(TmavArcViewRead* view, int64_t& Mark, bool& Changed) = 0;
  //! Drops the archive's tables within the bounds that are (or become) empty of the parameters.
  virtual void ClearData(mav::TDateTime from, mav::TDateTime to, const std::vector<int>& pars, bool all);

  //! A mark after the records taken so far: written with the last of them once they reach the
  //! database; at once when nothing waits (here: always).
  virtual void AddRecordsMark(TmavArcRecordsMark mark);
  //! Forgets the waiting marks of an owner.
  virtual void ForgetRecordsMarks(const void* /*owner*/) {}
  //! Marks waiting for their records.
  virtual int CountRecordsMarks() const { return 0; }
  //! Records waiting in the write cache (none when writing synchronously).
  virtual int CountCachedRecords() const { return 0; }
  //! Records the write cache takes past the storage's bound while set: an answer let whole into
  //! an empty cache.
  int32_t CacheGrace = 0;

  //! Starts the archive's transaction unless it is active (no nesting).
  virtual void StartTransaction(int kind);
  virtual void Rollback();
  mav::db::Transaction& getTransaction() { return *Transaction; }

  //! The archive type's record (looked up in the types book); raises "Не найден тип архива с Id=%d".
  TmavArcTypeArc* get_TypeArc();
  TmavArcEnumTypeArc getEnumTypeArc() const { return TypeArc; }
  bool getIsPeriodic();
  //! "mavMODIFIED_" + the type's table name part.
  std::string getNameEventUpdateData();
  //! "mavDELETE_" + the type's table name part.
  std::string getNameEventReloadData();
  //! Readers of this kind of archive update.
  void DoModifiedData();
  //! Readers of this kind of archive read everything again.
  void DoReloadData();
  //! The archive's table list refills at its next use.
  void DoModifiedListTables();
  //! Identifiers joined by "," for an SQL IN list; "0" for none.
  static std::string getStrListInPar(const std::vector<int>& pars);
  //! Most identifiers of one IN list (the server's limit).
  static constexpr size_t MaxCountInList = 1500;
  //! The condition that a column holds one of the identifiers: one IN list, or several lists of
  //! at most MaxCountInList joined by OR in parentheses; "IN (0)" for none.
  static std::string getStrConditionInPar(const std::string& column, const std::vector<int>& pars);
  //! Puts the parameters into "mav$TmpParBook" in the shared transaction.
  void FillTmpParBook(const std::vector<int>& pars);
  void ClearTmpParBook();
  //! The display format of times for an archive kind and period.
  static std::string GetDefaultDateTimeFormat(TmavArcEnumTypeArc typeArc, TmavArcEnumTypePeriod typePeriod);
  //! Stores the reserve flag in the archive book, then in the archive.
  void SetIsReserveToDatabase(bool reserve);

  TmavArcIBStorage* getStorage() const { return Storage; }
  TmavArcListRsrvModified* getListRsrvModified() { return ListRsrvModified.get(); }

  int Id;
  std::string Name;
  TmavArcEnumTypeArc TypeArc;
  int PeriodStorage;
  bool DeleteRecord;
  int NumberMissingDay;
  std::string DateTimeFormat;
  bool Reserve;
  bool AsyncWrite;
  TmavArcEnumTypePeriodRsrv IdTypePeriodRsrv;
  //! The reserve period the archive picker shows and edits; the stored one is IdTypePeriodRsrv.
  TmavArcEnumTypePeriodRsrv PickerTypePeriodRsrv = tprDay;
  bool RecorderMode = false;
  bool IsWriteData = false;

protected:
  TmavArcIBStorage* Storage;
  std::unique_ptr<mav::db::Transaction> Transaction;
  std::unique_ptr<TmavArcListRsrvModified> ListRsrvModified;
  std::unique_ptr<TmavArcListTables> ListTables;
};

//! A list of archives of both kinds (dialogs, reserve copies, export).
class TmavArcListArcTemplate : public mavListTemplate2::TmavListTemplate2<TmavArcBase> {
public:
  explicit TmavArcListArcTemplate(bool owns) : TmavListTemplate2(owns, {}, false) {}
  //! The first archive with the identifier and kind (periodic or not), and its index (-1: none).
  TmavArcBase* GetArcOverId(int id, bool isPeriodic, int& index);
};

}  // namespace mavArc
