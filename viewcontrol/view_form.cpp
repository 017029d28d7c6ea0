// The view form: creation, storage, caption, pages, plot and events.
#include "view_form.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdio>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "export_form.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/datetime_qt.h"
#include "platform/exceptions.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/registry.h"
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

// Both name tables are indexed by the numeric value of Page, so their order is the order of the
// enum and of the tabs that CreatePages adds. The null entry in kTableNames has to stand at
// Page::Graphic, the page that gets a plot instead of a table.
constexpr const char* kPageNames[TmavArcViewPageCount] = {"tsPeriodicAnalog",   "tsPeriodicCounter",   "tsEvent",
                                                          "tsNoPeriodicAnalog", "tsNoPeriodicCounter", "tsLogBookOG",
                                                          "tsGraphic",          "tsEvents_ASUTP"};
constexpr const char* kTableNames[TmavArcViewPageCount] = {"tableAnalogs",   "tableCounters",      "tableDiscrets",
                                                           "tableAnalogsNP", "tableCountersNP",    "tableLogBook",
                                                           nullptr,          "tableDiscrets_ASUTP"};
// These two go straight to the tables and use Qt letters: MM is the month and mm the minutes,
// unlike the Delphi-style strings that mavArcDelphiToQtDateTimeFormat takes.
constexpr char kTableDateTimeFormat[] = "dd.MM.yy  hh:mm:ss";
constexpr char kSignalsDateTimeFormat[] = "dd.MM.yy  hh:mm:ss.zzz";

using Columns = std::vector<std::pair<const char*, bool>>;
// Caption and hidden at creation.
const Columns kEventColumns = {{"Дата/Время", false},
                               {"Дата/Время архива", true},
                               {"Название параметра", false},
                               {"Код параметра", true},
                               {"Предыдущее", true},
                               {"Значение", false},
                               {"Диспетчер", true},
                               {"Д", false},
                               {"Класс тревоги", false},
                               {"Расшифровка состояния", false},
                               {"Информация об ошибке", false}};
// The position in the list is the column number that SetupTable passes to setColumnHidden, so a
// caption inserted here shifts the numbers of the columns after it.
const Columns kSignalColumns = {{"Дата/Время", false},
                                {"Дата/Время архива", true},
                                {"Подстанция", false},
                                {"Присоединение", false},
                                {"Группа", false},
                                {"Название параметра", false},
                                {"Код параметра", true},
                                {"Предыдущее", true},
                                {"Значение", true},
                                {"Диспетчер", false},
                                {"Д", true},
                                {"Класс тревоги", false},
                                {"Расшифровка состояния", false},
                                {"Информация об ошибке", false}};
const Columns kNoPeriodicColumns = {
    {"Дата/Время", false},          {"Дата/Время архива", true}, {"Название параметра", false},
    {"Код параметра", true},        {"Значение", false},         {"Д", false},
    {"Информация об ошибке", false}};
const Columns kLogBookColumns = {{"Дата/Время", false},
                                 {"Класс", false},
                                 {"ID", false},
                                 {"Объект", false},
                                 {"Действие", false},
                                 {"Диспетчер", false},
                                 {"Комментарий", false},
                                 {"Квитировано", false},
                                 {"Время квитации", false},
                                 {"Диспетчер квитации", false},
                                 {"Категория", false},
                                 {"Модель", false},
                                 {"Имя категории", false}};
// Just the time column at creation; the OnReload handlers set in BindViewRead build the columns of
// the periodic tables later.
const Columns kPeriodicColumns = {{"Дата/Время", false}};

}  // namespace

