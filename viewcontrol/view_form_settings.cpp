// The view form: its settings.
#include "view_form.h"

#include <QApplication>
#include <QLayout>
#include <QTabBar>
#include <QTabWidget>

#include "archive/no_periodic_view_read.h"
#include "archive/periodic_view_read.h"
#include "platform/datetime_qt.h"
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

// ---------------------------------------------------------------------------------------------
// Settings

void TmavArcView::setBeginDate(TDateTime value) {
  // Set even when the date is unchanged, because ApplyInterval may have put another interval here,
  // for example that of the last hours. The setter does not reload; RecorderTick and
  // SetRecorderMode call Reload after setting both dates.
  BeginDateViewRead = ToStorageTime(value);
  if (value == BeginDate) return;
  BeginDate = value;
  // The storage gets the date as given, in local time, not the shifted one.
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
  // Four-digit years are tried first, and within each group the longest form first. The first
  // format that fits the whole text wins.
  for (const char* format : {"d.M.yyyy H:m:s", "d.M.yyyy H:m", "d.M.yyyy", "d.M.yy H:m:s", "d.M.yy H:m", "d.M.yy"}) {
    QDateTime parsed = QLocale::c().toDateTime(value, QString::fromLatin1(format));
    // A format without a time may fail as a date and time, so it is tried as a plain date, which
    // then means midnight.
    if (!parsed.isValid()) {
      const QDate date = QLocale::c().toDate(value, QString::fromLatin1(format));
      if (date.isValid()) parsed = QDateTime(date, QTime(0, 0));
    }
    // Qt reads "yy" as 19yy. "5.3.24" is first 1924 and becomes 2024, while "5.3.75" stays 1975:
    // 00 to 49 move up a century, 50 to 99 do not.
    if (parsed.isValid()) {
      // Two-digit years as the class library takes them (this century).
      if (QString::fromLatin1(format).contains(QStringLiteral("yy")) &&
          !QString::fromLatin1(format).contains(QStringLiteral("yyyy")) && parsed.date().year() < 1950)
        parsed = parsed.addYears(100);
      return mav::FromQDateTime(parsed);
    }
  }
  // Thrown before the setters below reach setBeginDate or setEndDate, so a bad text leaves the old
  // date in force.
  throw mav::Exception("'" + text + "' is not a valid date and time");
}

}  // namespace

// The reverse of ToStorageTime, applied to the interval last set or read. After a query by last
// time it differs from BeginDate, which getBeginDateStr shows.
TDateTime TmavArcView::GetBeginDate() const { return DateTimeToShiftDateTime(BeginDateViewRead, tpNone, true); }
TDateTime TmavArcView::GetEndDate() const { return DateTimeToShiftDateTime(EndDateViewRead, tpNone, true); }

std::string TmavArcView::getBeginDateStr() const { return DateStr(BeginDate); }
void TmavArcView::setBeginDateStr(const std::string& value) { setBeginDate(ParseDateStr(value)); }
std::string TmavArcView::getEndDateStr() const { return DateStr(EndDate); }
void TmavArcView::setEndDateStr(const std::string& value) { setEndDate(ParseDateStr(value)); }

void TmavArcView::setIsShiftDateTime(bool value) {
  if (value == IsShiftDateTime) return;
  IsShiftDateTime = value;
  // An inactive view only keeps the value; its next activation reloads anyway.
  if (IsActive) Reload(false);
}

void TmavArcView::setNumberSignPeriodicAnalog(int32_t value) {
  DataSettings.NumberSignPeriodicAnalog = value;
  Tables[int(Page::PeriodicAnalog)]->setDoublePrecision(value);
  // With value 2 the format is "%+.2f", so 3.14159 is shown as "+3.14" and the sign appears for
  // positive values too.
  FormatValuePeriodicAnalog = "%+." + std::to_string(value) + "f";
  PeriodicAnalogDS->refresh();
}

void TmavArcView::setNumberSignNoPeriodicAnalog(int32_t value) {
  NumberSignNoPeriodicAnalog = value;
  Tables[int(Page::NoPeriodicAnalog)]->setDoublePrecision(value);
  NoPeriodicAnalogDS->refresh();
}

void TmavArcView::setSortOrderColumnDateTime(TmavArcEnumSortOrder value) {
  // Sets the order on each reader without reading again; rows already loaded are not touched here.
  for (TmavArcViewRead* object : Readers()) object->SortOrderColumnDateTime = static_cast<uint8_t>(value);
}

