#include "view_form.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPageLayout>
#include <QPrinter>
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
#include "platform/notifier.h"
#include "platform/registry.h"
#include "plot_series.h"
#include "qwt_plot.h"
#include "storage/ib_storage.h"
#include "widgets/table_view.h"

namespace mavArc {

using mav::TDateTime;
using mav::TmavTableView;

namespace {

using Page = TmavArcViewPage;

constexpr const char* kPageCaptions[TmavArcViewPageCount] = {
    "Аналоги", "Счётчики", "Дискреты", "Аналоги по изменению", "Счётчики по изменению", "Оперативный журнал",
    "Графики", "Сигналы"};
constexpr const char* kPageNames[TmavArcViewPageCount] = {"tsPeriodicAnalog",   "tsPeriodicCounter",   "tsEvent",
                                                          "tsNoPeriodicAnalog", "tsNoPeriodicCounter", "tsLogBookOG",
                                                          "tsGraphic",          "tsEvents_ASUTP"};
constexpr const char* kTableNames[TmavArcViewPageCount] = {"tableAnalogs",   "tableCounters",      "tableDiscrets",
                                                           "tableAnalogsNP", "tableCountersNP",    "tableLogBook",
                                                           nullptr,          "tableDiscrets_ASUTP"};
constexpr char kEventsCaptionDiagnostics[] = "Диагностика";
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
const Columns kPeriodicColumns = {{"Дата/Время", false}};

// The wait cursor for the life of the guard.
class WaitCursor {
 public:
  WaitCursor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      QGuiApplication::setOverrideCursor(Qt::WaitCursor), Set = true;
  }
  ~WaitCursor() {
    if (Set) QGuiApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool Set = false;
};

// Runs an action when the scope ends, also on an error.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : Action(std::move(f)) {}
  ~ScopeExit() { Action(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F Action;
};

std::string Printf(const char* format, const std::string& a, const std::string& b) {
  const int size = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) std::snprintf(out.data(), out.size() + 1, format, a.c_str(), b.c_str());
  return out;
}

std::string FormatDelphi(const char* format, TDateTime value) {
  return QLocale::c().toString(mav::ToQDateTime(value), mavArcDelphiToQtDateTimeFormat(format)).toStdString();
}

// A part of a file name: separators, "..", characters no file system takes and control
// characters become "_".
std::string SafeFileNamePart(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
      out += '_';
      ++i;
    } else if (c < 0x20 || c == 0x7f ||
               std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TDateTime ToStorageTime(TDateTime local) { return ShiftDateTimeToDateTime(local, tpNone, true); }

}  // namespace

QString mavArcDelphiToQtDateTimeFormat(const std::string& format) {
  const QString in = QString::fromStdString(format);
  QString out;
  bool afterHour = false;
  for (qsizetype i = 0; i < in.size();) {
    const QChar c = in[i];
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
        out += run >= 3 ? QStringLiteral("yyyy") : QStringLiteral("yy");
        break;
      case u'd':
        out += run >= 2 ? QStringLiteral("dd") : QStringLiteral("d");
        break;
      case u'h':
        out += run >= 2 ? QStringLiteral("hh") : QStringLiteral("h");
        break;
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
        const bool minutes = afterHour || (next < in.size() && in[next].toLower() == u's');
        if (minutes)
          out += run >= 2 ? QStringLiteral("mm") : QStringLiteral("m");
        else
          out += run >= 2 ? QStringLiteral("MM") : QStringLiteral("M");
        break;
      }
      default:
        if (c.isLetter())
          out += u'\'' + in.mid(i, run) + u'\'';
        else
          out += in.mid(i, run);
    }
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
  CreatePages();
  InitViewReads();
  // Keys pressed in the pages reach OnKeyPress first.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

TmavArcView::~TmavArcView() {
  if (OnDestroy) {
    try {
      OnDestroy();
    } catch (...) {
    }
  }
  if (RecorderTimer) RecorderTimer->stop();
  Graphics->ClearGraphics();
  if (SaveStateToRegistry) {
    try {
      SaveState();
    } catch (...) {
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
  delete pcArcView;
  pcArcView = nullptr;
  ViewGroupRead.reset();
}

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
    PageTags[i] = static_cast<TmavArcEnumPageViewData>(i == 7 ? 2 : i);
    pcArcView->addTab(page, QString::fromUtf8(kPageCaptions[i]));
  }
  pcArcView->setTabVisible(7, false);
  pcArcView->setCurrentIndex(0);
  CurrentPage = Pages[0];
  connect(pcArcView, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
}

void TmavArcView::InitViewReads() {
  RecorderTimer = new QTimer(this);
  RecorderTimer->setSingleShot(true);
  connect(RecorderTimer, &QTimer::timeout, this, [this] {
    if (!RecorderMode) return;
    // Nothing may leave a timer slot: a failed tick is told and the next one comes.
    try {
      RecorderTick(false);
    } catch (const std::exception& e) {
      ReportError(e.what());
      if (RecorderMode) RecorderTimer->start(RecorderPeriod);
    }
  });
  const TDateTime today = mav::DateOf(mav::Now());
  BeginDate = today;
  EndDate = today + mav::EncodeTime(23, 59, 59, 999);
  int year, month, day;
  mav::DecodeDate(today, year, month, day);
  LastYear = static_cast<int16_t>(year);
  BeginDateViewRead = BeginDate;
  EndDateViewRead = EndDate;
  SavedBeginDate = BeginDate;
  SavedEndDate = EndDate;

  ViewGroupRead = std::make_unique<TmavArcViewGroupRead>("", nullptr);
  TmavArcViewGroupRead* group = ViewGroupRead.get();
  PeriodicAnalogViewRead =
      std::make_unique<TmavArcPeriodicAnalogViewRead>(nullptr, group, TypePeriod, Period, 60, true);
  PeriodicAnalogDS = std::make_unique<TmavPeriodicAnalogDS>(&DataSettings, PeriodicAnalogViewRead.get());
  BindViewRead(PeriodicAnalogViewRead.get(), Page::PeriodicAnalog, PeriodicAnalogDS.get(), nullptr, nullptr);
  PeriodicCounterViewRead =
      std::make_unique<TmavArcPeriodicCounterViewRead>(nullptr, group, TypePeriod, Period, 60, true);
  PeriodicCounterDS = std::make_unique<TmavPeriodicCounterDS>(&DataSettings, PeriodicCounterViewRead.get());
  BindViewRead(PeriodicCounterViewRead.get(), Page::PeriodicCounter, PeriodicCounterDS.get(), nullptr, nullptr);
  EventViewRead = std::make_unique<TmavArcEventViewRead>(nullptr, group, 60, true);
  EventDS = std::make_unique<TmavNoPeriodicDS_New>(&DataSettings);
  EventASUTPDS = std::make_unique<TmavNoPeriodicDS_EventASUTP>(&DataSettings);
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
  Tables[int(Page::EventsASUTP)]->setDateTimeFormat(kSignalsDateTimeFormat);
  setRestoreColumnsPosNSize(true);

  Graphics = std::make_unique<TmavArcViewGraphics>(mavQwtPlot1);
  Graphics->PeriodicAnalogViewRead = PeriodicAnalogViewRead.get();
  Graphics->PeriodicCounterViewRead = PeriodicCounterViewRead.get();
  Graphics->EventViewRead = EventViewRead.get();
  Graphics->NoPeriodicAnalogViewRead = NoPeriodicAnalogViewRead.get();
  Graphics->NoPeriodicCounterViewRead = NoPeriodicCounterViewRead.get();
  Graphics->OnShowGraphicsTab = [this](bool show) { ShowPage(Page::Graphic, show); };
}

void TmavArcView::BindViewRead(TmavArcViewRead* object, TmavArcViewPage page, mav::DVclDataSource* source,
                               TmavTableView* table2, mav::DVclDataSource* source2) {
  TmavTableView* table = Tables[int(page)];
  object->TableView = table;
  object->TableView2 = table2;
  table->setProperty("mavViewRead", QVariant::fromValue(static_cast<void*>(object)));
  table->setDataSource(source);
  if (table2) table2->setDataSource(source2);
  object->OnUpdate = [this](TmavArcViewRead* sender) { OnViewReadUpdate(sender); };
  if (page == Page::PeriodicAnalog)
    object->OnReload = [this](TmavArcViewRead*) { BuildPeriodicAnalogColumns(); };
  else if (page == Page::PeriodicCounter)
    object->OnReload = [this](TmavArcViewRead*) { BuildPeriodicCounterColumns(); };
}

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
  source->setColumnCount(0);
  for (const auto& [caption, hidden] : columns) source->addColumn(caption);
  source->endUpdate();
  for (size_t i = 0; i < columns.size(); ++i) table->setColumnHidden(static_cast<int>(i), columns[i].second);
  table->sortByColumn(0, Qt::AscendingOrder);
}

// ---------------------------------------------------------------------------------------------
// Storage

TmavArcIBStorage* TmavArcView::GetIBStorage() const {
  TmavArcIBStorage* storage = StorageHook ? StorageHook() : nullptr;
  DataSettings.Storage = storage;
  return storage;
}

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
  storage->setConnected(!value.empty());
}

TmavArcViewGroupRead* TmavArcView::GetViewGroupRead() const {
  TmavArcIBStorage* storage = GetIBStorage();
  ViewGroupRead->setStorage(storage);
  if (ViewGroupRead->Modified && storage && storage->getConnected()) ViewGroupRead->Reload();
  return ViewGroupRead.get();
}

std::vector<TmavArcViewRead*> TmavArcView::Readers() const {
  return {PeriodicAnalogViewRead.get(),   PeriodicCounterViewRead.get(),   EventViewRead.get(),
          NoPeriodicAnalogViewRead.get(), NoPeriodicCounterViewRead.get(), LogBookOGViewRead.get()};
}

// ---------------------------------------------------------------------------------------------
// Reload

void TmavArcView::EndUpdate() {
  IsUpdating = false;
  Reload(true);
}

void TmavArcView::Reload(bool refresh) {
  WaitCursor wait;
  TmavArcIBStorage* storage = GetIBStorage();
  if (storage) {
    storage->checkForXmlModifications();
    if (!storage->getIsConnectToMainStorage() && !storage->getConnected() && IsActive) storage->setConnected(true);
  }
  IsRefresh = refresh;
  Graphics->IsRefresh = refresh;
  Graphics->IsUpdateGraphics = refresh;
  IsReloading = true;
  ScopeExit marks([this] {
    IsReloading = false;
    IsRefresh = false;
    Graphics->IsRefresh = false;
  });
  TmavArcViewGroupRead* group = GetViewGroupRead();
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

  UpdateGraphics(taNone);
  ShowPage(Page::Graphic, IsShowGraphics);
  SelectActivePage();
  // A new read fits the columns to what they show; a refresh keeps what the user made of them.
  if (!refresh) FitColumns();
}

void TmavArcView::FitColumns() {
  for (TmavTableView* table : Tables) {
    if (!table || !table->getDataSource() || table->getDataSource()->recordCount() == 0) continue;
    for (int column = 0; column < table->columnsCount(); ++column)
      if (!table->columnIsHidden(column)) table->resizeColumnToContents(column);
  }
}

void TmavArcView::ApplyPeriodicKind(TmavArcViewRead* object, TmavArcViewPage page, bool show) {
  auto* periodic = static_cast<TmavArcPeriodicViewRead*>(object);
  mav::DVclDataSource* source = Tables[int(page)]->getDataSource();
  if (show && IsRefresh && source) source->savePosition();
  object->Clear();
  object->setIsActive(false);
  if (show) {
    object->setStorage(GetIBStorage());
    periodic->setTypePeriod(TypePeriod);
    periodic->setPeriod(Period);
    periodic->setCustomPeriod(CustomTypePeriod, CustomPeriod);
    ApplyInterval(object);
    object->setIsActive(IsActive);
    if (IsRefresh && source)
      source->restorePosition();
    else
      ScrollToNewest(Tables[int(page)]);
  } else if (source) {
    source->clear();
  }
  ShowPage(page, show);
  if (!IsReloading) SelectActivePage();
}

void TmavArcView::ApplyNoPeriodicKind(TmavArcViewRead* object, TmavArcViewPage page, bool show) {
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
    level = storage ? storage->ExternDictsIsLoaded() : 0;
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
    if (show) DictionaryLevel = storage ? level : 0;
    ShowPage(Page::EventsASUTP, show && storage && level != 0);
  }
  if (!IsReloading) SelectActivePage();
}