// Walks the format run by run, a run being the same letter repeated in either case, and writes the
// Qt form of each. For "dd.mm.yy hh:mm:ss" the first mm follows a day and precedes y, so it
// becomes MM; the second follows hh and stays mm, giving "dd.MM.yy hh:mm:ss".
QString mavArcDelphiToQtDateTimeFormat(const std::string& format) {
  const QString in = QString::fromStdString(format);
  QString out;
  bool afterHour = false;
  for (qsizetype i = 0; i < in.size();) {
    const QChar c = in[i];
    // Text in either kind of quote becomes a Qt literal in single quotes, with inner single quotes
    // doubled: "o'clock" in double quotes turns into 'o''clock'. Without a closing quote the rest
    // of the format is taken as text.
    if (c == u'"' || c == u'\'') {
      const qsizetype end = in.indexOf(c, i + 1);
      const QString text = in.mid(i + 1, end < 0 ? -1 : end - i - 1);
      out += u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
      i = end < 0 ? in.size() : end + 1;
      continue;
    }
    const QChar lower = c.toLower();
    qsizetype run = 1;
    while (i + run < in.size() && in[i + run].toLower() == lower) ++run;
    switch (lower.unicode()) {
      case u'y':
        // One or two letters give a two-digit year, three or more the full year.
        out += run >= 3 ? QStringLiteral("yyyy") : QStringLiteral("yy");
        break;
      case u'd':
        // Runs longer than two are cut to dd, because in Qt ddd and dddd would print the name of
        // the day.
        out += run >= 2 ? QStringLiteral("dd") : QStringLiteral("d");
        break;
      case u'h':
        out += run >= 2 ? QStringLiteral("hh") : QStringLiteral("h");
        break;
      // The letter n is minutes wherever it stands, so it needs none of the context that m does.
      case u'n':
        out += run >= 2 ? QStringLiteral("mm") : QStringLiteral("m");
        break;
      case u's':
        out += run >= 2 ? QStringLiteral("ss") : QStringLiteral("s");
        break;
      case u'z':
        out += run >= 3 ? QStringLiteral("zzz") : QStringLiteral("z");
        break;
      case u'm': {
        // Minutes right after the hour or before the seconds, as the class library reads them.
        qsizetype next = i + run;
        while (next < in.size() && !in[next].isLetter()) ++next;
        // The look ahead has skipped separators to the next letter, so "mm:ss" gives minutes even
        // with no hour before it, while the mm of "mm.yy" gives a month.
        const bool minutes = afterHour || (next < in.size() && in[next].toLower() == u's');
        if (minutes)
          out += run >= 2 ? QStringLiteral("mm") : QStringLiteral("m");
        else
          out += run >= 2 ? QStringLiteral("MM") : QStringLiteral("M");
        break;
      }
      // Letters without a meaning here are quoted so that Qt does not read them as its own format
      // letters; separators are copied as they are.
      default:
        if (c.isLetter())
          out += u'\'' + in.mid(i, run) + u'\'';
        else
          out += in.mid(i, run);
    }
    // Separators leave the flag alone, so the hour is still remembered across the colon in
    // "hh:mm". The next letter run of another kind clears it.
    if (c.isLetter()) afterHour = lower == u'h';
    i += run;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

TmavArcView::TmavArcView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mavArcView"));
  setWindowTitle(QStringLiteral("Просмотр архивов"));
  setFocusPolicy(Qt::StrongFocus);
  // The pages come first because InitViewReads binds readers to the tables and the plot made here.
  // The event filter goes on last, since findChildren finds just the widgets that exist at that
  // moment.
  CreatePages();
  InitViewReads();
  // Keys pressed in the pages reach OnKeyPress first.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// OnDestroy and SaveState run while the pages and readers still exist. Both are wrapped because an
// exception leaving a destructor would end the program.
TmavArcView::~TmavArcView() {
  if (OnDestroy) {
    try {
      OnDestroy();
    } catch (...) {
      mav::log::Caught("Обработчик закрытия просмотра");
    }
  }
  if (RecorderTimer) RecorderTimer->stop();
  Graphics->ClearGraphics();
  if (SaveStateToRegistry) {
    try {
      SaveState();
    } catch (...) {
      mav::log::Caught("Состояние просмотра не сохранено");
    }
  }
  // The readers let go of the tables' sources first, the tables of the sources next.
  Graphics.reset();
  PeriodicAnalogViewRead.reset();
  PeriodicCounterViewRead.reset();
  EventViewRead.reset();
  NoPeriodicAnalogViewRead.reset();
  NoPeriodicCounterViewRead.reset();
  LogBookOGViewRead.reset();
  for (TmavTableView* table : Tables)
    if (table) table->setDataSource(nullptr);
  // Deleted by hand, with the pages, tables and plot under it. Left to the QWidget destructor,
  // they would outlive the members of this class, among them the data sources.
  delete pcArcView;
  pcArcView = nullptr;
  // After the readers, as each was built with a raw pointer to this group.
  ViewGroupRead.reset();
}

// Adds the tabs in the order of Page, so at creation the tab index equals the page value. Pages,
// Tables and PageTags are filled by the same index.
void TmavArcView::CreatePages() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pcArcView = new QTabWidget(this);
  pcArcView->setObjectName(QStringLiteral("pcArcView"));
  layout->addWidget(pcArcView);
  for (int i = 0; i < TmavArcViewPageCount; ++i) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(kPageNames[i]));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    if (static_cast<Page>(i) == Page::Graphic) {
      mavQwtPlot1 = new TmavQwtPlot(page);
      mavQwtPlot1->setObjectName(QStringLiteral("mavQwtPlot1"));
      pageLayout->addWidget(mavQwtPlot1);
    } else {
      Tables[i] = new TmavTableView(page);
      Tables[i]->setObjectName(QString::fromLatin1(kTableNames[i]));
      Tables[i]->setTableCaption(QString::fromLatin1(kTableNames[i]));
      pageLayout->addWidget(Tables[i]);
    }
    Pages[i] = page;
    // Page 7 is a second view of events and carries the same tag, 2, as page 2. A handler of
    // OnPageChanging therefore gets the same kind for both.
    PageTags[i] = static_cast<TmavArcEnumPageViewData>(i == 7 ? 2 : i);
    pcArcView->addTab(page, QString::fromUtf8(kPageCaptions[i]));
  }
  pcArcView->setTabVisible(7, false);
  pcArcView->setCurrentIndex(0);
  CurrentPage = Pages[0];
  // Connected after the tabs are added and the first one is selected, so that building the form
  // does not run PageChanged or raise OnPageChanging.
  connect(pcArcView, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
}

