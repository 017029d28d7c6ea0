#pragma once
// A non-periodic archive of a storage: events (3), analog values by change (4), counter values
// by change (5) or the operative logbook (6). Its data lives in one table a day,
// "mavD_" + the type's table part + "_dd_mm_yy"; records are checked by kind and time window and
// written at once through the table's "_I" procedure, tables being made on demand.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/arc_result_codes.h"
#include "archive/data_rows.h"
#include "db/batch.h"
#include "archive/no_periodic_write_cache.h"
#include "archive/opc_quality.h"
#include "platform/variant_array.h"
#include "storage/arc_base.h"
#include "storage/write_marks.h"

namespace mavArc {

class TmavArcPar;

//! Fills a statement template: each "%s" takes the next argument, "%%" stands for "%", any other
//! character stays. False (Out untouched) when a "%s" finds no argument left or another "%"
//! sequence appears.
bool mavArcFormatTemplate(const std::string& Template, const std::vector<std::string>& Args, std::string& Out);

//! One value of a non-periodic record as its column takes it.
struct TmavArcNoPeriodicValue {
  bool IsReal = false;
  double Real = 0;
  int64_t Int = 0;
  static TmavArcNoPeriodicValue Of(double value) { return {true, value, 0}; }
  static TmavArcNoPeriodicValue Of(int64_t value) { return {false, 0, value}; }
};

class TmavArcNoPeriodicArc : public TmavArcBase {
public:
  TmavArcNoPeriodicArc(TmavArcIBStorage* storage, int Id, std::string Name, TmavArcEnumTypeArc TypeArc,
                       int PeriodStorage, bool DeleteRecord, int NumberMissingDay, std::string DateTimeFormat,
                       bool Reserve, bool AsyncWrite, TmavArcEnumTypePeriodRsrv IdTypePeriodRsrv);
  //! Stops writing first.
  ~TmavArcNoPeriodicArc() override;

  // Events.
  //! Kind 3 by parameter; journalled unless from the journal or refused by kind, window or state.
  int32_t AddRecordEvent(TmavArcPar* Par, TDateTime DateTime, uint16_t PrevValue, uint16_t Value,
                         TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check,
                         bool FromJournal);
  //! By identifier: 0x80040207 for an unknown parameter.
  int32_t AddRecordEvent(int32_t IdPar, TDateTime DateTime, uint16_t PrevValue, uint16_t Value,
                         TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check);
  //! Without the lookup and without the journal.
  int32_t AddRecordEvent_(int32_t IdPar, TDateTime DateTime, uint16_t PrevValue, uint16_t Value,
                          TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check);
  // Analog values.
  int32_t AddRecordAnalog(TmavArcPar* Par, TDateTime DateTime, double PrevValue, double Value,
                          TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check,
                          bool FromJournal);
  int32_t AddRecordAnalog(int32_t IdPar, TDateTime DateTime, double PrevValue, double Value, TmavOPCQuality Quality,
                          TDateTime DateTimeW, uint32_t ClientId, bool Check);
  int32_t AddRecordAnalog_(int32_t IdPar, TDateTime DateTime, double PrevValue, double Value,
                           TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check);
  // Counter values.
  int32_t AddRecordCounter(TmavArcPar* Par, TDateTime DateTime, uint32_t PrevValue, uint32_t Value,
                           TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check,
                           bool FromJournal);
  int32_t AddRecordCounter(int32_t IdPar, TDateTime DateTime, uint32_t PrevValue, uint32_t Value,
                           TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check);
  int32_t AddRecordCounter_(int32_t IdPar, TDateTime DateTime, uint32_t PrevValue, uint32_t Value,
                            TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId, bool Check);