// The auto update flags live in the readers alone. The form keeps no copy that could get out of
// step, so these accessors need the readers to exist.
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
  // An equal value does not reach the reader, so assigning the same interval again has no effect
  // on it.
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
  // Between the start of an update and EndUpdate only the flag changes; EndUpdate then does the
  // one reload. Otherwise the change makes a new read, also on deactivation, where Reload passes
  // the inactive state on to the readers.
  if (!IsUpdating) Reload(false);
}

// Table and graph must show the same kind of value, so both are told. The setting is stored before
// the data source is refreshed. No new read is needed.
void TmavArcView::setRecalculationValuePeriodicAnalog(TmavArcEnumRecalculationValue value) {
  if (value == DataSettings.RecalculationValuePeriodicAnalog) return;
  DataSettings.RecalculationValuePeriodicAnalog = value;
  mavQwtPlot1->ShowByIncrement(lgPeriodicAnalogs, value == grvIncrement);
  PeriodicAnalogDS->refresh();
}

// The counter twin of the setter above: same order of steps, with its own setting, curve group and
// data source.
void TmavArcView::setRecalculationValuePeriodicCounter(TmavArcEnumRecalculationValue value) {
  if (value == DataSettings.RecalculationValuePeriodicCounter) return;
  DataSettings.RecalculationValuePeriodicCounter = value;
  mavQwtPlot1->ShowByIncrement(lgPeriodicCounters, value == grvIncrement);
  PeriodicCounterDS->refresh();
}

// isHidden tells the explicit setting, so the answer is right even while the form itself is not on
// screen, when isVisible would be false in any case.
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
  // Switching on loads the stored state at once; switching off leaves what is stored untouched.
  if (value) RestoreState();
}

void TmavArcView::SaveState() {
  // Does not look at SaveStateToRegistry, so the caller decides whether to save. Without a key
  // nothing is written.
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, mavArcViewRegistryKey, true);
  if (key) key->WriteString("Hint", toolTip().toStdString());
}

void TmavArcView::RestoreState() {
  try {
    auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, mavArcViewRegistryKey);
    // The current tool tip is the default, so a missing value changes nothing.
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
  // The rows are already loaded, so a refresh of the table is enough; the graphs are drawn from
  // their own update and need the second call.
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
  // Table and plot each have their own way to treat a zero counter as undefined, so both must
  // follow the flag.
  PeriodicCounterDS->refresh();
  mavQwtPlot1->ShowZeroAsUndef(value);
}

void TmavArcView::setShowCustomBgColors(bool value) {
  // Applied without comparing, so setting the same value again still refreshes every table that
  // has a data source.
  DataSettings.ShowCustomBgColors = value;
  for (TmavTableView* table : Tables)
    if (table && table->getDataSource()) table->getDataSource()->refresh();
}

// The events table answers for all, since the setter gives the same value to its five tables.
bool TmavArcView::getRestoreColumnsPosNSize() const { return Tables[int(Page::Event)]->RestoreColumnsPosNSize(); }

void TmavArcView::setRestoreColumnsPosNSize(bool value) {
  // The two periodic tables are left out; BuildPeriodicColumns makes their columns anew from the
  // view group.
  for (Page page : {Page::Event, Page::EventsASUTP, Page::NoPeriodicAnalog, Page::NoPeriodicCounter, Page::LogBookOG})
    Tables[int(page)]->setRestoreColumnsPosNSize(value);
}

void TmavArcView::setBorderWidth(int32_t value) {
  BorderWidth = value;
  // One width for all four sides. The form must already have its layout.
  layout()->setContentsMargins(value, value, value, value);
}

TColor TmavArcView::getColor() const { return QColorToColor(palette().color(QPalette::Window).rgba()); }

void TmavArcView::setColor(TColor value) {
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor::fromRgba(ColorToQColor(value)));
  setPalette(p);
  // Without this a child widget does not paint its Window colour and the parent's background shows
  // through.
  setAutoFillBackground(true);
}

// 0 means not set, and the widget's own vertical DPI is used.
int32_t TmavArcView::getPixelsPerInch() const { return PixelsPerInch ? PixelsPerInch : logicalDpiY(); }

bool TmavArcView::getActive() const {
  const QWidget* focus = QApplication::focusWidget();
  // Focus on the form itself or on any widget inside it counts. isAncestorOf stays within one
  // window, so focus in a separate dialog does not.
  return focus && (focus == this || isAncestorOf(focus));
}

}  // namespace mavArc