// Creates each reader, then its data source, then ties both to a table; SetupTable follows because
// it works on the source of the table. The plot comes last, as it takes pointers to the readers.
void TmavArcView::InitViewReads() {
  RecorderTimer = new QTimer(this);
  // Single shot, so the timer does not fire again by itself; after a failed tick the handler has
  // to start it again.
  RecorderTimer->setSingleShot(true);
  connect(RecorderTimer, &QTimer::timeout, this, [this] {
    if (!RecorderMode) return;
    // Nothing may leave a timer slot: a failed tick is told and the next one comes.
    try {
      RecorderTick(false);
    } catch (const std::exception& e) {
      ReportError(e.what());
      // The mode is tested again because the tick may have switched it off before it failed.
      if (RecorderMode) RecorderTimer->start(RecorderPeriod);
    }
  });
  const TDateTime today = mav::DateOf(mav::Now());
  BeginDate = today;
  // The period covers the whole of today, from 00:00:00.000 to 23:59:59.999, so the end still
  // falls on the same date as the beginning.
  EndDate = today + mav::EncodeTime(23, 59, 59, 999);
  int year, month, day;
  mav::DecodeDate(today, year, month, day);
  LastYear = static_cast<int16_t>(year);
  BeginDateViewRead = BeginDate;
  EndDateViewRead = EndDate;
  SavedBeginDate = BeginDate;
  SavedEndDate = EndDate;

  // One group object is shared by the six readers through a raw pointer, so it has to be made
  // before them and released after them.
  ViewGroupRead = std::make_unique<TmavArcViewGroupRead>("", nullptr);
  TmavArcViewGroupRead* group = ViewGroupRead.get();
  PeriodicAnalogViewRead =
      std::make_unique<TmavArcPeriodicAnalogViewRead>(nullptr, group, TypePeriod, Period, 60, true);
  // The source keeps to the shared DataSettings by address, so a storage set there by GetIBStorage
  // reaches it without a new binding. The periodic sources are also given their reader; the others
  // get the settings alone.
  PeriodicAnalogDS = std::make_unique<TmavPeriodicAnalogDS>(&DataSettings, PeriodicAnalogViewRead.get());
  BindViewRead(PeriodicAnalogViewRead.get(), Page::PeriodicAnalog, PeriodicAnalogDS.get(), nullptr, nullptr);
  PeriodicCounterViewRead =
      std::make_unique<TmavArcPeriodicCounterViewRead>(nullptr, group, TypePeriod, Period, 60, true);
  PeriodicCounterDS = std::make_unique<TmavPeriodicCounterDS>(&DataSettings, PeriodicCounterViewRead.get());
  BindViewRead(PeriodicCounterViewRead.get(), Page::PeriodicCounter, PeriodicCounterDS.get(), nullptr, nullptr);
  EventViewRead = std::make_unique<TmavArcEventViewRead>(nullptr, group, 60, true);
  EventDS = std::make_unique<TmavNoPeriodicDS_New>(&DataSettings);
  EventASUTPDS = std::make_unique<TmavNoPeriodicDS_EventASUTP>(&DataSettings);
  // The event reader serves two tables, the events page and the signals page, each with a data
  // source of its own.
  BindViewRead(EventViewRead.get(), Page::Event, EventDS.get(), Tables[int(Page::EventsASUTP)], EventASUTPDS.get());
  NoPeriodicAnalogViewRead = std::make_unique<TmavArcNoPeriodicAnalogViewRead>(nullptr, group, 60, true);
  NoPeriodicAnalogDS = std::make_unique<TmavNoPeriodicDS_New>(&DataSettings);
  BindViewRead(NoPeriodicAnalogViewRead.get(), Page::NoPeriodicAnalog, NoPeriodicAnalogDS.get(), nullptr, nullptr);
  NoPeriodicCounterViewRead = std::make_unique<TmavArcNoPeriodicCounterViewRead>(nullptr, group, 60, true);
  NoPeriodicCounterDS = std::make_unique<TmavNoPeriodicDS_New>(&DataSettings);
  BindViewRead(NoPeriodicCounterViewRead.get(), Page::NoPeriodicCounter, NoPeriodicCounterDS.get(), nullptr, nullptr);
  LogBookOGViewRead = std::make_unique<TmavArcLogBookOGViewRead>(nullptr, group, false, 60, true);
  LogBookOGDS = std::make_unique<TmavLogBookOGDS_New>(&DataSettings);
  BindViewRead(LogBookOGViewRead.get(), Page::LogBookOG, LogBookOGDS.get(), nullptr, nullptr);

  // Columns of each table; the periodic tables get theirs at every full read.
  SetupTable(Tables[int(Page::PeriodicAnalog)], kPeriodicColumns, true);
  SetupTable(Tables[int(Page::PeriodicCounter)], kPeriodicColumns, true);
  SetupTable(Tables[int(Page::Event)], kEventColumns, false);
  SetupTable(Tables[int(Page::EventsASUTP)], kSignalColumns, false);
  SetupTable(Tables[int(Page::NoPeriodicAnalog)], kNoPeriodicColumns, false);
  SetupTable(Tables[int(Page::NoPeriodicCounter)], kNoPeriodicColumns, false);
  SetupTable(Tables[int(Page::LogBookOG)], kLogBookColumns, false);
  // Has to follow SetupTable, which gives every table the format without milliseconds.
  Tables[int(Page::EventsASUTP)]->setDateTimeFormat(kSignalsDateTimeFormat);
  setRestoreColumnsPosNSize(true);

  // The graphics hold raw pointers to the plot and five readers, hence the destructor resets them
  // before the readers. The log book is not passed to them.
  Graphics = std::make_unique<TmavArcViewGraphics>(mavQwtPlot1);
  Graphics->PeriodicAnalogViewRead = PeriodicAnalogViewRead.get();
  Graphics->PeriodicCounterViewRead = PeriodicCounterViewRead.get();
  Graphics->EventViewRead = EventViewRead.get();
  Graphics->NoPeriodicAnalogViewRead = NoPeriodicAnalogViewRead.get();
  Graphics->NoPeriodicCounterViewRead = NoPeriodicCounterViewRead.get();
  Graphics->OnShowGraphicsTab = [this](bool show) { ShowPage(Page::Graphic, show); };
}