  //! Seven arrays over equal bounds (identifiers, times, previous values, values, qualities,
  //! written times, client identifiers): every element is tried; 0 when all were written, else
  //! the first failing code. A non-numeric element fails with 0x80040201.
  int32_t AddRecordEventArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                              const mav::VariantArray& PrevValues, const mav::VariantArray& Values,
                              const mav::VariantArray& Qualities, const mav::VariantArray& DateTimesW,
                              const mav::VariantArray& ClientIds, bool Check);
  int32_t AddRecordAnalogArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                               const mav::VariantArray& PrevValues, const mav::VariantArray& Values,
                               const mav::VariantArray& Qualities, const mav::VariantArray& DateTimesW,
                               const mav::VariantArray& ClientIds, bool Check);
  int32_t AddRecordCounterArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                                const mav::VariantArray& PrevValues, const mav::VariantArray& Values,
                                const mav::VariantArray& Qualities, const mav::VariantArray& DateTimesW,
                                const mav::VariantArray& ClientIds, bool Check);

  //! Writes one row at once (the write-cache callbacks).
  int32_t AddRecordEventCashed(const TmavArcEventDataRow& Row);
  int32_t AddRecordAnalogCashed(const TmavArcNoPeriodicAnalogDataRow& Row);
  int32_t AddRecordCounterCashed(const TmavArcNoPeriodicCounterDataRow& Row);

  //! One value: the kind, then the window when asked, then the write.
  int32_t AddRecordData(TmavArcEnumTypeArc Kind, int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue,
                        TmavArcNoPeriodicValue Value, TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId,
                        bool Check, bool FromJournal);
  //! Writes one value into its day table (made when missing) on the archive's transaction.
  int32_t AddRecordDataToWrite(int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue,
                               TmavArcNoPeriodicValue Value, TmavOPCQuality Quality, TDateTime DateTimeW,
                               uint32_t ClientId);
  //! 0 when the time lies in the accepted window, else 0x80040208.
  int32_t CheckDateTime(TDateTime DateTime) const;

  // The operative logbook.
  //! Adds a record (written at once); journalled unless from the journal or refused.
  int32_t AddRecordLog(TmavArcLogOG& Record, bool Check, bool FromJournal);
  //! Writes a record with a new identifier from "GEN_mavOG_ID"; on success Record.Id holds it.
  int32_t AddRecordLogToWrite(TmavArcLogOG& Record);
  //! Acknowledges a record; journalled unless from the journal or refused by kind.
  int32_t KvitRecordLog(const TmavArcLogOG& Record, bool Check, bool FromJournal);
  //! Marks the record acknowledged in its day table (never made here).
  int32_t KvitRecordLogToWrite(const TmavArcLogOG& Record);
  int32_t AddRecordLogBookOGCashed(TmavArcLogOG& Record) { return AddRecordLogToWrite(Record); }
  int32_t KvitRecordLogBookOGCashed(const TmavArcLogOG& Record) { return KvitRecordLogToWrite(Record); }

  // Tables.
  //! "mavD_" + the type's table part + "_dd_mm_yy", with "A" for the A table.
  std::string GetNameTable(TDateTime date, bool isA) override;
  //! Makes the day table of a date from the type's template, then the previous day's "_IDX2"
  //! index; true when the table is in the list afterwards (also when it was already there).
  bool CreateTableDDL(TDateTime date) override;
  //! The day tables of this archive, rebuilt from the storage's table book when marked modified.
  TmavArcListTables* getListTables() override;
  //! The A tables of this archive.
  TmavArcListTables* getListTablesA();
  //! The A table of the date's day, else the latest before it; null when none.
  TmavArcTable* GetTablePrevA(TDateTime date);
  //! The base's tables of the span, headed by GetTablePrevA of the first day.
  void FillStringListTables(mavListTemplate2::TmavListTemplate2<TmavArcTable>& out, TmavArcListTables& tables,
                            TDateTime from, TDateTime to) override;
  //! No period.
  std::string getStrPeriod() override;

  // Writing and transactions.
  void StartWriteData() override;
  //! Commits the archive's transaction, then clears the writing flag.
  void StopWriteData() override;
  //! One drain pass of the write cache on the main thread (within the storage's write budget when
  //! limited).
  void WriteCachedData(const bool limit) override;
  //! One drain pass of the next-day cache (the logbook's acknowledgements).
  void WriteCachedDataA(const bool limit);
  //! The write cache, the next-day cache and their writers (null while not writing asynchronously).
  TmavArcListNoPeriodicCachedWrite* getCachedWrite() const { return CachedWrite.get(); }
  TmavArcListNoPeriodicCachedWriteA* getCachedWriteA() const { return CachedWriteA.get(); }
  TmavArcWriteNoPeriodicDataThread* getWriteThread() const { return WriteThread.get(); }
  TmavArcWriteNoPeriodicDataThreadA* getWriteThreadA() const { return WriteThreadA.get(); }
  //! Milliseconds of passes a stop gives a cache before it reports the rows left.
  static constexpr uint32_t StopDrainLimit = 3000;
  //! Pauses between passes of the writer and of the next-day writer.
  static constexpr int WritePause = 300;
  static constexpr int WritePauseA = 100;
  //! How long a write whose commit answer was lost waits to learn whether it committed.
  static constexpr int LostCommitWaitMs = 10000;
  //! The storage is closing its database: writes what the caches hold, bounded in time.
  void WriteBeforeClose() override;
  //! Follows the last row of the write cache and is written in the transaction of the pass that
  //! commits that row; at once when the cache is empty.
  void AddRecordsMark(TmavArcRecordsMark mark) override;
  void ForgetRecordsMarks(const void* owner) override;
  int CountRecordsMarks() const override;
  int CountCachedRecords() const override { return CachedWrite ? CachedWrite->getCount() : 0; }
  //! Commits the archive's transaction when it is active, then has the rows kept while the
  //! connection was lost written.
  void RestoreConnect() override;
  //! Nothing while the storage writes asynchronously.
  bool Commit() override;
  void StartTransaction(int kind);
  void Rollback();
  void setRecorderMode(bool value) { RecorderMode = value; }

  //! Drops or empties the day tables of the span (the base's clearing) once no prepared
  //! statement of this archive holds their procedures.
  void ClearData(TDateTime from, TDateTime to, const std::vector<int>& pars, bool all) override;

  //! The full read of a reader over the day tables of its span, then the memory cache.
  void ReadData(TmavArcViewRead* View, int64_t& Mark) override;
  //! The rows edited after Mark in the day tables of the reader's span (read kinds 0 to 2).
  void UpdateData(TmavArcViewRead* View, int64_t& Mark, bool& Changed) override;
  //! The span of a read kind: raises for a kind the read does not take or a reversed span.
  static void GetReadSpan(const TmavArcViewRead& View, bool Incremental, TDateTime& From, TDateTime& To);

