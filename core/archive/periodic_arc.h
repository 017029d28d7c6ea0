#pragma once
// A periodic archive: values of many parameters taken at a fixed period (analog or counter),
// packed as fixed-size records into blob columns of period tables, one row per parameter. The
// blob being written of each parameter is held in a buffer and written back when the buffer
// moves to another blob, and on a flush; another program may write the same blob meanwhile, so a
// save lays only the buffer's new records over the blob as stored. A storage that writes
// asynchronously caches the values first; main-thread pacers drain the cache and flush the buffers.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/periodic_records.h"
#include "archive/periodic_write_cache.h"
#include "platform/variant_array.h"
#include "storage/arc_base.h"

namespace mavArc {

class TmavArcListViewRefParRead;
class TmavArcPar;
class TmavArcPeriodicArc;
class TmavArcPeriodicViewRead;
class TmavArcTable;

//! The blob buffer of one parameter.
class TmavArcWriteParPeriodic {
public:
  TmavArcWriteParPeriodic(TmavArcPeriodicArc* Archive, int32_t IdPar) : IdPar(IdPar), Archive(Archive) {}
  virtual ~TmavArcWriteParPeriodic() = default;
  TmavArcWriteParPeriodic(const TmavArcWriteParPeriodic&) = delete;
  TmavArcWriteParPeriodic& operator=(const TmavArcWriteParPeriodic&) = delete;

  //! Places a record at the slot of its time in the blob of the table; a result code.
  int32_t AddData(mav::TDateTime DateTime, const std::string& NameTable, std::string_view Record);
  //! Whether the buffer holds that blob of that table (a record for it is placed without the
  //! database).
  bool Holds(const std::string& Name, int32_t Blob) const { return NumberBlob == Blob && NameTable == Name; }
  //! Places a record at a slot of the blob held.
  void Place(int32_t Index, std::string_view Record);
  //! Reads the parameter's blob of a table into Data, creating the parameter's row when it has
  //! none (or reading the row another writer has just made); false when the blob could not be
  //! read (Data is then undefined).
  virtual bool GetRecordStream(const std::string& NameTable, int32_t NumberBlob, std::vector<uint8_t>& Data);
  //! Writes the held blob back when it is dirty: straight over the stored one while the row is as
  //! this buffer last saw it, else the records placed since the last load or save are laid over
  //! the stored blob (read under a row lock) and the result is written and held. 0, or E_FAIL
  //! with the buffer still dirty.
  int32_t SaveDataStream();
  //! What a save wrote, taken by the buffer once its transaction is committed.
  struct TSaved {
    std::vector<uint8_t> Merged;
    std::optional<int64_t> Edit;
  };
  //! The writes of a save in a transaction the caller commits (update conflicts retried); raises
  //! on failure. The buffer stays as it was until Saved.
  TSaved WriteInto(mav::db::Transaction& Tr);
  //! The save's transaction is committed: the buffer is clean.
  void Saved(TSaved Result);
  //! Lengthens the stream to Size with zero bytes (never shortens it).
  void ReallocDataSream(size_t Size);
  //! Forgets the held blob and its unsaved changes.
  void Discard();
  //! Takes over a blob with unsaved changes (from the buffer of a freed archive) and which of its
  //! records were placed since it was last saved (none given: each present record counts).
  void Restore(std::string Table, int32_t Blob, std::vector<uint8_t> Data, std::vector<bool> PlacedSlots = {});
  //! The values placed since the blob was loaded or last saved: what a loss of the buffer loses.
  int CountPlaced() const;
  const std::vector<bool>& getPlaced() const { return Placed; }
  //! Update conflicts a save runs into before it gives up (the rows it waited for were changed).
  static constexpr int SaveConflictTries = 5;

  TmavArcPeriodicArc* getArchive() const { return Archive; }
  const std::string& getNameTable() const { return NameTable; }
  const std::vector<uint8_t>& getStream() const { return Stream; }
  int32_t getNumberBlob() const { return NumberBlob; }
  bool getIsDirty() const { return Dirty; }

