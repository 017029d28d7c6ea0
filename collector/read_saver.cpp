#include "collector/read_saver.h"

#include <QTimer>

#include <algorithm>
#include <climits>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "collector/config_program_server.h"
#include "collector/read_base.h"
#include "collector/read_context.h"
#include "db/query.h"
#include "db/sql_text.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

TmavArcIBStorage* Storage() { return TmavArcReadContext::Current().Storage; }

// A storage archive as the saver found it: looked up again when needed, since a reload of the
// archive books replaces the objects.
struct ArchiveKey {
  bool Periodic;
  TmavArcEnumTypeArc Type;
  TmavArcEnumTypePeriod TypePeriod;
  int32_t Period;
  bool operator==(const ArchiveKey&) const = default;
};

ArchiveKey KeyOf(TmavArcBase* archive) {
  if (auto* periodic = dynamic_cast<TmavArcPeriodicArc*>(archive))
    return {true, periodic->TypeArc, periodic->TypePeriod, periodic->Period};
  return {false, archive->TypeArc, tpNone, 0};
}

TmavArcBase* Find(TmavArcIBStorage* storage, const ArchiveKey& key) {
  if (!storage) return nullptr;
  if (key.Periodic) return storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(key.Type, key.TypePeriod, key.Period);
  return storage->getListNoPeriodicArc()->GetArcOverType(key.Type);
}

// What the saver handed to storage archives on behalf of a read archive since its last mark.
struct MarkState {
  TmavArcReadArc* arc = nullptr;
  std::vector<ArchiveKey> archives;
  bool refused = false;
};

// One per context: marks never outlive the program's storage session.
struct MarkBook {
  std::vector<MarkState> states;

  MarkState& StateOf(TmavArcReadArc* arc) {
    for (auto& s : states)
      if (s.arc == arc) return s;
    states.push_back(MarkState{arc});
    return states.back();
  }
};

MarkBook& Marks() {
  auto& context = TmavArcReadContext::Current();
  if (!context.SaverState) context.SaverState = std::make_shared<MarkBook>();
  return *static_cast<MarkBook*>(context.SaverState.get());
}

void NoteResult(TmavArcReadArc* arc, TmavArcBase* archive, int32_t result) {
  auto& state = Marks().StateOf(arc);
  const ArchiveKey key = KeyOf(archive);
  if (std::find(state.archives.begin(), state.archives.end(), key) == state.archives.end())
    state.archives.push_back(key);
  if (result < 0) state.refused = true;
}

using SaveFn = std::function<void(TmavArcBase*)>;

// Puts the mark after the records of archive `index` of the chain. The last archive writes it in
// the transaction of its records; each one before hands it on once its own records are committed.
void AttachMark(TmavArcIBStorage* storage, TmavArcReadArc* owner, std::weak_ptr<const int> alive,
                std::shared_ptr<const std::vector<ArchiveKey>> chain, size_t index, std::shared_ptr<const SaveFn> save,
                int64_t row) {
  if (alive.expired()) return;
  TmavArcBase* archive = nullptr;
  while (index < chain->size() && !(archive = Find(storage, (*chain)[index]))) ++index;
  // An archive gone with its records: the mark is dropped and reading resumes before it.
  if (!archive) return;
  TmavArcRecordsMark mark;
  mark.Owner = owner;
  if (index + 1 == chain->size()) {
    mark.Write = [save](TmavArcBase& in) { (*save)(&in); };
    mark.Row = row;
    mark.Name = owner->GetName() + (row != 0 ? " [" + std::to_string(row) + "]" : "");
    // A mark may outlive its read archive (carried over a reopening): the archive is told only
    // while it lives.
    mark.Failing = [owner, alive](const std::string& failure) {
      if (alive.expired()) return;
      owner->AddHistoryState("Отметка последнего вычитывания не записывается в хранилище: \"" + failure +
                                 "\". Полученные данные ждут её в кэше записи и будут записаны вместе с ней",
                             false, true);
    };
    mark.Recovered = [owner, alive] {
      if (!alive.expired()) owner->AddMessage("Отметка последнего вычитывания записана в хранилище");
    };
  } else {
    mark.Committed = [storage, owner, alive, chain, index, save, row](TmavArcBase&) {
      // Not from inside the archive's pass: the next look-up may reload the archive books.
      QTimer::singleShot(0, [storage, owner, alive, chain, index, save, row] {
        if (TmavArcReadContext::Exists() && TmavArcReadContext::Current().Storage == storage)
          AttachMark(storage, owner, alive, chain, index + 1, save, row);
      });
    };
  }
  archive->AddRecordsMark(std::move(mark));
}