void TmavArcView::ScrollToNewest(TmavTableView* table) {
  if (table->sortOrder() == Qt::DescendingOrder)
    table->treeView()->scrollToTop();
  else
    table->treeView()->scrollToBottom();
}

void TmavArcView::ApplyDictionaryColumns(TmavTableView* table, int level) {
  const bool dicts = level != 0;
  if (table == Tables[int(Page::Event)]) {
    for (int column : {1, 3, 4}) table->setColumnHidden(column, true);
    table->setColumnHidden(5, dicts);
    table->setColumnHidden(7, dicts);
    table->setColumnHidden(6, !dicts);
    table->setColumnHidden(8, !dicts);
    // The signals page stands before the events page while the dictionaries are loaded.
    QTabBar* bar = pcArcView->tabBar();
    const int from = pcArcView->indexOf(Pages[int(Page::EventsASUTP)]);
    const int to = dicts ? 2 : TmavArcViewPageCount - 1;
    if (from != to) {
      const bool guard = InPageSelect;
      InPageSelect = true;
      bar->moveTab(from, to);
      InPageSelect = guard;
    }
    ShowPage(Page::EventsASUTP, dicts && IsShowEvents);
    const int events = pcArcView->indexOf(Pages[int(Page::Event)]);
    PageTags[int(Page::Event)] = dicts ? Mavarc_tlb::pvdNoPeriodicAnalogs : Mavarc_tlb::pvdEvents;
    pcArcView->setTabText(events, QString::fromUtf8(dicts ? kEventsCaptionDiagnostics : kPageCaptions[2]));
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

void TmavArcView::ApplyInterval(TmavArcViewRead* object) {
  TDateTime begin = 0;
  TDateTime end = 0;
  TmavArcIBStorage* storage = object->getStorage();
  const bool reserve = storage && !storage->getIsConnectToMainStorage();
  if (reserve || TypeQueryDateTime == Mavarc_tlb::tqdRangeTime) {
    begin = ToStorageTime(BeginDate);
    end = ToStorageTime(EndDate);
  } else if (TypeQueryDateTime == Mavarc_tlb::tqdLastTime) {
    const TDateTime now = mav::Now();
    end = ToStorageTime(now);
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
    begin = LastTypeTime == tpNone ? 0 : ToStorageTime(from);
  } else if (TypeQueryDateTime == Mavarc_tlb::tqdLastMonth) {
    TDateTime first = 0;
    if (mav::TryEncodeDate(LastYear, LastMonth, 1, first)) {
      const TDateTime last = mav::EncodeDate(LastYear, LastMonth, mav::DaysInMonth(LastYear, LastMonth)) +
                             mav::EncodeTime(23, 59, 59, 999);
      begin = ToStorageTime(first);
      end = ToStorageTime(last);
    }
  }
  BeginDateViewRead = begin;
  EndDateViewRead = end;
  object->ReadBetweenDateTime(begin, end);
}

void TmavArcView::OnViewReadUpdate(TmavArcViewRead* sender) {
  if (IsReloading || !sender->getIsActive()) return;
  const TmavArcEnumTypeArc kind = sender->getEnumTypeArc();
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
  const bool units = kind == taPeriodicAnalog && storage && storage->ExternDictsIsLoaded() != 0;
  TmavArcViewGroupRead* group = object->getViewGroup();
  TmavArcListViewRefParRead* refs = group ? group->getListRefParRead() : nullptr;
  source->beginUpdate();
  ScopeExit end([source] { source->endUpdate(); });
  source->setColumnCount(1);
  for (int i = 0; refs && i < refs->getCount(); ++i) {
    TmavArcViewRefParRead* ref = refs->Get(i);
    if (ref->getIndexPeriodicData(kind) == -1) continue;
    const TmavArcPar* par = ref->getPar();
    std::string caption = par ? par->Name : std::string();
    if (units && par) {
      std::string unit = storage->GetAnalogUnits_FromExternDictionary(par);
      caption = Printf("%s  (%s)", caption, unit.empty() ? " " : unit);
    }
    if (codePar) caption = Printf("%s [%s]", caption, par ? par->Code : std::string());
    source->addColumn(caption);
  }
}

// ---------------------------------------------------------------------------------------------
// Caption

std::string TmavArcView::GetCaption() {
  TmavArcIBStorage* storage = GetIBStorage();
  std::string caption;
  const bool connected = storage && storage->getConnected();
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
    std::string where = path.empty() ? storage->getAliasName() : computer.empty() ? path : computer + ":" + path;
    caption = "Резервное хранилище: \"" + where + "\"";
  }
  if (connected) {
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
// Settings

void TmavArcView::setBeginDate(TDateTime value) {
  BeginDateViewRead = ToStorageTime(value);
  if (value == BeginDate) return;
  BeginDate = value;
  if (TmavArcIBStorage* storage = GetIBStorage()) storage->setRsrvBeginDate(value);
}

void TmavArcView::setEndDate(TDateTime value) {
  EndDateViewRead = ToStorageTime(value);
  if (value == EndDate) return;
  EndDate = value;
  if (TmavArcIBStorage* storage = GetIBStorage()) storage->setRsrvEndDate(value);
}

namespace {

std::string DateStr(TDateTime value) {
  return QLocale::c().toString(mav::ToQDateTime(value), QString::fromLatin1(mavArcViewDateStrFormat)).toStdString();
}

TDateTime ParseDateStr(const std::string& text) {
  const QString value = QString::fromStdString(text).trimmed();
  for (const char* format : {"d.M.yyyy H:m:s", "d.M.yyyy H:m", "d.M.yyyy", "d.M.yy H:m:s", "d.M.yy H:m", "d.M.yy"}) {
    QDateTime parsed = QLocale::c().toDateTime(value, QString::fromLatin1(format));
    if (!parsed.isValid()) {
      const QDate date = QLocale::c().toDate(value, QString::fromLatin1(format));
      if (date.isValid()) parsed = QDateTime(date, QTime(0, 0));
    }
    if (parsed.isValid()) {
      // Two-digit years as the class library takes them (this century).
      if (QString::fromLatin1(format).contains(QStringLiteral("yy")) &&
          !QString::fromLatin1(format).contains(QStringLiteral("yyyy")) && parsed.date().year() < 1950)
        parsed = parsed.addYears(100);
      return mav::FromQDateTime(parsed);
    }
  }
  throw mav::Exception("'" + text + "' is not a valid date and time");
}

}  // namespace

TDateTime TmavArcView::GetBeginDate() const { return DateTimeToShiftDateTime(BeginDateViewRead, tpNone, true); }
TDateTime TmavArcView::GetEndDate() const { return DateTimeToShiftDateTime(EndDateViewRead, tpNone, true); }

std::string TmavArcView::getBeginDateStr() const { return DateStr(BeginDate); }
void TmavArcView::setBeginDateStr(const std::string& value) { setBeginDate(ParseDateStr(value)); }
std::string TmavArcView::getEndDateStr() const { return DateStr(EndDate); }
void TmavArcView::setEndDateStr(const std::string& value) { setEndDate(ParseDateStr(value)); }

void TmavArcView::setIsShiftDateTime(bool value) {
  if (value == IsShiftDateTime) return;
  IsShiftDateTime = value;
  if (IsActive) Reload(false);
}

void TmavArcView::setNumberSignPeriodicAnalog(int32_t value) {
  DataSettings.NumberSignPeriodicAnalog = value;
  Tables[int(Page::PeriodicAnalog)]->setDoublePrecision(value);
  FormatValuePeriodicAnalog = "%+." + std::to_string(value) + "f";
  PeriodicAnalogDS->refresh();
}

void TmavArcView::setNumberSignNoPeriodicAnalog(int32_t value) {
  NumberSignNoPeriodicAnalog = value;
  Tables[int(Page::NoPeriodicAnalog)]->setDoublePrecision(value);
  NoPeriodicAnalogDS->refresh();
}

void TmavArcView::setSortOrderColumnDateTime(TmavArcEnumSortOrder value) {
  for (TmavArcViewRead* object : Readers()) object->SortOrderColumnDateTime = static_cast<uint8_t>(value);
}

bool TmavArcView::getIsAutoUpdatePeriodicAnalogs() const { return PeriodicAnalogViewRead->IsAutoUpdate; }
void TmavArcView::setIsAutoUpdatePeriodicAnalogs(bool value) { PeriodicAnalogViewRead->IsAutoUpdate = value; }
bool TmavArcView::getIsAutoUpdatePeriodicCounters() const { return PeriodicCounterViewRead->IsAutoUpdate; }
void TmavArcView::setIsAutoUpdatePeriodicCounters(bool value) { PeriodicCounterViewRead->IsAutoUpdate = value; }
bool TmavArcView::getIsAutoUpdateEvents() const { return EventViewRead->IsAutoUpdate; }
void TmavArcView::setIsAutoUpdateEvents(bool value) { EventViewRead->IsAutoUpdate = value; }
bool TmavArcView::getIsAutoUpdateNoPeriodicAnalogs() const { return NoPeriodicAnalogViewRead->IsAutoUpdate; }
void TmavArcView::setIsAutoUpdateNoPeriodicAnalogs(bool value) { NoPeriodicAnalogViewRead->IsAutoUpdate = value; }
bool TmavArcView::getIsAutoUpdateNoPeriodicCounters() const { return NoPeriodicCounterViewRead->IsAutoUpdate; }
void TmavArcView::setIsAutoUpdateNoPeriodicCounters(bool value) { NoPeriodicCounterViewRead->IsAutoUpdate = value; }
bool TmavArcView::getIsAutoUpdateLogBookOG() const { return LogBookOGViewRead->IsAutoUpdate; }
void TmavArcView::setIsAutoUpdateLogBookOG(bool value) { LogBookOGViewRead->IsAutoUpdate = value; }

namespace {
void SetMinInterval(TmavArcViewRead& object, int32_t value) {
  if (object.getMinIntervalUpdate() != value) object.setMinIntervalUpdate(value);
}
}  // namespace

int32_t TmavArcView::getMinIntervalUpdatePeriodicAnalogs() const {
  return PeriodicAnalogViewRead->getMinIntervalUpdate();
}
void TmavArcView::setMinIntervalUpdatePeriodicAnalogs(int32_t value) { SetMinInterval(*PeriodicAnalogViewRead, value); }
int32_t TmavArcView::getMinIntervalUpdatePeriodicCounters() const {
  return PeriodicCounterViewRead->getMinIntervalUpdate();
}
void TmavArcView::setMinIntervalUpdatePeriodicCounters(int32_t value) {
  SetMinInterval(*PeriodicCounterViewRead, value);
}
int32_t TmavArcView::getMinIntervalUpdateEvents() const { return EventViewRead->getMinIntervalUpdate(); }
void TmavArcView::setMinIntervalUpdateEvents(int32_t value) { SetMinInterval(*EventViewRead, value); }
int32_t TmavArcView::getMinIntervalUpdateNoPeriodicAnalogs() const {
  return NoPeriodicAnalogViewRead->getMinIntervalUpdate();
}
void TmavArcView::setMinIntervalUpdateNoPeriodicAnalogs(int32_t value) {
  SetMinInterval(*NoPeriodicAnalogViewRead, value);
}
int32_t TmavArcView::getMinIntervalUpdateNoPeriodicCounters() const {
  return NoPeriodicCounterViewRead->getMinIntervalUpdate();
}
void TmavArcView::setMinIntervalUpdateNoPeriodicCounters(int32_t value) {
  SetMinInterval(*NoPeriodicCounterViewRead, value);
}
int32_t TmavArcView::getMinIntervalUpdateLogBookOG() const { return LogBookOGViewRead->getMinIntervalUpdate(); }
void TmavArcView::setMinIntervalUpdateLogBookOG(int32_t value) { SetMinInterval(*LogBookOGViewRead, value); }

void TmavArcView::setIsActive(bool value) {
  if (value == IsActive) return;
  IsActive = value;
  if (!IsUpdating) Reload(false);
}

void TmavArcView::setRecalculationValuePeriodicAnalog(TmavArcEnumRecalculationValue value) {
  if (value == DataSettings.RecalculationValuePeriodicAnalog) return;
  DataSettings.RecalculationValuePeriodicAnalog = value;
  mavQwtPlot1->ShowByIncrement(lgPeriodicAnalogs, value == grvIncrement);
  PeriodicAnalogDS->refresh();
}

void TmavArcView::setRecalculationValuePeriodicCounter(TmavArcEnumRecalculationValue value) {
  if (value == DataSettings.RecalculationValuePeriodicCounter) return;
  DataSettings.RecalculationValuePeriodicCounter = value;
  mavQwtPlot1->ShowByIncrement(lgPeriodicCounters, value == grvIncrement);
  PeriodicCounterDS->refresh();
}

bool TmavArcView::getIsHideTabs() const { return pcArcView->tabBar()->isHidden(); }
void TmavArcView::setIsHideTabs(bool value) { pcArcView->tabBar()->setHidden(value); }

bool TmavArcView::getIsSetViewGroupFilterOverObjectForLogBookOG() const {
  return LogBookOGViewRead->getIsSetViewGroupFilterOverObject();
}
void TmavArcView::setIsSetViewGroupFilterOverObjectForLogBookOG(bool value) {
  LogBookOGViewRead->setIsSetViewGroupFilterOverObject(value);
}

void TmavArcView::setIsSaveStateToRegistry(bool value) {
  if (value == SaveStateToRegistry) return;
  SaveStateToRegistry = value;
  if (value) RestoreState();
}

void TmavArcView::SaveState() {
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, mavArcViewRegistryKey, true);
  if (key) key->WriteString("Hint", toolTip().toStdString());
}

void TmavArcView::RestoreState() {
  try {
    auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, mavArcViewRegistryKey);
    if (key) setToolTip(QString::fromStdString(key->ReadString("Hint", toolTip().toStdString())));
  } catch (const std::exception&) {
    // A store that cannot be read leaves the state as it is.
  }
}

bool TmavArcView::getIsHidePeriodicAnalogNoDataRow() const { return PeriodicAnalogViewRead->getIsHideNoDataRow(); }
void TmavArcView::setIsHidePeriodicAnalogNoDataRow(bool value) { PeriodicAnalogViewRead->setIsHideNoDataRow(value); }
bool TmavArcView::getIsHidePeriodicCounterNoDataRow() const { return PeriodicCounterViewRead->getIsHideNoDataRow(); }
void TmavArcView::setIsHidePeriodicCounterNoDataRow(bool value) { PeriodicCounterViewRead->setIsHideNoDataRow(value); }

void TmavArcView::setIsShowLastRecordNoPeriodicAnalog(bool value) {
  if (value == IsShowLastRecordNoPeriodicAnalog) return;
  IsShowLastRecordNoPeriodicAnalog = value;
  NoPeriodicAnalogDS->refresh();
  UpdateGraphics(taNone);
}

void TmavArcView::setIsShowLastRecordNoPeriodicCounter(bool value) {
  if (value == IsShowLastRecordNoPeriodicCounter) return;
  IsShowLastRecordNoPeriodicCounter = value;
  NoPeriodicCounterDS->refresh();
  UpdateGraphics(taNone);
}

void TmavArcView::setIsShowLastRecordEvent(bool value) {
  if (value == IsShowLastRecordEvent) return;
  IsShowLastRecordEvent = value;
  EventDS->refresh();
  UpdateGraphics(taNone);
}

void TmavArcView::setIsPeriodicCounterNullUndef(bool value) {
  if (value == IsPeriodicCounterNullUndef) return;
  IsPeriodicCounterNullUndef = value;
  PeriodicCounterDS->refresh();
  mavQwtPlot1->ShowZeroAsUndef(value);
}

void TmavArcView::setShowCustomBgColors(bool value) {
  DataSettings.ShowCustomBgColors = value;
  for (TmavTableView* table : Tables)
    if (table && table->getDataSource()) table->getDataSource()->refresh();
}

bool TmavArcView::getRestoreColumnsPosNSize() const { return Tables[int(Page::Event)]->RestoreColumnsPosNSize(); }

void TmavArcView::setRestoreColumnsPosNSize(bool value) {
  for (Page page : {Page::Event, Page::EventsASUTP, Page::NoPeriodicAnalog, Page::NoPeriodicCounter, Page::LogBookOG})
    Tables[int(page)]->setRestoreColumnsPosNSize(value);
}

void TmavArcView::setBorderWidth(int32_t value) {
  BorderWidth = value;
  layout()->setContentsMargins(value, value, value, value);
}

TColor TmavArcView::getColor() const { return QColorToColor(palette().color(QPalette::Window).rgba()); }

void TmavArcView::setColor(TColor value) {
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor::fromRgba(ColorToQColor(value)));
  setPalette(p);
  setAutoFillBackground(true);
}