  const int32_t IdPar;
  //! The number of the first value placed since the blob was last clean (0 for a restored blob:
  //! older than every value).
  int64_t getDirtySince() const { return DirtySince; }

private:
  // One try of a save in an active transaction. Answers the merged contents now stored (empty
  // when the stream went as it is) and sets Edit to the row's new edit number (none when the
  // table does not renew it).
  std::vector<uint8_t> WriteBack(mav::db::Transaction& Tr, std::optional<int64_t>& Edit);
  // Marks the slot at a byte position as placed.
  void MarkPlaced(size_t Position, size_t Size);

  TmavArcPeriodicArc* Archive;
  std::string NameTable;
  std::vector<uint8_t> Stream;
  int32_t NumberBlob = 0;
  bool Dirty = false;
  int64_t DirtySince = 0;
  // Bytes of one record (known once a record was placed or a blob restored).
  size_t RecordSize = 0;
  // The slots placed since the blob was loaded or last saved.
  std::vector<bool> Placed;
  // The row's edit number ("IdEdit", renewed by the table's trigger at every write) when the
  // blob was loaded or last saved; none when unknown, then a save always merges.
  std::optional<int64_t> StoredEdit;
  // What the last load read.
  std::optional<int64_t> LoadedEdit;
  // The blob was loaded in a drain pass and its row did not exist: the first save makes it.
  bool RowMissing = false;
  bool LoadedRowMissing = false;
  friend class TmavArcPeriodicArc;
};

//! The blob buffers of an archive, ordered by the decimal text of the parameter identifier.
class TmavArcListWriteParPeriodic : public mavListTemplate2::TmavListTemplate2<TmavArcWriteParPeriodic> {
public:
  TmavArcListWriteParPeriodic() : TmavListTemplate2(true, CompareElems, true) {}
  //! The buffer of a parameter, or null.
  TmavArcWriteParPeriodic* GetOverIdPar(int32_t IdPar) const;
  //! Adds a buffer (kept in order and found by identifier); answers its position.
  int Add(TmavArcWriteParPeriodic* Item);
  static int CompareElems(TmavArcWriteParPeriodic* Item1, TmavArcWriteParPeriodic* Item2);

private:
  // Buffers are only added, never removed, while the list lives.
  std::unordered_map<int32_t, TmavArcWriteParPeriodic*> ByIdPar;
};

class TmavArcPeriodicArc : public TmavArcBase {
public:
  //! With a storage: a Period of 0 raises "Период периодичного архива равен 0"; the derived sizes
  //! are computed and writing starts at once when the storage writes. Without one: a lookup probe.
  TmavArcPeriodicArc(TmavArcIBStorage* Storage, int Id, std::string Name, TmavArcEnumTypeArc TypeArc,
                     TmavArcEnumTypePeriod TypePeriod, int32_t Period, int32_t SizeDataField,
                     uint32_t IntervalFlushBuffers, int PeriodStorage, bool DeleteRecord, int NumberMissingDay,
                     std::string DateTimeFormat, bool Reserve, bool AsyncWrite, TmavArcEnumTypePeriodRsrv TypePeriodRsrv);
  //! Stops writing first: the buffers are flushed.
  ~TmavArcPeriodicArc() override;