template <class Fn>
void ForEachArchive(Fn fn) {
  auto* storage = Storage();
  if (!storage) return;
  auto* periodic = storage->getListPeriodicArc();
  for (int i = 0; i < periodic->getCount(); ++i) fn(*periodic->Get(i));
  auto* values = storage->getListNoPeriodicArc();
  for (int i = 0; i < values->getCount(); ++i) fn(*values->Get(i));
}

}  // namespace

void mavArcReadStartTransaction(TmavArcBase* archive) {
  if (archive && !archive->getTransaction().Active()) archive->StartTransaction(2);
}

TmavArcPar* mavArcReadGetPar(TmavArcReadArc* arc, const std::string& code, int32_t task) {
  auto* storage = Storage();
  TmavArcPar* par = storage ? storage->getListPar()->GetParOverCodeAndIdTask(code, task) : nullptr;
  if (!par) {
    auto& reported = TmavArcReadContext::Current().ReportedCodes;
    if (reported.insert(code).second) arc->AddWarning("В хранилище не создан параметр с кодом \"" + code + "\"", false);
  }
  return par;
}

bool mavArcReadCheckSelectiveTime(TmavArcReadArc* arc, mav::TDateTime t) {
  if (!arc->Reading) return false;
  if (!arc->IsSelectiveRead()) return true;
  const auto& config = ReadConfig();
  const mav::TDateTime start = arc->Server->TimeFromStorage(config.SelectiveFrom, arc->TypePeriod);
  const mav::TDateTime end = arc->Server->TimeFromStorage(config.SelectiveTo, arc->TypePeriod);
  if (t < start) return false;
  if (t > end) {
    arc->SetSelectiveRead(false);
    return false;
  }
  return true;
}

void mavArcReadCheckWriteResult(int32_t result, TmavArcReadArc* arc, mav::TDateTime t) {
  if (result >= 0) {
    if (arc->ErrorMark) arc->Changed(false);
    return;
  }
  auto* storage = Storage();
  const std::string text = storage ? storage->GetStringErrorOverHResultCode(result) : std::to_string(result);
  arc->AddHistoryState("Ошибка записи данных в хранилище с датой " + mavArcReadFormatTime(t) + " : \"" + text + "\"",
                       false, true);
}

namespace {

TmavArcNoPeriodicArc* NoPeriodicArchive(TmavArcEnumTypeArc type) {
  auto* storage = Storage();
  return storage ? storage->getListNoPeriodicArc()->GetArcOverType(type) : nullptr;
}

}  // namespace

TmavArcReadPeriodicValues::TmavArcReadPeriodicValues(TmavArcReadArc* arc, TmavArcEnumTypeArc type, int32_t task)
    : Arc(arc), Type(type), Task(task) {
  if (auto* storage = Storage()) {
    Archives = storage->getListPeriodicArc();
    Pars = storage->getListPar();
  }
}

TmavArcPeriodicArc* TmavArcReadPeriodicValues::Archive() {
  if (!Archives) return nullptr;
  if (Archives->getChanges() != ArchivesAt) {
    Found = Archives->GetArcOverTypeAndPeriod(Type, Arc->TypePeriod, Arc->Period);
    // The look-up may sort the book: its count is taken after.
    ArchivesAt = Archives->getChanges();
  }
  return Found;
}

TmavArcPar* TmavArcReadPeriodicValues::Par(size_t slot, const std::string& code) {
  if (Pars->getChanges() != ParsAt) {
    Slots.clear();
    ParsAt = Pars->getChanges();
  }
  if (slot >= Slots.size()) Slots.resize(slot + 1);
  Slot& s = Slots[slot];
  if (!s.Known) {
    s.Par = mavArcReadGetPar(Arc, code, Task);
    ParsAt = Pars->getChanges();
    s.Known = true;
  }
  return s.Par;
}

mav::TDateTime TmavArcReadPeriodicValues::ClockFor(mav::TDateTime t) {
  // The values of a record share its time: its checks take one reading of the clock.
  if (ClockNow == 0 || t != ClockTime) {
    ClockTime = t;
    ClockNow = mav::Now();
  }
  return ClockNow;
}