int32_t TmavArcView::getPixelsPerInch() const { return PixelsPerInch ? PixelsPerInch : logicalDpiY(); }

bool TmavArcView::getActive() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus && (focus == this || isAncestorOf(focus));
}

// ---------------------------------------------------------------------------------------------
// Pages

int TmavArcView::PageIndex(TmavArcViewPage page) const {
  const int index = pcArcView->indexOf(Pages[int(page)]);
  return index >= 0 && pcArcView->isTabVisible(index) ? index : -1;
}

TmavArcEnumPageViewData TmavArcView::PageTag(TmavArcViewPage page) const { return PageTags[int(page)]; }

TmavTableView* TmavArcView::getTable(TmavArcViewPage page) const { return Tables[int(page)]; }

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
  return Page::PeriodicAnalog;
}

void TmavArcView::ActivatePage(TmavArcViewPage page) {
  const bool guard = InPageSelect;
  InPageSelect = true;
  pcArcView->setCurrentWidget(Pages[int(page)]);
  InPageSelect = guard;
  CurrentPage = pcArcView->currentWidget();
}

void TmavArcView::SelectActivePage() {
  const int kind = ActivePageViewData;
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
  PreferSignals = false;
  for (int index = 0; index < pcArcView->count(); ++index) {
    if (!pcArcView->isTabVisible(index)) continue;
    const Page page = PageOfWidget(pcArcView->widget(index));
    ActivatePage(page);
    ActivePageViewData =
        page == Page::EventsASUTP ? Mavarc_tlb::pvdEvents : static_cast<TmavArcEnumPageViewData>(int(page));
    return;
  }
}