  // Operations of every archive.
  //! The archive's own tables, rebuilt from the storage's table book while marked modified.
  TmavArcListTables* getListTables() override;
  //! "mavD_" + type's table part + "_" + period-and-date suffix; empty when no table starts there.
  std::string GetNameTable(mav::TDateTime DateTime, bool IsA = false) override;
  //! True when the table of the time exists or was made; errors go to the storage's error.
  bool CreateTableDDL(mav::TDateTime DateTime) override;
  std::string getStrPeriod() override;
  //! One drain pass of the write cache (within the storage's write budget when limited); the
  //! flushes may follow once it is empty.
  void WriteCachedData(const bool limit) override;
  //! Commits the archive's transaction when it is active, then has the cached rows written.
  void RestoreConnect() override;
  //! Makes the (empty) blob buffers and, writing asynchronously, the cache and its pacers; marks
  //! the archive writing.
  void StartWriteData() override;
  //! The storage is closing its database: places what the cache holds and saves the buffers,
  //! bounded in time.
  void WriteBeforeClose() override;
  //! Follows the last value taken: written (in a transaction of its own) once every value taken
  //! before it is placed and the blobs holding them are saved; values taken later do not hold it
  //! back.
  void AddRecordsMark(TmavArcRecordsMark mark) override;
  void ForgetRecordsMarks(const void* owner) override;
  int CountRecordsMarks() const override;
  int CountCachedRecords() const override { return CachedWrite ? CachedWrite->getCount() : 0; }
  //! Writing asynchronously: drains the cache and flushes, each bounded in time; else commits.
  //! Reports the buffers and cached values it could not write and frees the buffers (values not
  //! written stay cached for a later start).
  void StopWriteData() override;
  //! Synchronous storage: flush (once more after a pause and a reopening when not done), then
  //! commit the archive's transaction. Nothing when the storage writes asynchronously.
  bool Commit() override;
  //! The full read of a periodic reader: the blob columns of its span from the period tables of
  //! the span, then the memory cache. Failures become the storage's error.
  void ReadData(TmavArcViewRead* View, int64_t& Mark) override;
  //! Unpacks only the blobs whose identifier changed since the last read; a change of which
  //! selected parameters have data reads in full. Failures say nothing.
  void UpdateData(TmavArcViewRead* View, int64_t& Mark, bool& Changed) override;
  //! Adds the memory cache's values of the selection within From and To; with Assign, parameters
  //! without a column get one.
  void ReadBufferData(TmavArcPeriodicViewRead* View, bool Assign, mav::TDateTime From, mav::TDateTime To);
  //! Which selected parameters have rows in the tables: with Assign each gets its column (or -1)
  //! and Count the number with one; without, Changed tells whether that presence differs from the
  //! columns held. Raises "Тип архива не поддерживается" for a non-periodic kind.
  void CheckSelectedPars(TmavArcPeriodicViewRead* View, mavListTemplate2::TmavListTemplate2<TmavArcTable>& Tables,
                         bool Assign, bool& Changed, int32_t& Count);
  //! The count of the kind becomes the number of cache entries of selected parameters (by code in
  //! task 1) with a value not after To; a malformed block leaves the count alone.
  void CheckBufferPars(TmavArcPeriodicViewRead* View, const uint8_t* Block, size_t SizeValue, mav::TDateTime To);
  //! Whether a table of the span holds rows of the parameters (with All: any row at all).
  //! False for no parameters or From not before To; a failure is the storage's error and false.
  bool IsAnyOfThisParamsInThisArc(TmavArcListViewRefParRead* Pars, mav::TDateTime From, mav::TDateTime To, bool All);
  //! The span of a reader: kind 0 its bounds, kind 1 the window that ends now. Raises for
  //! another kind or a reversed span.
  static void GetReadSpan(const TmavArcViewRead& View, mav::TDateTime& From, mav::TDateTime& To);
  //! The base's start, only when the storage writes synchronously.
  void StartTransaction(int Kind);
  //! Synchronous storage: discards the buffers' unsaved changes, then rolls back.
  void Rollback();

  // Sizes and slots.
  //! Bytes of one record: the archive type's data size.
  int GetSizeData();
  //! A size rounded down to whole records.
  int32_t CorrectSizeDataFieldA(int32_t Size);
  //! Bytes of records that one parameter row of one table holds.
  int32_t GetSizeDataTable() const { return SizeDataTable; }
  //! Seconds from one record to the next within a table.
  int32_t GetIntervalSecData() const { return IntervalSecData; }
  //! Records in one blob column.
  int32_t GetCountRecordsInBlob() const;
  //! Blob columns of a table.
  int32_t GetCountBlobFields() const;
  //! Blob number (from 1) and record index of a time within its table.
  void GetNumberFieldAndRecord(mav::TDateTime DateTime, uint16_t& NumberBlob, uint16_t& NumberRecord);
  //! The slot of a time that starts one of the archive's periods; false (with the reason) for
  //! any other time.
  bool GetSlotOverDateTime(mav::TDateTime DateTime, int32_t& Slot, std::string& Error);
  std::string getNameType();
  TmavArcEnumTypePeriod getTypePeriod() const { return TypePeriod; }
  int32_t getPeriod() const { return Period; }
  void setRecorderMode(bool Value) { RecorderMode = Value; }
  //! Reads the table of a time through (errors are swallowed).
  void GarbageSweep(mav::TDateTime DateTime);