// Ties a reader to its table and source and routes its callbacks to the form. The second table and
// its source are null except for events. Reader, table and source are stored as raw pointers, so
// the destructor has to undo the ties in order.
void TmavArcView::BindViewRead(TmavArcViewRead* object, TmavArcViewPage page, mav::DVclDataSource* source,
                               TmavTableView* table2, mav::DVclDataSource* source2) {
  TmavTableView* table = Tables[int(page)];
  object->TableView = table;
  object->TableView2 = table2;
  // Leads from a table back to its reader. It is an untyped pointer, so whoever reads the property
  // must cast it to TmavArcViewRead and not use it after the reader is gone. The second table does
  // not get it.
  table->setProperty("mavViewRead", QVariant::fromValue(static_cast<void*>(object)));
  table->setDataSource(source);
  if (table2) table2->setDataSource(source2);
  object->OnUpdate = [this](TmavArcViewRead* sender) { OnViewReadUpdate(sender); };
  if (page == Page::PeriodicAnalog)
    object->OnReload = [this](TmavArcViewRead*) { BuildPeriodicAnalogColumns(); };
  else if (page == Page::PeriodicCounter)
    object->OnReload = [this](TmavArcViewRead*) { BuildPeriodicCounterColumns(); };
}

// Needs BindViewRead to have run for the table, as the columns are added to the source that the
// table already holds.
void TmavArcView::SetupTable(TmavTableView* table, const Columns& columns, bool periodic) {
  table->setFrozenEnabled(true);
  table->setShowExportButton(false);
  table->setSeparateNumericDigits(true);
  table->setDateTimeFormat(kTableDateTimeFormat);
  if (periodic) {
    table->setAutoResizeColumnsToContents(false);
    table->setStretchLastSection(false);
  }
  mav::DVclDataSource* source = table->getDataSource();
  source->beginUpdate();
  // Starting from zero columns makes a repeated call replace the set instead of adding to it.
  source->setColumnCount(0);
  for (const auto& [caption, hidden] : columns) source->addColumn(caption);
  source->endUpdate();
  // Hiding waits until endUpdate, when the source has its new columns and the numbers refer to
  // them.
  for (size_t i = 0; i < columns.size(); ++i) table->setColumnHidden(static_cast<int>(i), columns[i].second);
  // Column 0 is the time in all these lists, so the rows run from the oldest to the newest.
  table->sortByColumn(0, Qt::AscendingOrder);
}