void TmavArcView::setActivePageViewData(TmavArcEnumPageViewData value) {
  // During a page change the form has set the kind of the page shown.
  if (InPageChanging) return;
  if (value == ActivePageViewData) return;
  ActivePageViewData = value;
  if (value < 0 || value >= TmavArcViewPageCount - 1) return;
  Page target = static_cast<Page>(static_cast<int>(value));
  if (target == Page::Event && PageIndex(Page::EventsASUTP) >= 0) target = Page::EventsASUTP;
  if (PageIndex(target) >= 0) ActivatePage(target);
}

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
// Periods list

void TmavArcView::GetPeriodsList(Mavarc_tlb::TmavArcPeriod** list, int32_t* count) {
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
    if (arc->IsAnyOfThisParamsInThisArc(group->getListRefParRead(), BeginDate, EndDate, all)) arcs.push_back(arc);
  }
  TmavArcListNoPeriodicArc* noPeriodic = storage->getListNoPeriodicArc();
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
    items[k].enType = static_cast<Mavarc_tlb::TmavArcEnumTypePeriod>(arc->getTypePeriod());
    items[k].Period = arc->getPeriod();
    ++k;
  }
  *list = items;
  *count = static_cast<int32_t>(total);
}

void TmavArcView::FreePeriodsList(Mavarc_tlb::TmavArcPeriod** list, int32_t* count) {
  if (!list || !count) return;
  mav::com::TaskDeleteArray(*list, *count > 0 ? static_cast<size_t>(*count) : 0);
  *list = nullptr;
  *count = 0;
}

