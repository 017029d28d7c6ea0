#include "collector/read_saver.h"

#include <QTimer>

#include <algorithm>
#include <vector>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/par_book.h"
#include "collector/config_program_server.h"
#include "collector/read_base.h"
#include "collector/read_context.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

TmavArcIBStorage* Storage() { return TmavArcReadContext::Current().Storage; }

// What the saver handed to a storage archive on behalf of a read archive since its last mark.
struct MarkState {
  TmavArcReadArc* arc = nullptr;
  std::vector<TmavArcBase*> archives;
  bool refused = false;
};

struct PendingMark {
  TmavArcReadArc* arc;
  std::vector<std::pair<TmavArcBase*, int>> archives;  // with the flushes done when the mark came
  std::function<void()> save;
};

// One per context: marks never outlive the program's storage session.
struct MarkBook {
  std::vector<MarkState> states;
  std::vector<PendingMark> pending;
  std::unique_ptr<QTimer> timer;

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

int FlushCount(TmavArcBase* archive) {
  if (auto* periodic = dynamic_cast<TmavArcPeriodicArc*>(archive))
    if (auto* flush = periodic->getFlushThread()) return flush->getCountFlush();
  return 0;
}

// Whether everything the archive took before the mark has reached the database.
bool Committed(TmavArcBase* archive, int flushCount) {
  if (auto* periodic = dynamic_cast<TmavArcPeriodicArc*>(archive)) {
    if (periodic->getCachedWrite() && periodic->getCachedWrite()->getCount() > 0) return false;
    if (periodic->getWriteThread() && !periodic->getWriteThread()->Waiting()) return false;
    auto* flush = periodic->getFlushThread();
    return !flush || (flush->getCountFlush() > flushCount && flush->getDone());
  }
  if (auto* values = dynamic_cast<TmavArcNoPeriodicArc*>(archive)) {
    if (values->getCachedWrite() && values->getCachedWrite()->getCount() > 0) return false;
    if (values->getWriteThread() && !values->getWriteThread()->Waiting()) return false;
  }
  return true;
}

bool Committed(const PendingMark& mark) {
  if (!Storage()) return true;
  for (const auto& [archive, flushCount] : mark.archives)
    if (!Committed(archive, flushCount)) return false;
  return true;
}

void CheckPending() {
  auto& book = Marks();
  // In order: a later mark of an archive never passes an earlier one.
  for (size_t i = 0; i < book.pending.size();) {
    bool earlierWaits = false;
    for (size_t k = 0; k < i; ++k)
      if (book.pending[k].arc == book.pending[i].arc) earlierWaits = true;
    if (!earlierWaits && Committed(book.pending[i])) {
      auto save = std::move(book.pending[i].save);
      book.pending.erase(book.pending.begin() + static_cast<long>(i));
      if (save) save();
    } else {
      ++i;
    }
  }
  if (book.pending.empty() && book.timer) book.timer->stop();
}

void NoteResult(TmavArcReadArc* arc, TmavArcBase* archive, int32_t result) {
  auto& state = Marks().StateOf(arc);
  if (std::find(state.archives.begin(), state.archives.end(), archive) == state.archives.end())
    state.archives.push_back(archive);
  if (result < 0) state.refused = true;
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

TmavArcPeriodicArc* PeriodicArchive(TmavArcReadArc* arc, TmavArcEnumTypeArc type) {
  auto* storage = Storage();
  return storage ? storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(type, arc->TypePeriod, arc->Period) : nullptr;
}

TmavArcNoPeriodicArc* NoPeriodicArchive(TmavArcEnumTypeArc type) {
  auto* storage = Storage();
  return storage ? storage->getListNoPeriodicArc()->GetArcOverType(type) : nullptr;
}

}  // namespace

void mavArcReadAddPeriodicAnalog(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                 double value, DFilling filling) {
  if (!mavArcReadCheckSelectiveTime(arc, t)) return;
  auto* archive = PeriodicArchive(arc, taPeriodicAnalog);
  if (!archive) return;
  auto* par = mavArcReadGetPar(arc, code, task);
  if (!par) return;
  arc->CheckRecordTime(t);
  const int32_t result = archive->AddRecordAnalog(par, t, value, filling, true, false);
  NoteResult(arc, archive, result);
  mavArcReadCheckWriteResult(result, arc, t);
}

void mavArcReadAddPeriodicCounter(TmavArcReadArc* arc, const std::string& code, int32_t task, mav::TDateTime t,
                                  uint32_t value, DFilling filling) {
  if (!mavArcReadCheckSelectiveTime(arc, t)) return;
  auto* archive = PeriodicArchive(arc, taPeriodicCounter);
  if (!archive) return;
  auto* par = mavArcReadGetPar(arc, code, task);
  if (!par) return;
  arc->CheckRecordTime(t);
  const int32_t result = archive->AddRecordCounter(par, t, value, filling, true, false);
  NoteResult(arc, archive, result);
  mavArcReadCheckWriteResult(result, arc, t);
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

void mavArcReadSaveMark(TmavArcReadArc* arc, std::function<void()> save) {
  auto& book = Marks();
  auto& state = book.StateOf(arc);
  const MarkState taken = state;
  state.archives.clear();
  state.refused = false;
  // Records refused since the last mark: the mark stays behind them.
  if (taken.refused) return;
  auto* storage = Storage();
  const bool async = storage && storage->IsAsyncWriteData;
  bool earlierWaits = false;
  for (const auto& p : book.pending)
    if (p.arc == arc) earlierWaits = true;
  if (!async || (taken.archives.empty() && !earlierWaits)) {
    if (save) save();
    return;
  }
  PendingMark mark{arc, {}, std::move(save)};
  for (auto* archive : taken.archives) mark.archives.emplace_back(archive, FlushCount(archive));
  book.pending.push_back(std::move(mark));
  if (!book.timer) {
    book.timer = std::make_unique<QTimer>();
    book.timer->setInterval(100);
    QObject::connect(book.timer.get(), &QTimer::timeout, [] { CheckPending(); });
  }
  if (!book.timer->isActive()) book.timer->start();
}

int mavArcReadPendingMarks() { return static_cast<int>(Marks().pending.size()); }

void mavArcReadForgetMarks(TmavArcReadArc* arc) {
  auto& book = Marks();
  std::erase_if(book.pending, [arc](const PendingMark& p) { return p.arc == arc; });
  std::erase_if(book.states, [arc](const MarkState& s) { return s.arc == arc; });
}

}  // namespace mavArc