// ---------------------------------------------------------------------------------------------
// Storage

TmavArcIBStorage* TmavArcView::GetIBStorage() const {
  // The hook is asked on every call and the answer is copied into DataSettings, so the data
  // sources follow a change of storage. With no hook the result is null, and callers have to check
  // it.
  TmavArcIBStorage* storage = StorageHook ? StorageHook() : nullptr;
  DataSettings.Storage = storage;
  return storage;
}

// Takes the storage away from the settings, the readers and the group. The next GetIBStorage asks
// the hook again and would put its answer back, so the hook must have stopped returning the old
// storage by then.
void TmavArcView::DropStorage() {
  DataSettings.Storage = nullptr;
  for (TmavArcViewRead* object : Readers()) {
    object->setIsActive(false);
    object->Clear();
    object->setStorage(nullptr);
  }
  ViewGroupRead->setStorage(nullptr);
}

std::string TmavArcView::GetAliasName() const {
  TmavArcIBStorage* storage = GetIBStorage();
  return storage ? storage->getAliasName() : std::string();
}

void TmavArcView::SetAliasName(const std::string& value) {
  TmavArcIBStorage* storage = GetIBStorage();
  if (!storage) return;
  storage->setAliasName(value);
  // An empty alias disconnects, any other one connects. Without a storage the value is dropped and
  // not kept for later.
  storage->setConnected(!value.empty());
}

// Reloads the groups on demand: just when they are marked Modified and the storage is connected.
// Otherwise the caller gets the group object with what it holds now.
TmavArcViewGroupRead* TmavArcView::GetViewGroupRead() const {
  TmavArcIBStorage* storage = GetIBStorage();
  ViewGroupRead->setStorage(storage);
  if (ViewGroupRead->Modified && storage && storage->getConnected()) ViewGroupRead->Reload();
  return ViewGroupRead.get();
}