// ---------------------------------------------------------------------------------------------
// Export and print

TmavTableView* TmavArcView::GetActiveTable() const {
  QWidget* page = pcArcView->currentWidget();
  if (!page) return nullptr;
  return page->findChild<TmavTableView*>(QString(), Qt::FindDirectChildrenOnly);
}

std::string TmavArcView::ExportFileName() const {
  const std::string name = SafeFileNamePart(NameViewGroup);
  return name + " - " + FormatDelphi("yyyy_mm_dd_hhmm", BeginDate) + "-" + FormatDelphi("yyyy_mm_dd_hhmm", EndDate) +
         ".xlsx";
}

std::string TmavArcView::ExportActiveTable() {
  TmavTableView* table = GetActiveTable();
  if (!table) return {};
  const std::string name = ExportFileName();
  return table->exportData(name, 0, true) ? name : std::string();
}

TxModalResult TmavArcView::ShowExportForm() {
  if (OnShowExportForm) return OnShowExportForm(*this);
  TfrmExportData form(this, this);
  return form.exec() == QDialog::Accepted ? Mavarc_tlb::xmrOk : Mavarc_tlb::xmrCancel;
}

void TmavArcView::PrintActivePage(const std::string& pdfFile) {
  QWidget* page = pcArcView->currentWidget();
  if (!page) return;
  if (page == Pages[int(Page::Graphic)]) {
    if (pdfFile.empty()) {
      mavQwtPlot1->Print(nullptr);
      return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdfFile));
    printer.setPageOrientation(QPageLayout::Landscape);
    mavQwtPlot1->Print(&printer);
    return;
  }
  TmavTableView* table = GetActiveTable();
  if (!table) return;
  if (pdfFile.empty()) {
    table->print();
  } else {
    mav::TmavPrintInfoEx info;
    info.fileName = pdfFile;
    table->printEx(info);
  }
}