private:
  // The values the "_I" procedure takes, in its order (4 in storages of minor version 1).
  void BindInsert(mav::db::Query& query, int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue,
                  TmavArcNoPeriodicValue Value, TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId);
  // Executes the "_I" procedure of a table.
  void ExecuteInsert(const std::string& Table, int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue,
                     TmavArcNoPeriodicValue Value, TmavOPCQuality Quality, TDateTime DateTimeW, uint32_t ClientId);
  // Copies a late record into the A tables of the following days that exist.
  void AddRecordAForNextDay(int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue,
                            TmavArcNoPeriodicValue Value, TmavOPCQuality Quality, TDateTime DateTimeW,
                            uint32_t ClientId);
  // The day table of the date, made when missing; false when it cannot be.
  bool EnsureTable(TDateTime date, std::string& name);
  //! Runs the table maker for the day's table; complete: also when the table is listed already.
  bool MakeTable(TDateTime date, bool complete);
  // Marks the table's day changed for the reserve copy when reserve copies are configured.
  void MarkReserve(TDateTime date);
  // Starts the archive's transaction with the parameter words when it is not active; true when
  // started here.
  bool StartOwn(const char* params);
  // Rolls back a transaction started here, never raising.
  void RollbackOwn(bool startedHere);
  void RecordError(const std::string& text);
  // 0, or the refusal of a value that is no finite number or a time no day table can name.
  int32_t RefuseUnplaceable(TDateTime DateTime, const TmavArcNoPeriodicValue& PrevValue,
                            const TmavArcNoPeriodicValue& Value);
  bool ArraysAgree(const mav::VariantArray* arrays[7], const char* message);

  // A cached row of this archive's kind with the value's fields.
  std::unique_ptr<TmavArcNoPeriodicDataRow> MakeRow(int32_t IdPar, TDateTime DateTime, TmavArcNoPeriodicValue PrevValue,
                                                    TmavArcNoPeriodicValue Value, TmavOPCQuality Quality,
                                                    TDateTime DateTimeW, uint32_t ClientId) const;
  // Appends a row unless the cache is full (then 0x80040204, the cache kept) and wakes its writer.
  int32_t CacheRow(TmavArcListNoPeriodicCachedWrite& cache, TmavArcWriteNoPeriodicDataThread* writer,
                   int& refused, std::unique_ptr<TmavArcNoPeriodicDataRow> row);
  // One limited pass over a cache: rows given up are reported.
  void DrainCache(TmavArcListNoPeriodicCachedWrite& cache, bool limit);
  // Passes over a cache at stop, bounded in time and ended when a pass gains nothing; reports the
  // rows left when asked.
  void DrainCacheForStop(TmavArcListNoPeriodicCachedWrite& cache, bool report);
  // A drain pass runs in one transaction of the archive (unless one is open already); its rows
  // leave the cache when the commit succeeded.
  void BeginCachePass(const char* params, TmavArcListNoPeriodicCachedWrite& cache, TmavArcWriteMarker& marker);
  bool EndCachePass();
  // Rolls back a pass whose marks failed; its rows stay in the cache.
  void AbortCachePass(const std::string& failure);
  // Whether the uncertain pass of a cache committed (the list's OnCheckPass).
  int CheckCachePass(const TmavArcWriteMarker& marker, int64_t mark);
  // The last close failed with the connection: it may have committed.
  bool LastCloseUncertain = false;
  // The marks of the two caches' passes and of single writes.
  std::unique_ptr<TmavArcWriteMarker> PassMarker;
  std::unique_ptr<TmavArcWriteMarker> PassMarkerA;
  std::unique_ptr<TmavArcWriteMarker> WriteMarker;
  // Commits a transaction of a single write; a lost answer is looked up. True when it committed.
  bool CommitSingleWrite(int64_t mark);
  // Writes a run of head rows of one day table in one round trip (its "_I" procedure once per
  // row inside one block): the rows written, 0 when the
  // head is for the row-by-row path, negative when the round trip failed.
  int WriteCachedBatch(const std::vector<TmavArcNoPeriodicDataRow*>& rows);

  std::unique_ptr<TmavArcListTables> ListTablesA;
  std::unique_ptr<TmavArcListNoPeriodicCachedWrite> CachedWrite;
  std::unique_ptr<TmavArcListNoPeriodicCachedWriteA> CachedWriteA;
  std::unique_ptr<TmavArcWriteNoPeriodicDataThread> WriteThread;
  std::unique_ptr<TmavArcWriteNoPeriodicDataThreadA> WriteThreadA;
  // What a freed archive could not write goes to its storage; its successor takes it back.
  std::string CarryKey() const;
  void CarryUnwritten();
  void TakeCarried();
  bool Carrying = false;
  // The index of the previous day's table, made once this archive's transaction is not active.
  void CreatePendingIndex();
  std::string PendingIndexTable;
  //! Day tables the maker has seen whole in this run.
  std::set<std::string> CompletedTables;
  bool PassStartedTransaction = false;
  // The pass's number not yet put into its transaction: it rides with the pass's first batch, or
  // is put on its own before the commit (null marker: nothing pending).
  TmavArcWriteMarker* PendingMarker = nullptr;
  int64_t PendingMark = 0;
  void PutPendingMark();
  void ReleaseBatches();
  // One cached row written on its own; inside an open transaction under a savepoint.
  int32_t WriteRowInPass(TmavArcNoPeriodicDataRow& row, const TmavArcListNoPeriodicCachedWrite::WriteCallback& write);
  // Prepared batch inserts by rows per round trip, for the table they were made for.
  std::string BatchTable;
  // The day table the current pass's batches found, and its day.
  std::string PassTable;
  TDateTime PassTableDay = 0;
  std::vector<std::unique_ptr<mav::db::BatchExecutor>> Batches;
  // Whether a day table's "_I" is the standard insert, so that blocks may insert straight into
  // the table; asked once per table.
  bool HasStandardInsert(const std::string& table);
  std::string StandardInsertTable;
  bool StandardInsert = false;
  // Records refused since the cache was last found full (logged when the refusals end).
  int RefusedCount = 0;
  int RefusedCountA = 0;
};

}  // namespace mavArc