void TmavArcReadPeriodicValues::Taken(TmavArcPeriodicArc* archive, int32_t result, mav::TDateTime t) {
  if (!Noted || (result < 0 && !RefusalNoted)) {
    NoteResult(Arc, archive, result);
    Noted = true;
    RefusalNoted = RefusalNoted || result < 0;
  }
  mavArcReadCheckWriteResult(result, Arc, t);
}

template <class Add>
void TmavArcReadPeriodicValues::Take(size_t slot, const std::string& code, mav::TDateTime t, Add add) {
  if (!mavArcReadCheckSelectiveTime(Arc, t)) return;
  auto* archive = Archive();
  if (!archive) return;
  auto* par = Par(slot, code);
  if (!par) return;
  const mav::TDateTime now = ClockFor(t);
  Arc->CheckRecordTime(t, now);
  Taken(archive, add(*archive, par, now), t);
}

void TmavArcReadPeriodicValues::AddAnalog(size_t slot, const std::string& code, mav::TDateTime t, double value,
                                          DFilling filling) {
  Take(slot, code, t, [&](TmavArcPeriodicArc& archive, TmavArcPar* par, mav::TDateTime now) {
    return archive.AddRecordAnalog(par, t, value, filling, true, false, now);
  });
}

void TmavArcReadPeriodicValues::AddCounter(size_t slot, const std::string& code, mav::TDateTime t, uint32_t value,
                                           DFilling filling) {
  Take(slot, code, t, [&](TmavArcPeriodicArc& archive, TmavArcPar* par, mav::TDateTime now) {
    return archive.AddRecordCounter(par, t, value, filling, true, false, now);
  });
}

void mavArcReadAddPeriodicAnalog(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                 double value, DFilling filling) {
  TmavArcReadPeriodicValues(arc, taPeriodicAnalog, task).AddAnalog(0, code, t, value, filling);
}

void mavArcReadAddPeriodicCounter(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                  uint32_t value, DFilling filling) {
  TmavArcReadPeriodicValues(arc, taPeriodicCounter, task).AddCounter(0, code, t, value, filling);
}

void mavArcReadAddNoPeriodicAnalog(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                   double value, TmavOPCQuality quality) {
  if (!mavArcReadCheckSelectiveTime(arc, t)) return;
  auto* archive = NoPeriodicArchive(taNoPeriodicAnalog);
  if (!archive) return;
  auto* par = mavArcReadGetPar(arc, code, task);
  if (!par) return;
  arc->CheckRecordTime(t);
  const int32_t result = archive->AddRecordAnalog(par, t, 0, value, quality, t, 0, true, false);
  NoteResult(arc, archive, result);
  mavArcReadCheckWriteResult(result, arc, t);
}

void mavArcReadAddNoPeriodicCounter(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                    uint32_t value, TmavOPCQuality quality) {
  if (!mavArcReadCheckSelectiveTime(arc, t)) return;
  auto* archive = NoPeriodicArchive(taNoPeriodicCounter);
  if (!archive) return;
  auto* par = mavArcReadGetPar(arc, code, task);
  if (!par) return;
  arc->CheckRecordTime(t);
  const int32_t result = archive->AddRecordCounter(par, t, 0, value, quality, t, 0, true, false);
  NoteResult(arc, archive, result);
  mavArcReadCheckWriteResult(result, arc, t);
}

void mavArcReadAddEvent(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t, uint16_t state,
                        TmavOPCQuality quality) {
  if (!mavArcReadCheckSelectiveTime(arc, t)) return;
  auto* archive = NoPeriodicArchive(taEvent);
  if (!archive) return;
  auto* par = mavArcReadGetPar(arc, code, task);
  if (!par) return;
  const int32_t result = archive->AddRecordEvent(par, t, 0, state, quality, t, 0, true, false);
  arc->CheckRecordTime(t);
  NoteResult(arc, archive, result);
  mavArcReadCheckWriteResult(result, arc, t);
}

void mavArcReadSaveMark(TmavArcReadArc* arc, std::function<void(TmavArcBase* archive)> save, int64_t row) {
  auto& book = Marks();
  auto& state = book.StateOf(arc);
  const MarkState taken = state;
  state.archives.clear();
  state.refused = false;
  // Records refused since the last mark: the mark stays behind them.
  if (taken.refused || !save) return;
  auto* storage = Storage();
  TmavArcBase* own = arc->GetArchive();
  // Written synchronously, the records are in the archive's open transaction: the mark joins them.
  if (!storage || !storage->IsAsyncWriteData) {
    save(own);
    return;
  }
  auto chain = std::make_shared<std::vector<ArchiveKey>>(taken.archives);
  // Nothing taken since the last mark: this one still follows the earlier ones.
  if (chain->empty() && own) chain->push_back(KeyOf(own));
  if (chain->empty()) {
    save(nullptr);
    return;
  }
  AttachMark(storage, arc, arc->getAlive(), chain, 0, std::make_shared<const SaveFn>(std::move(save)), row);
}