// ---------------------------------------------------------------------------------------------
// Info texts

std::vector<TmavTableView*> TmavArcView::InfoTables() const {
  return {Tables[int(Page::Event)], Tables[int(Page::NoPeriodicAnalog)], Tables[int(Page::NoPeriodicCounter)],
          Tables[int(Page::PeriodicAnalog)], Tables[int(Page::PeriodicCounter)]};
}

void TmavArcView::SetShortInfoText(const std::string& text) {
  for (TmavTableView* table : InfoTables()) table->setTableShortInfo(QString::fromStdString(text));
}

void TmavArcView::SetUserInfoText(const std::string& text) {
  for (TmavTableView* table : InfoTables()) table->setUserInfoText(QString::fromStdString(text));
  mavQwtPlot1->SetUserInfo(text);
}

void TmavArcView::SetTableCaption(const std::string& text, int32_t tableType) {
  static constexpr Page kByType[] = {Page::PeriodicAnalog, Page::PeriodicCounter, Page::Event, Page::NoPeriodicAnalog,
                                     Page::NoPeriodicCounter};
  if (tableType < 0 || tableType > 5) return;
  for (int type = 1; type <= 5; ++type)
    if (tableType == 0 || tableType == type)
      Tables[int(kByType[type - 1])]->setTableCaption(QString::fromStdString(text));
  mavQwtPlot1->SetPlotInfo(text);
}