  // Writing.
  //! Writes one analog value; journals it when the storage accepted it. A result code. The time
  //! window is checked against Now when given (a clock reading shared by the values of one
  //! record), else against the clock.
  int32_t AddRecordAnalog(TmavArcPar* Par, mav::TDateTime DateTime, double Value, DFilling Filling, bool CheckTime,
                          bool NoJournal, mav::TDateTime Now = 0);
  //! The same by parameter identifier (0x80040207 when there is no such parameter).
  int32_t AddRecordAnalog(int32_t IdPar, mav::TDateTime DateTime, double Value, DFilling Filling, bool CheckTime);
  int32_t AddRecordCounter(TmavArcPar* Par, mav::TDateTime DateTime, uint32_t Value, DFilling Filling,
                           bool CheckTime, bool NoJournal, mav::TDateTime Now = 0);
  int32_t AddRecordCounter(int32_t IdPar, mav::TDateTime DateTime, uint32_t Value, DFilling Filling, bool CheckTime);
  //! Element by element over arrays of equal bounds; every element is tried and the first
  //! failing code is the answer (0x80040201 for bounds that differ or a non-numeric element).
  int32_t AddRecordAnalogArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                               const mav::VariantArray& Values, const mav::VariantArray& Fillings, bool CheckTime);
  int32_t AddRecordCounterArray(const mav::VariantArray& IdPars, const mav::VariantArray& DateTimes,
                                const mav::VariantArray& Values, const mav::VariantArray& Fillings, bool CheckTime);
  //! The common checks, then the write. Record holds the packed record bytes.
  int32_t AddRecordData(TmavArcPar* Par, mav::TDateTime DateTime, std::string_view Record,
                        TmavArcEnumTypeArc TypeRecord, bool CheckTime, mav::TDateTime Now = 0);
  //! Places one record at once: the table is made when missing, then the parameter's buffer takes it.
  int32_t AddRecordDataToWrite(int32_t IdPar, mav::TDateTime DateTime, std::string_view Record);
  //! Places a cached row (the write cache's callback).
  int32_t AddRecordPeriodicCashed(const TmavArcPeriodicDataRowA& Row);
  //! Saves every dirty buffer; false while a buffer is still dirty after the pass, or when the
  //! pass was cut short. Then writes the marks whose values are all saved.
  bool FlushBuffers();
  //! The blob buffers while the archive writes, else null.
  TmavArcListWriteParPeriodic* getListWritePar() const { return ListWritePar.get(); }
  //! The write cache (null until the first asynchronous start) and the pacers (null while not
  //! writing asynchronously).
  TmavArcListPeriodicCachedWrite* getCachedWrite() const { return CachedWrite.get(); }
  TmavArcWritePeriodicDataThread* getWriteThread() const { return WriteThread.get(); }
  TmavArcFlushBuffersThread* getFlushThread() const { return FlushThread.get(); }
  //! Pause between the writer's passes and between flushes that are not done, in milliseconds.
  static constexpr int WritePause = 100;
  static constexpr int FlushRetry = 100;
  //! Milliseconds of passes a stop gives the cache before it reports the rows left.
  static constexpr uint32_t StopDrainLimit = 3000;