// The form keeps ownership; the pointers are good until the destructor resets the readers.
std::vector<TmavArcViewRead*> TmavArcView::Readers() const {
  return {PeriodicAnalogViewRead.get(),   PeriodicCounterViewRead.get(),   EventViewRead.get(),
          NoPeriodicAnalogViewRead.get(), NoPeriodicCounterViewRead.get(), LogBookOGViewRead.get()};
}

// ---------------------------------------------------------------------------------------------
// Caption

std::string TmavArcView::GetCaption() {
  // Besides returning the text, the call writes it to the window title.
  TmavArcIBStorage* storage = GetIBStorage();
  std::string caption;
  const bool connected = storage && storage->getConnected();
  // A missing storage takes this branch too, and as connected is then false it ends in the text
  // about no connection. A reserve storage is named in the other branch whether it is connected or
  // not.
  if (!storage || storage->getIsConnectToMainStorage()) {
    if (connected) {
      const std::string& path = storage->getDatabaseNamePath();
      caption = "Хранилище: \"" + (path.empty() ? storage->getAliasName() : path) + "\"";
    } else {
      caption = "<Соединение не установлено>";
    }
  } else {
    const std::string& path = storage->getDatabaseNamePath();
    const std::string& computer = storage->getComputerName();
    // The alias stands in for an empty path, and the computer is put in front when known: computer
    // "srv" and path "/arc/a" give "srv:/arc/a".
    std::string where = path.empty() ? storage->getAliasName() : computer.empty() ? path : computer + ":" + path;
    caption = "Резервное хранилище: \"" + where + "\"";
  }
  if (connected) {
    // Several groups are joined in the name by " || ", which selects the plural word.
    caption += NameViewGroup.find(" || ") != std::string::npos ? " - [Группы " : " - [Группа ";
    caption += "\"" + NameViewGroup + "\"";
    if (Period > 0) caption += " с периодом " + mavArcGetStrPeriod(TypePeriod, Period);
    caption += " c ";
    caption += FormatDelphi("dd.mm.yy hh:mm:ss", DateTimeToShiftDateTime(BeginDateViewRead, tpNone, true));
    caption += " по ";
    caption += FormatDelphi("dd.mm.yy hh:mm:ss", DateTimeToShiftDateTime(EndDateViewRead, tpNone, true));
    caption += "]";
  }
  setWindowTitle(QString::fromStdString(caption));
  return caption;
}

// ---------------------------------------------------------------------------------------------
// Pages

int TmavArcView::PageIndex(TmavArcViewPage page) const {
  // A hidden tab still has an index in the tab widget, but it is reported as -1 here, so callers
  // treat hidden pages as absent.
  const int index = pcArcView->indexOf(Pages[int(page)]);
  return index >= 0 && pcArcView->isTabVisible(index) ? index : -1;
}

TmavArcEnumPageViewData TmavArcView::PageTag(TmavArcViewPage page) const { return PageTags[int(page)]; }

// Page::Graphic has no table, since CreatePages puts a plot there.
TmavTableView* TmavArcView::getTable(TmavArcViewPage page) const { return Tables[int(page)]; }

// Hiding the current tab makes Qt select another one and emit currentChanged. InPageSelect keeps
// PageChanged from taking that for a choice of the user, and CurrentPage is then read afresh. The
// old flag value is restored so that nested calls stay guarded.
void TmavArcView::ShowPage(TmavArcViewPage page, bool show) {
  const int index = pcArcView->indexOf(Pages[int(page)]);
  if (index < 0 || pcArcView->isTabVisible(index) == show) return;
  const bool guard = InPageSelect;
  InPageSelect = true;
  pcArcView->setTabVisible(index, show);
  InPageSelect = guard;
  CurrentPage = pcArcView->currentWidget();
}

TmavArcViewPage TmavArcView::PageOfWidget(QWidget* widget) const {
  for (int i = 0; i < TmavArcViewPageCount; ++i)
    if (Pages[i] == widget) return static_cast<Page>(i);
  // A widget that is not one of the pages, null included, counts as the first page.
  return Page::PeriodicAnalog;
}

// Switches the page from code: the guard makes PageChanged skip OnPageChanging, so nobody can
// refuse this change.
void TmavArcView::ActivatePage(TmavArcViewPage page) {
  const bool guard = InPageSelect;
  InPageSelect = true;
  pcArcView->setCurrentWidget(Pages[int(page)]);
  InPageSelect = guard;
  CurrentPage = pcArcView->currentWidget();
}