// ---------------------------------------------------------------------------------------------
// Recorder

bool TmavArcView::SetRecorderMode(bool on) {
  if (on == RecorderMode) return RecorderMode;
  if (on && !IsShowGraphics) return RecorderMode;
  TmavArcIBStorage* storage = GetIBStorage();
  const std::vector<TmavTableView*> tables = InfoTables();
  if (!on) {
    RecorderMode = false;
    RecorderTimer->stop();
    if (storage) storage->setRecorderMode(false);
    setBeginDate(SavedBeginDate);
    setEndDate(SavedEndDate);
    for (TmavTableView* table : tables) table->sortByColumn(0, Qt::AscendingOrder);
    Reload(false);
    return RecorderMode;
  }
  SavedBeginDate = BeginDate;
  SavedEndDate = EndDate;
  if (storage) storage->setRecorderMode(true);
  RecorderMode = true;
  RecorderTick(true);
  RecorderTimer->start(RecorderPeriod);
  if (storage) storage->setRecorderMode(RecorderMode);
  for (TmavTableView* table : tables) table->sortByColumn(-1, 0);
  return RecorderMode;
}

void TmavArcView::RecorderTick(bool forced) {
  const auto now = std::chrono::steady_clock::now();
  if (!forced && now - LastTick < std::chrono::milliseconds(RecorderPeriod)) {
    RecorderTimer->start(RecorderPeriod);
    return;
  }
  const TDateTime local = mav::Now();
  setBeginDate(local - 1.0 / 24.0);
  setEndDate(local);
  Reload(!forced);
  LastTick = std::chrono::steady_clock::now();
  if (RecorderMode) RecorderTimer->start(RecorderPeriod);
}