bool mavArcReadCommit(TmavArcBase* archive, std::string& error) {
  if (!archive) return true;
  try {
    if (archive->Commit()) return true;
    auto* storage = archive->getStorage();
    error = storage ? storage->LastErrorMessage : std::string();
  } catch (const std::exception& e) {
    // A storage that throws its errors has rolled the transaction back first.
    error = e.what();
  }
  return false;
}

void mavArcReadRollback(TmavArcBase* archive) {
  if (!archive) return;
  try {
    archive->Rollback();
  } catch (const std::exception& e) {
    // The storage has recorded it; the failure before it is what the reader reports.
    mav::DebugLog(e.what());
  }
}

void mavArcReadCheckMarkWritten(int id, const std::string& storageError) {
  if (id == 0) throw TmavArcReadMarkError(storageError.empty() ? "the mark was not written" : storageError);
}

bool mavArcReadHasRoom(TmavArcReadArc* arc, int64_t records) {
  auto* storage = Storage();
  if (records <= 0 || !storage || !storage->IsAsyncWriteData) return true;
  TmavArcBase* archive = arc->GetArchive();
  if (!archive) return true;
  const int64_t waiting = archive->CountCachedRecords();
  return waiting == 0 || waiting + records <= storage->CountRecordBufferOverflow;
}

TmavArcReadRoom::TmavArcReadRoom(TmavArcReadArc* arc, int64_t records, bool wait) : Arc(arc) {
  Has = mavArcReadHasRoom(arc, records);
  // An answer asked again once there was room goes in, though others may have taken that room
  // meanwhile: it cannot be passed over for ever.
  if (!Has && arc->RoomGranted) wait = false;
  arc->RoomGranted = false;
  if (!Has && wait) {
    arc->WaitForRoom(records);
    return;
  }
  Has = true;
  auto* storage = Storage();
  TmavArcBase* archive = arc->GetArchive();
  if (!storage || !storage->IsAsyncWriteData || !archive) return;
  // The cache takes the whole answer: an empty one past its bound when the answer is larger.
  const int64_t over = archive->CountCachedRecords() + records - storage->CountRecordBufferOverflow;
  if (over > 0) {
    Grace = static_cast<int32_t>(std::min<int64_t>(over, INT32_MAX / 2));
    archive->CacheGrace += Grace;
  }
}

TmavArcReadRoom::~TmavArcReadRoom() {
  if (Grace == 0) return;
  // Looked up again: the archive book may have been reloaded meanwhile.
  if (TmavArcBase* archive = Arc->GetArchive()) archive->CacheGrace = std::max(0, archive->CacheGrace - Grace);
}

void mavArcReadWriteMark(TmavArcBase* archive, const char* configTable, int32_t configId,
                         const std::function<void()>& write) {
  try {
    write();
  } catch (...) {
    if (!archive || !configTable || configId == 0) throw;
    auto* storage = archive->getStorage();
    bool gone = false;
    try {
      auto* q = storage->getQuery(&archive->getTransaction());
      q->Prepare("SELECT 1 FROM " + mav::db::QuoteIdentifier(configTable) + " WHERE \"Id\" = :Id");
      q->ParamByName("Id").SetInt(configId);
      q->Execute();
      gone = !q->Fetch();
      q->Close();
    } catch (const std::exception&) {
      // Not known: the mark keeps its records waiting as any failing mark does.
      mav::log::Caught("Поиск конфигурации вычитывания отметки");
    }
    if (!gone) throw;
    storage->RecordError("Отметка последнего вычитывания отброшена: её конфигурация вычитывания (\"" +
                         std::string(configTable) + "\", " + std::to_string(configId) + ") удалена");
  }
}

int mavArcReadPendingMarks() {
  int count = 0;
  ForEachArchive([&](TmavArcBase& archive) { count += archive.CountRecordsMarks(); });
  return count;
}

void mavArcReadForgetMarks(TmavArcReadArc* arc) {
  ForEachArchive([arc](TmavArcBase& archive) { archive.ForgetRecordsMarks(arc); });
  std::erase_if(Marks().states, [arc](const MarkState& s) { return s.arc == arc; });
}

}  // namespace mavArc