// Brings the page shown into line with ActivePageViewData. When the wanted page is hidden or the
// kind is out of range, the first visible tab is taken and ActivePageViewData is changed to match
// it.
void TmavArcView::SelectActivePage() {
  const int kind = ActivePageViewData;
  // The last page value is left out because the signals page is not a kind of its own; it is
  // reached through the events kind.
  if (kind >= 0 && kind < TmavArcViewPageCount - 1) {
    Page target = static_cast<Page>(kind);
    if (target == Page::Event && PageIndex(Page::EventsASUTP) >= 0) {
      // The events page stays when it was the page shown, unless the dictionaries just came.
      const bool keepEvents = CurrentPage == Pages[int(Page::Event)] && !PreferSignals && PageIndex(Page::Event) >= 0;
      if (!keepEvents) target = Page::EventsASUTP;
    }
    PreferSignals = false;
    if (PageIndex(target) >= 0) {
      ActivatePage(target);
      return;
    }
  }
  // The preference holds for one selection, so it is cleared on this way out as well.
  PreferSignals = false;
  for (int index = 0; index < pcArcView->count(); ++index) {
    if (!pcArcView->isTabVisible(index)) continue;
    const Page page = PageOfWidget(pcArcView->widget(index));
    ActivatePage(page);
    // The signals page is reported as events, the kind that leads back to it.
    ActivePageViewData =
        page == Page::EventsASUTP ? Mavarc_tlb::pvdEvents : static_cast<TmavArcEnumPageViewData>(int(page));
    return;
  }
}

void TmavArcView::setActivePageViewData(TmavArcEnumPageViewData value) {
  // During a page change the form has set the kind of the page shown.
  if (InPageChanging) return;
  if (value == ActivePageViewData) return;
  // Stored before the page is looked up, so a kind whose page is hidden now can still be honoured
  // by a later SelectActivePage.
  ActivePageViewData = value;
  if (value < 0 || value >= TmavArcViewPageCount - 1) return;
  Page target = static_cast<Page>(static_cast<int>(value));
  if (target == Page::Event && PageIndex(Page::EventsASUTP) >= 0) target = Page::EventsASUTP;
  if (PageIndex(target) >= 0) ActivatePage(target);
}

// Qt reports the change after the tab has switched, while CurrentPage still holds the page left.
// That lets a handler refuse through allow, and the form then goes back to CurrentPage.
void TmavArcView::PageChanged(int index) {
  if (InPageSelect || InPageChanging) {
    if (InPageSelect) CurrentPage = pcArcView->currentWidget();
    return;
  }
  QWidget* widget = pcArcView->widget(index);
  if (!widget || widget == CurrentPage) return;
  const Page page = PageOfWidget(widget);
  bool allow = true;
  InPageChanging = true;
  {
    // Clears the flag even if the handler throws; left set, it would make the form ignore later
    // page changes.
    ScopeExit done([this] { InPageChanging = false; });
    if (OnPageChanging) OnPageChanging(PageTags[int(page)], allow);
  }
  if (!allow) {
    if (CurrentPage) ActivatePage(PageOfWidget(CurrentPage));
    return;
  }
  CurrentPage = widget;
  ActivePageViewData =
      page == Page::EventsASUTP ? Mavarc_tlb::pvdEvents : static_cast<TmavArcEnumPageViewData>(int(page));
}

// ---------------------------------------------------------------------------------------------
// Plot

void TmavArcView::SetShowOnOnePlot(TmavArcEnumTypeArc kind, bool show) {
  const int group = LineGroupOfTypeArc(kind);
  // A negative group means that this kind of archive has no group of lines on the plot, and the
  // call does nothing.
  if (group >= 0) mavQwtPlot1->SetGroupAtOnePlot(group, show);
}