// ---------------------------------------------------------------------------------------------
// Plot

void TmavArcView::SetShowOnOnePlot(TmavArcEnumTypeArc kind, bool show) {
  const int group = LineGroupOfTypeArc(kind);
  if (group >= 0) mavQwtPlot1->SetGroupAtOnePlot(group, show);
}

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

bool TmavArcView::KeyPress(QObject* target, QKeyEvent* e) {
  if (!OnKeyPress || InKeyResend || e->text().size() != 1) return false;
  const int byte = mav::cp1251::FromUnicode(e->text().at(0).unicode());
  if (byte < 0) return false;
  int16_t key = static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>(byte)));
  OnKeyPress(key);
  const uint8_t left = static_cast<uint8_t>(key & 0xFF);
  if (left == 0) return true;
  if (left == byte) return false;
  // Another key: the target gets that one instead.
  const QString text(QChar(static_cast<char16_t>(mav::cp1251::ToUnicode(left))));
  QKeyEvent other(QEvent::KeyPress, 0, e->modifiers(), text, e->isAutoRepeat(), e->count());
  InKeyResend = true;
  ScopeExit done([this] { InKeyResend = false; });
  QCoreApplication::sendEvent(target, &other);
  return true;
}

void TmavArcView::keyPressEvent(QKeyEvent* e) {
  // Keys of a focused child were raised by the filter on their way.
  const QWidget* focus = QApplication::focusWidget();
  const bool own = !focus || focus == this || !isAncestorOf(focus);
  if (own && KeyPress(this, e)) return;
  // Arrow keys stay with the form.
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      e->accept();
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void TmavArcView::mouseReleaseEvent(QMouseEvent* e) {
  if (OnClick) OnClick();
  QWidget::mouseReleaseEvent(e);
}

void TmavArcView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (OnDblClick) OnDblClick();
  QWidget::mouseDoubleClickEvent(e);
}

void TmavArcView::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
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