  TmavArcEnumTypePeriod TypePeriod;
  int32_t Period;
  int32_t SizeDataField;
  uint32_t IntervalFlushBuffers;
  //! Pause before the second flush of a commit, in milliseconds.
  int ReopenDelayMs = 3000;

protected:
  //! A new blob buffer (tests put their own in).
  virtual TmavArcWriteParPeriodic* NewWritePar(int32_t IdPar);

private:
  friend class TmavArcWriteParPeriodic;
  // Reads the blobs of the span from each table into the reader: all of them, or in an update
  // only those whose identifier changed; Changed is set when a value was handed on.
  void ReadTables(TmavArcPeriodicViewRead* View, mavListTemplate2::TmavListTemplate2<TmavArcTable>& Tables,
                  mav::TDateTime From, mav::TDateTime To, bool Update, int64_t& Mark, bool& Changed);
  // Keeps an error as the storage's last error without raising or rolling anything back.
  void ReportError(const std::string& Text);
  // Appends a row unless the cache is full (then 0x80040202, the cache kept) and wakes the writer.
  int32_t CacheRow(int32_t IdPar, mav::TDateTime DateTime, std::string_view Record);
  // Drain passes at stop, bounded in time and ended when a pass gains nothing.
  void DrainCacheForStop();
  // Flushes at stop, bounded in time, ended once the connection is lost or a whole pass saved nothing.
  void FlushForStop();
  // Buffers holding values not yet saved, and those values.
  int CountDirty() const;
  int CountUnsavedValues() const;
  bool SaveDirtyBuffers();
  // Writes the placed marks, oldest first, whose values every buffer has saved.
  void WritePlacedMarks();
  struct PlacedMark {
    // Values placed when it became due.
    int64_t Placed;
    TmavArcRecordsMark Mark;
  };
  std::deque<PlacedMark> PlacedMarks;
  // Values placed into the buffers so far.
  int64_t PlacedCount = 0;
  // What a freed archive could not write goes to its storage; its successor takes it back.
  std::string CarryKey() const;
  void CarryUnwritten();
  void TakeCarried();
  bool Carrying = false;

  int32_t SizeData = 0;
  int32_t CorrectSizeDataField = 0;
  int32_t SizeDataTable = 0;
  int32_t IntervalSecData = 0;
  std::unique_ptr<TmavArcListWriteParPeriodic> ListWritePar;
  int32_t FlushIndex = 0;
  std::unique_ptr<TmavArcListPeriodicCachedWrite> CachedWrite;
  std::unique_ptr<TmavArcWritePeriodicDataThread> WriteThread;
  std::unique_ptr<TmavArcFlushBuffersThread> FlushThread;
  // Places a value straight into a buffer that holds its blob (no database needed); false when
  // it must go through the cache.
  bool PlaceAtOnce(int32_t IdPar, mav::TDateTime DateTime, std::string_view Record);
  // The data-table name of a time's day (formatted once per day), and whether the table exists.
  const std::string& NameTableOf(mav::TDateTime DateTime);
  // A drain pass loads its blobs in one transaction, ended before a blob is saved or a table made.
  bool InDrainPass = false;
  bool PassTransaction = false;
  void EndPassTransaction();
  // The first load of a blob of a table in a pass reads that blob of every parameter whose values
  // wait for it in the cache, in one round trip; the later loads take theirs from here.
  struct TReadAhead {
    bool Found = false;
    std::vector<uint8_t> Data;
    std::optional<int64_t> Edit;
  };
  void ReadBlobsAhead(const std::string& Table, int32_t Blob);
  std::unordered_map<int32_t, TReadAhead> BlobsAhead;
  std::string BlobsAheadOf;
  // Makes the rows of the dirty buffers (from a position) whose rows did not exist when their blobs
  // were loaded, with their blobs, a round trip for many; answers the saves made (taken by the
  // buffers once the transaction commits).
  std::vector<std::pair<TmavArcWriteParPeriodic*, TmavArcWriteParPeriodic::TSaved>> MakeMissingRows(
      mav::db::Transaction& Tr, int From);
  // Whether the archive's book of tables lists the table.
  bool TableListed(const std::string& Name);
  // Rebuilds of the archive's book of tables, and the table last found in it at which rebuild.
  int64_t TablesBuilt = 0;
  std::string TableSeen;
  int64_t TableSeenBuilt = -1;
  // The data-table name of the day of the last value placed.
  mav::TDateTime NameTableDay = 0;
  std::string NameTableOfDay;
  // Records refused since the cache was last found full (logged when the refusals end).
  int RefusedCount = 0;
};

}  // namespace mavArc