// The flags are copied on each call, so a change to the form's own flags reaches the plot with the
// next update.
void TmavArcView::UpdateGraphics(TmavArcEnumTypeArc kind) {
  Graphics->IsActive = IsActive;
  Graphics->IsShowGraphics = IsShowGraphics;
  Graphics->IsShowEvents = IsShowEvents;
  Graphics->IsShowPeriodicAnalogs = IsShowPeriodicAnalogs;
  Graphics->IsShowPeriodicCounters = IsShowPeriodicCounters;
  Graphics->IsShowNoPeriodicAnalogs = IsShowNoPeriodicAnalogs;
  Graphics->IsShowNoPeriodicCounters = IsShowNoPeriodicCounters;
  Graphics->UpdateGraphics(kind);
}

// ---------------------------------------------------------------------------------------------
// Events

bool TmavArcView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowActivate:
      if (OnActivate) OnActivate();
      break;
    case QEvent::WindowDeactivate:
      if (OnDeactivate) OnDeactivate();
      break;
    case QEvent::Show:
      // Show comes again each time the form is shown after being hidden, but OnCreate is raised
      // once. The flag is set before the call, so a show caused by the handler does not raise it
      // again.
      if (!Created) {
        Created = true;
        if (OnCreate) OnCreate();
      }
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

bool TmavArcView::eventFilter(QObject* watched, QEvent* e) {
  // Only where the key starts (the focus widget), not again as it travels to the parents.
  if (e->type() == QEvent::KeyPress && !InKeyResend && watched == QApplication::focusWidget()) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (KeyPress(watched, key)) return true;
  }
  return QWidget::eventFilter(watched, e);
}

// Offers a typed character to OnKeyPress, which may change it in place. True means the original
// key is used up, either dropped or replaced; false lets it go on as usual.
bool TmavArcView::KeyPress(QObject* target, QKeyEvent* e) {
  // Keys without a single character of text, such as arrows, are not offered.
  if (!OnKeyPress || InKeyResend || e->text().size() != 1) return false;
  const int byte = mav::cp1251::FromUnicode(e->text().at(0).unicode());
  if (byte < 0) return false;
  // The byte is passed as a signed char would be: code 192 arrives at the handler as -64. Masking
  // with 0xFF afterwards turns -64 back into 192 for the comparison.
  int16_t key = static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>(byte)));
  OnKeyPress(key);
  const uint8_t left = static_cast<uint8_t>(key & 0xFF);
  if (left == 0) return true;
  if (left == byte) return false;
  // Another key: the target gets that one instead.
  const QString text(QChar(static_cast<char16_t>(mav::cp1251::ToUnicode(left))));
  QKeyEvent other(QEvent::KeyPress, 0, e->modifiers(), text, e->isAutoRepeat(), e->count());
  // The replacement passes through eventFilter again on its way to the target; the flag stops it
  // from being offered to OnKeyPress a second time.
  InKeyResend = true;
  ScopeExit done([this] { InKeyResend = false; });
  QCoreApplication::sendEvent(target, &other);
  return true;
}

void TmavArcView::keyPressEvent(QKeyEvent* e) {
  // Keys of a focused child were raised by the filter on their way.
  const QWidget* focus = QApplication::focusWidget();
  // True when the form has the focus itself or no widget inside it has. A key that a child left
  // unhandled arrives here too, after the filter has already offered it.
  const bool own = !focus || focus == this || !isAncestorOf(focus);
  if (own && KeyPress(this, e)) return;
  // Arrow keys stay with the form.
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      // Accepting the event keeps the arrow from travelling on to the parent of the form.
      e->accept();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void TmavArcView::mouseReleaseEvent(QMouseEvent* e) {
  // In a double click Qt sends a release before and after the double-click event, so OnClick is
  // raised on both sides of OnDblClick.
  if (OnClick) OnClick();
  QWidget::mouseReleaseEvent(e);
}

void TmavArcView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (OnDblClick) OnDblClick();
  QWidget::mouseDoubleClickEvent(e);
}

void TmavArcView::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  // Raised after the base class has handled the paint event, and on every repaint.
  if (OnPaint) OnPaint();
}

void TmavArcView::enterEvent(QEnterEvent* e) {
  if (OnMouseEnter) OnMouseEnter();
  QWidget::enterEvent(e);
}

void TmavArcView::leaveEvent(QEvent* e) {
  if (OnMouseLeave) OnMouseLeave();
  QWidget::leaveEvent(e);
}

}  // namespace mavArc
