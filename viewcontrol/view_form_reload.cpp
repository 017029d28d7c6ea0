// The view form: reloads, the interval of each query kind, table columns and the periods list.
#include "view_form.h"

#include <QGuiApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <cstdio>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "config_view_data.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"
#include "plot_series.h"
#include "qwt_plot.h"
#include "storage/ib_storage.h"
#include "widgets/table_view.h"

#include "view_form_internal.h"

namespace mavArc {

using mav::TDateTime;
using mav::TmavTableView;
using namespace view_form_detail;

namespace {

constexpr char kEventsCaptionDiagnostics[] = "Диагностика";

// The wait cursor for the life of the guard.
class WaitCursor {
 public:
  WaitCursor() {
    // Without a GUI application there is no cursor to override. Set records whether this guard
    // pushed one, so the destructor pops just its own entry from Qt's cursor stack and nested
    // guards work.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      QGuiApplication::setOverrideCursor(Qt::WaitCursor), Set = true;
  }
  ~WaitCursor() {
    if (Set) QGuiApplication::restoreOverrideCursor();
  }
  // A copy would restore the cursor twice for one override.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool Set = false;
};

// The format must take exactly two "%s". The first snprintf only measures: "%s [%s]" with "P1" and
// "7" gives 6, and the second writes those 6 characters plus the terminator, hence size + 1. A
// failed or empty measurement gives an empty string.
std::string Printf(const char* format, const std::string& a, const std::string& b) {
  const int size = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) std::snprintf(out.data(), out.size() + 1, format, a.c_str(), b.c_str());
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reload

void TmavArcView::EndUpdate() {
  // setIsActive leaves out its own reload while IsUpdating is set; the reload here makes up for
  // it.
  IsUpdating = false;
  Reload(true);
}

// Brings the whole form up to date: storage, view group, the six query kinds, then graphs and
// pages. With refresh true the tables keep their positions and column layout; with false they
// scroll to the newest rows and their columns are fitted again.
void TmavArcView::Reload(bool refresh) {
  WaitCursor wait;
  TmavArcIBStorage* storage = GetIBStorage();
  if (storage) {
    storage->checkForXmlModifications();
    // Only an active view opens the connection, and only for a storage that does not work on the
    // main storage.
    if (!storage->getIsConnectToMainStorage() && !storage->getConnected() && IsActive) storage->setConnected(true);
  }
  IsRefresh = refresh;
  Graphics->IsRefresh = refresh;
  Graphics->IsUpdateGraphics = refresh;
  // While this is set, OnViewReadUpdate ignores the readers and the Apply methods do not choose a
  // page; Reload does both once at the end.
  IsReloading = true;
  // The guard clears the marks even if a read throws. Left set, IsReloading would make
  // OnViewReadUpdate drop every later notice.
  ScopeExit marks([this] {
    IsReloading = false;
    IsRefresh = false;
    Graphics->IsRefresh = false;
  });
  TmavArcViewGroupRead* group = GetViewGroupRead();
  // Without a connection only the name can be set. GetPeriodsList assigns the group later if its
  // parameter list is still empty.
  if (storage && storage->getConnected())
    group->Assign(NameViewGroup);
  else
    group->Name = NameViewGroup;

  ApplyPeriodicKind(PeriodicAnalogViewRead.get(), Page::PeriodicAnalog, IsShowPeriodicAnalogs);
  ApplyPeriodicKind(PeriodicCounterViewRead.get(), Page::PeriodicCounter, IsShowPeriodicCounters);
  ApplyNoPeriodicKind(EventViewRead.get(), Page::Event, IsShowEvents);
  ApplyNoPeriodicKind(NoPeriodicAnalogViewRead.get(), Page::NoPeriodicAnalog, IsShowNoPeriodicAnalogs);
  ApplyNoPeriodicKind(NoPeriodicCounterViewRead.get(), Page::NoPeriodicCounter, IsShowNoPeriodicCounters);
  ApplyNoPeriodicKind(LogBookOGViewRead.get(), Page::LogBookOG, IsShowLogBookOG);

  // One update for all kinds, in place of the notices ignored during the reload.
  UpdateGraphics(taNone);
  ShowPage(Page::Graphic, IsShowGraphics);
  // Comes after the last ShowPage, so the choice is made when the visibility of the pages is
  // settled.
  SelectActivePage();
  // A new read fits the columns to what they show; a refresh keeps what the user made of them.
  if (!refresh) FitColumns();
  // Empty tables of a storage that cannot be reached say why.
  if (storage && IsActive && storage->getIsConnectToMainStorage() && !storage->getConnected())
    ReportError(mavArcNotConnectedText(storage).toStdString());
}

void TmavArcView::FitColumns() {
  for (TmavTableView* table : Tables) {
    // Entries of Tables may be null. A table without rows keeps its widths, as it has no contents
    // to fit to.
    if (!table || !table->getDataSource() || table->getDataSource()->recordCount() == 0) continue;
    for (int column = 0; column < table->columnsCount(); ++column)
      if (!table->columnIsHidden(column)) table->resizeColumnToContents(column);
  }
}

void TmavArcView::ApplyPeriodicKind(TmavArcViewRead* object, TmavArcViewPage page, bool show) {
  // The cast is unchecked: callers must pass a periodic reader, as Reload does with its two.
  auto* periodic = static_cast<TmavArcPeriodicViewRead*>(object);
  mav::DVclDataSource* source = Tables[int(page)]->getDataSource();
  // The position must be saved before Clear drops the rows it refers to.
  if (show && IsRefresh && source) source->savePosition();
  object->Clear();
  // The reader stays inactive while its storage, period and interval are set, and gets the form's
  // state only once all of them are in place.
  object->setIsActive(false);
  if (show) {
    object->setStorage(GetIBStorage());
    periodic->setTypePeriod(TypePeriod);
    periodic->setPeriod(Period);
    periodic->setCustomPeriod(CustomTypePeriod, CustomPeriod);
    ApplyInterval(object);
    object->setIsActive(IsActive);
    // A refresh returns the user to the saved row; a new read has no matching position and goes to
    // the newest end.
    if (IsRefresh && source)
      source->restorePosition();
    else
      ScrollToNewest(Tables[int(page)]);
  } else if (source) {
    source->clear();
  }
  ShowPage(page, show);
  // For a call outside Reload; within it the page is chosen once, after all kinds.
  if (!IsReloading) SelectActivePage();
}

void TmavArcView::ApplyNoPeriodicKind(TmavArcViewRead* object, TmavArcViewPage page, bool show) {
  // The events kind has two tables, the plain events and the signals, so both must be saved,
  // restored and cleared together.
  std::vector<TmavTableView*> tables{Tables[int(page)]};
  if (page == Page::Event) tables.push_back(Tables[int(Page::EventsASUTP)]);
  if (show && IsRefresh)
    for (TmavTableView* table : tables)
      if (table->getDataSource()) table->getDataSource()->savePosition();
  object->Clear();
  object->setIsActive(false);
  TmavArcIBStorage* storage = nullptr;
  int level = 0;
  if (show) {
    storage = GetIBStorage();
    object->setStorage(storage);
    // Without a storage the level is 0, which counts as dictionaries not loaded.
    level = storage ? storage->ExternDictsIsLoaded() : 0;
    // Skipped on a refresh, so column visibility and tab order stay as they are.
    if (!IsRefresh) ApplyDictionaryColumns(Tables[int(page)], level);
    ApplyInterval(object);
    object->setIsActive(IsActive);
    for (TmavTableView* table : tables) {
      if (IsRefresh && table->getDataSource())
        table->getDataSource()->restorePosition();
      else
        ScrollToNewest(table);
    }
  } else {
    for (TmavTableView* table : tables)
      if (table->getDataSource()) table->getDataSource()->clear();
  }
  ShowPage(page, show);
  if (page == Page::Event) {
    // Changes only when events are shown; hiding them keeps the last known level.
    if (show) DictionaryLevel = storage ? level : 0;
    // The signals page needs shown events, a storage and loaded dictionaries, all three at once.
    ShowPage(Page::EventsASUTP, show && storage && level != 0);
  }
  if (!IsReloading) SelectActivePage();
}

void TmavArcView::ScrollToNewest(TmavTableView* table) {
  // Newest rows stand first in descending order and last in ascending order.
  if (table->sortOrder() == Qt::DescendingOrder)
    table->treeView()->scrollToTop();
  else
    table->treeView()->scrollToBottom();
}

void TmavArcView::ApplyDictionaryColumns(TmavTableView* table, int level) {
  // Any level but 0 switches to the dictionary layout; the exact level matters only for column 2
  // of the signals table.
  const bool dicts = level != 0;
  if (table == Tables[int(Page::Event)]) {
    for (int column : {1, 3, 4}) table->setColumnHidden(column, true);
    // Columns 5 and 7 give way to 6 and 8 when dictionaries are loaded, so exactly one of each
    // pair is visible.
    table->setColumnHidden(5, dicts);
    table->setColumnHidden(7, dicts);
    table->setColumnHidden(6, !dicts);
    table->setColumnHidden(8, !dicts);
    // The signals page stands before the events page while the dictionaries are loaded.
    QTabBar* bar = pcArcView->tabBar();
    // Looked up by page, since earlier moves may have changed its index.
    const int from = pcArcView->indexOf(Pages[int(Page::EventsASUTP)]);
    const int to = dicts ? 2 : TmavArcViewPageCount - 1;
    if (from != to) {
      // InPageSelect marks the move as the form's own doing. The former value is put back rather
      // than false, so an outer guard stays in force.
      const bool guard = InPageSelect;
      InPageSelect = true;
      bar->moveTab(from, to);
      InPageSelect = guard;
    }
    ShowPage(Page::EventsASUTP, dicts && IsShowEvents);
    // Must be looked up after moveTab, which can shift the events page.
    const int events = pcArcView->indexOf(Pages[int(Page::Event)]);
    PageTags[int(Page::Event)] = dicts ? Mavarc_tlb::pvdNoPeriodicAnalogs : Mavarc_tlb::pvdEvents;
    const char* eventsCaption = dicts ? kEventsCaptionDiagnostics : kPageCaptions[2];
    pcArcView->setTabText(events, QString::fromUtf8(eventsCaption));
    getPlot()->SetGroupTitle(lgEvents, eventsCaption);
    if (dicts) {
      PreferSignals = true;
      Tables[int(Page::EventsASUTP)]->setColumnHidden(2, level <= 1);
    }
  } else if (table == Tables[int(Page::NoPeriodicAnalog)] || table == Tables[int(Page::NoPeriodicCounter)]) {
    table->setColumnHidden(1, true);
    table->setColumnHidden(3, true);
    table->setColumnHidden(5, dicts);
  }
}

// Works out the interval for one reader, keeps it in the form and starts the read. The dates are
// reckoned in local time and turned into storage time. A query type that matches no branch reads
// with 0 for both ends.
void TmavArcView::ApplyInterval(TmavArcViewRead* object) {
  TDateTime begin = 0;
  TDateTime end = 0;
  TmavArcIBStorage* storage = object->getStorage();
  // Away from the main storage the form's own dates apply, whatever query type is set.
  const bool reserve = storage && !storage->getIsConnectToMainStorage();
  if (reserve || TypeQueryDateTime == Mavarc_tlb::tqdRangeTime) {
    begin = ToStorageTime(BeginDate);
    end = ToStorageTime(EndDate);
  } else if (TypeQueryDateTime == Mavarc_tlb::tqdLastTime) {
    const TDateTime now = mav::Now();
    end = ToStorageTime(now);
    // Seconds to days are fractions of a TDateTime: 90 minutes are 90 / 1440.0 = 0.0625 days. The
    // divisors must stay floating point, as integer division would give 0.
    const int count = LastCountTime;
    TDateTime from = 0;
    switch (LastTypeTime) {
      case tpSecond:
        from = now - count / 86400.0;
        break;
      case tpMinute:
        from = now - count / 1440.0;
        break;
      case tpHour:
        from = now - count / 24.0;
        break;
      case tpDay:
        from = now - count;
        break;
      case tpMonth:
        // Months, quarters and years differ in length, so they go through the calendar: 2 quarters
        // are 6 months back, 2 years 24.
        from = mav::IncMonth(now, -count);
        break;
      case tpQuartal:
        from = mav::IncMonth(now, -3 * count);
        break;
      case tpYear:
        from = mav::IncMonth(now, -12 * count);
        break;
      default:
        break;
    }
    // tpNone passes a plain 0 as the start, without the shift to storage time.
    begin = LastTypeTime == tpNone ? 0 : ToStorageTime(from);
  } else if (TypeQueryDateTime == Mavarc_tlb::tqdLastMonth) {
    TDateTime first = 0;
    // A year and month that form no valid date leave both ends at 0.
    if (mav::TryEncodeDate(LastYear, LastMonth, 1, first)) {
      // The month runs to its last millisecond: for February 2024, to the 29th at 23:59:59.999.
      const TDateTime last = mav::EncodeDate(LastYear, LastMonth, mav::DaysInMonth(LastYear, LastMonth)) +
                             mav::EncodeTime(23, 59, 59, 999);
      begin = ToStorageTime(first);
      end = ToStorageTime(last);
    }
  }
  // GetBeginDate and GetEndDate turn these back into local time, so they report the interval
  // really read, which may differ from BeginDate and EndDate.
  BeginDateViewRead = begin;
  EndDateViewRead = end;
  object->ReadBetweenDateTime(begin, end);
}

void TmavArcView::OnViewReadUpdate(TmavArcViewRead* sender) {
  // Reload updates the graphs itself, and an inactive reader has nothing to show.
  if (IsReloading || !sender->getIsActive()) return;
  const TmavArcEnumTypeArc kind = sender->getEnumTypeArc();
  // Log book updates leave the graphs alone.
  if (kind == taLogBookOG) return;
  Graphics->IsUpdateGraphics = true;
  // The notice comes from the reader's update alarm: an error is told, not thrown at the alarm.
  try {
    UpdateGraphics(kind);
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

void TmavArcView::ReportError(const std::string& text) {
  mav::NotifyMessage message;
  message.text = text;
  message.caption = "Ошибка";
  message.kind = mav::MessageKind::Error;
  message.taskModal = false;
  mav::ShowMessage(message);
}

void TmavArcView::BuildPeriodicAnalogColumns() {
  BuildPeriodicColumns(PeriodicAnalogViewRead.get(), Tables[int(Page::PeriodicAnalog)], taPeriodicAnalog,
                       IsShowPeriodicAnalogCodePar);
}

void TmavArcView::BuildPeriodicCounterColumns() {
  BuildPeriodicColumns(PeriodicCounterViewRead.get(), Tables[int(Page::PeriodicCounter)], taPeriodicCounter,
                       IsShowPeriodicCounterCodePar);
}

void TmavArcView::BuildPeriodicColumns(TmavArcViewRead* object, TmavTableView* table, TmavArcEnumTypeArc kind,
                                       bool codePar) {
  mav::DVclDataSource* source = table->getDataSource();
  if (!source) return;
  TmavArcIBStorage* storage = object->getStorage();
  // Units are added to analogs only, and only with external dictionaries loaded.
  const bool units = kind == taPeriodicAnalog && storage && storage->ExternDictsIsLoaded() != 0;
  TmavArcViewGroupRead* group = object->getViewGroup();
  TmavArcListViewRefParRead* refs = group ? group->getListRefParRead() : nullptr;
  source->beginUpdate();
  // Pairs with beginUpdate even if reading a unit or a name throws.
  ScopeExit end([source] { source->endUpdate(); });
  // Keeps the first column and drops the rest, so a repeated call does not pile up parameter
  // columns.
  source->setColumnCount(1);
  for (int i = 0; refs && i < refs->getCount(); ++i) {
    TmavArcViewRefParRead* ref = refs->Get(i);
    // A parameter with index -1 has no data of this kind and gets no column.
    if (ref->getIndexPeriodicData(kind) == -1) continue;
    const TmavArcPar* par = ref->getPar();
    // A reference without a parameter still gets its column, with an empty name, so the columns
    // stay in step with the references that have data.
    std::string caption = par ? par->Name : std::string();
    if (units && par) {
      std::string unit = storage->GetAnalogUnits_FromExternDictionary(par);
      // Unit first, then code: "T1" with unit "C" and code "17" becomes "T1  (C) [17]". An empty
      // unit is shown as "( )".
      caption = Printf("%s  (%s)", caption, unit.empty() ? " " : unit);
    }
    if (codePar) caption = Printf("%s [%s]", caption, par ? par->Code : std::string());
    source->addColumn(caption);
  }
}

// ---------------------------------------------------------------------------------------------
// Periods list

void TmavArcView::GetPeriodsList(Mavarc_tlb::TmavArcPeriod** list, int32_t* count) {
  // Both outputs are cleared before anything can fail, so each later early return hands back an
  // empty list. A filled array belongs to the caller, who gives it back through FreePeriodsList.
  if (!list || !count) return;
  *list = nullptr;
  *count = 0;
  TmavArcIBStorage* storage = GetIBStorage();
  if (!storage || !storage->getConnected()) return;
  TmavArcViewGroupRead* group = GetViewGroupRead();
  // Before the first reload (or after the group's name changed) the group holds no parameters yet.
  if (group->Name != NameViewGroup || group->getListRefParRead()->getCount() == 0) group->Assign(NameViewGroup);
  const bool all = group->Name == mavArcNameGroupAllPar;
  std::vector<TmavArcPeriodicArc*> arcs;
  TmavArcListPeriodicArc* periodic = storage->getListPeriodicArc();
  for (int i = 0; periodic && i < periodic->getCount(); ++i) {
    TmavArcPeriodicArc* arc = periodic->Get(i);
    // Archives are chosen by the form's own dates, not by the interval last read.
    if (arc->IsAnyOfThisParamsInThisArc(group->getListRefParRead(), BeginDate, EndDate, all)) arcs.push_back(arc);
  }
  TmavArcListNoPeriodicArc* noPeriodic = storage->getListNoPeriodicArc();
  // One leading "no period" entry stands for all non-periodic archives together: with 3 matching
  // periodic archives, total is 4 and they fill indexes 1 to 3.
  const bool lead = noPeriodic && noPeriodic->getCount() > 0;
  const size_t total = arcs.size() + (lead ? 1 : 0);
  if (total == 0) return;
  auto* items = mav::com::TaskNewArray<Mavarc_tlb::TmavArcPeriod>(total);
  size_t k = 0;
  if (lead) {
    items[k].szCaption = QStringLiteral("нет");
    items[k].enType = Mavarc_tlb::tpNone;
    items[k].Period = 0;
    ++k;
  }
  for (TmavArcPeriodicArc* arc : arcs) {
    items[k].szCaption = QString::fromStdString(arc->getStrPeriod());
    // The cast relies on both period enums having the same values.
    items[k].enType = static_cast<Mavarc_tlb::TmavArcEnumTypePeriod>(arc->getTypePeriod());
    items[k].Period = arc->getPeriod();
    ++k;
  }
  *list = items;
  *count = static_cast<int32_t>(total);
}

void TmavArcView::FreePeriodsList(Mavarc_tlb::TmavArcPeriod** list, int32_t* count) {
  if (!list || !count) return;
  // The count must be the one GetPeriodsList returned; a negative one is taken as 0. Clearing both
  // afterwards leaves the caller no dangling pointer.
  mav::com::TaskDeleteArray(*list, *count > 0 ? static_cast<size_t>(*count) : 0);
  *list = nullptr;
  *count = 0;
}

}  // namespace mavArc
