#pragma once
// The record saver: the read families hand every record of an answer to the storage through
// these functions, which find the storage's archive and parameter, filter by the selective read,
// add with the time-window check and turn a refusal into an error entry of the read archive.
// Last-read marks wait here until the records before them are committed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/opc_quality.h"
#include "archive/periodic_records.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "storage/arc_common.h"

namespace mavArc {

class TmavArcBase;
class TmavArcPar;
class TmavArcPeriodicArc;
class TmavArcListPeriodicArc;
class TmavArcListPar;
class TmavArcReadArc;

//! Starts the archive's own transaction for writing without waiting, unless it is active.
void mavArcReadStartTransaction(TmavArcBase* archive);
//! The storage's parameter of the code and task; a missing one is warned about once per code.
TmavArcPar* mavArcReadGetPar(TmavArcReadArc* arc, const std::string& code, int32_t task);
//! Whether the record may be saved; a record after the end of a selective read ends it.
bool mavArcReadCheckSelectiveTime(TmavArcReadArc* arc, mav::TDateTime t);
//! A refusal becomes an error entry with alarm; a success refreshes an error-marked archive.
void mavArcReadCheckWriteResult(int32_t result, TmavArcReadArc* arc, mav::TDateTime t);

void mavArcReadAddPeriodicAnalog(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                 double value, DFilling filling);
void mavArcReadAddPeriodicCounter(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                  uint32_t value, DFilling filling);
//! The periodic values of one answer of a read archive, each as the function above takes it: the
//! storage archive is looked up again only when its book changed, and each parameter once per
//! slot while the parameter book stays the same. A slot is the place of the value's parameter in
//! the answer's records: the same slot always carries the same code.
class TmavArcReadPeriodicValues {
public:
  TmavArcReadPeriodicValues(TmavArcReadArc* arc, TmavArcEnumTypeArc type, int32_t task);
  TmavArcReadPeriodicValues(const TmavArcReadPeriodicValues&) = delete;
  TmavArcReadPeriodicValues& operator=(const TmavArcReadPeriodicValues&) = delete;

  void AddAnalog(size_t slot, const std::string& code, mav::TDateTime t, double value, DFilling filling);
  void AddCounter(size_t slot, const std::string& code, mav::TDateTime t, uint32_t value, DFilling filling);

private:
  TmavArcPeriodicArc* Archive();
  TmavArcPar* Par(size_t slot, const std::string& code);
  // The checks of a value, then add writes it into the archive (its result code).
  template <class Add>
  void Take(size_t slot, const std::string& code, mav::TDateTime t, Add add);
  void Taken(TmavArcPeriodicArc* archive, int32_t result, mav::TDateTime t);
  mav::TDateTime ClockFor(mav::TDateTime t);

  TmavArcReadArc* Arc;
  TmavArcEnumTypeArc Type;
  int32_t Task;
  TmavArcListPeriodicArc* Archives = nullptr;
  TmavArcListPar* Pars = nullptr;
  TmavArcPeriodicArc* Found = nullptr;
  uint64_t ArchivesAt = ~uint64_t{0};
  struct Slot {
    bool Known = false;
    TmavArcPar* Par = nullptr;
  };
  std::vector<Slot> Slots;
  uint64_t ParsAt = ~uint64_t{0};
  bool Noted = false, RefusalNoted = false;
  // The clock read once for the values of one time.
  mav::TDateTime ClockTime = 0, ClockNow = 0;
};

void mavArcReadAddNoPeriodicAnalog(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                   double value, TmavOPCQuality quality);
void mavArcReadAddNoPeriodicCounter(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                    uint32_t value, TmavOPCQuality quality);
void mavArcReadAddEvent(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                        uint16_t state, TmavOPCQuality quality);

//! A last-read mark that could not be written: the transaction of its records is undone with it.
class TmavArcReadMarkError : public mav::Exception {
public:
  using mav::Exception::Exception;
};
//! Commits the records of an answer (and their marks) in the archive's transaction; false with the
//! reason when that failed (the transaction is then rolled back). True without an archive.
bool mavArcReadCommit(TmavArcBase* archive, std::string& error);
//! Rolls back the records of an answer after a failure already reported (null: nothing).
void mavArcReadRollback(TmavArcBase* archive);
//! Throws TmavArcReadMarkError with the storage's error when a mark book's write answered id 0.
void mavArcReadCheckMarkWritten(int id, const std::string& storageError);
//! Runs a mark's write in a pass of the archive; when it fails because the mark's read
//! configuration (its row configId in configTable) is gone, the mark is let go: there is nothing
//! left to resume, and its records must not wait for it for ever. Otherwise the failure goes on.
void mavArcReadWriteMark(TmavArcBase* archive, const char* configTable, int32_t configId,
                         const std::function<void()>& write);

//! Stores a last-read mark with the records the saver took for the read archive before it: save
//! writes it inside the transaction of the given storage archive (null: the storage's shared
//! one). Writing synchronously, that is the archive's open transaction, at once. Writing
//! asynchronously, it is the drain pass that commits the last of those records (for a periodic
//! archive: a transaction of its own once the blobs holding them are saved); records taken after
//! the mark do not hold it back. A mark behind a refused record is dropped (reading resumes
//! before it).
//! row: the row save writes over among the arc's marks (its read configuration), 0 for none.
void mavArcReadSaveMark(TmavArcReadArc* arc, std::function<void(TmavArcBase* archive)> save, int64_t row = 0);
//! Whether the storage archive of a read archive can take an answer of so many records now: an
//! answer goes in whole or not at all. It can when its write cache has room for them all or is
//! empty (an answer larger than the cache's bound then goes in whole); writing synchronously, always.
bool mavArcReadHasRoom(TmavArcReadArc* arc, int64_t records);

//! Room for one answer of a read archive, held while the answer's records are handed over.
class TmavArcReadRoom {
public:
  //! Without wait an answer that cannot be passed over is let in whole all the same.
  TmavArcReadRoom(TmavArcReadArc* arc, int64_t records, bool wait = true);
  ~TmavArcReadRoom();
  TmavArcReadRoom(const TmavArcReadRoom&) = delete;
  TmavArcReadRoom& operator=(const TmavArcReadRoom&) = delete;
  //! The answer may be taken; when not, the archive has been told to wait for room.
  explicit operator bool() const { return Has; }

private:
  TmavArcReadArc* Arc;
  bool Has = true;
  int32_t Grace = 0;
};

//! Marks waiting for their records in the storage's archives.
int mavArcReadPendingMarks();
//! Forgets the waiting marks of an archive that goes.
void mavArcReadForgetMarks(TmavArcReadArc* arc);

}  // namespace mavArc
