#pragma once
// The archive view form: the content of the view control. Pages of tables and the plot over the
// six readers of one storage, the view settings, the reload with its interval, the caption, the
// periods list, export and print of the active page and the recorder mode that follows the last
// hour. The storage comes from the owner through a hook, whenever the form needs it.
#include <QFont>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export_data_source.h"
#include "platform/datetime.h"
#include "plot_colors.h"
#include "storage/arc_common.h"
#include "table_data_sources.h"
#include "automation/typelib/mavarc_tlb.h"

class QKeyEvent;

class QTabWidget;
class QTimer;

namespace mav {
class TmavTableView;
}

namespace mavArc {

class TmavArcIBStorage;
class TmavArcViewGroupRead;
class TmavArcViewRead;
class TmavArcPeriodicAnalogViewRead;
class TmavArcPeriodicCounterViewRead;
class TmavArcEventViewRead;
class TmavArcNoPeriodicAnalogViewRead;
class TmavArcNoPeriodicCounterViewRead;
class TmavArcLogBookOGViewRead;
class TmavArcViewGraphics;
class TmavQwtPlot;
class TmavNoPeriodicDS_New;
class TmavNoPeriodicDS_EventASUTP;
class TmavLogBookOGDS_New;

// The type library's enumerations the form's settings use.
using Mavarc_tlb::TmavArcEnumGraphicsTypeSeries;
using Mavarc_tlb::TmavArcEnumPageViewData;
using Mavarc_tlb::TmavArcEnumShowGraphicsGrid;
using Mavarc_tlb::TmavArcEnumSortOrder;
using Mavarc_tlb::TmavArcEnumTypeQueryDateTime;
using Mavarc_tlb::TxActiveFormBorderStyle;
using Mavarc_tlb::TxModalResult;
using Mavarc_tlb::TxPopupMode;
using Mavarc_tlb::TxPrintScale;

//! The value of FormatLabelAxisDateTime (two blanks).
inline constexpr char mavArcFormatLabelAxisDateTime[] = "dd.mm.yy  hh:mm:ss";
//! Fixed formats of BeginDateStr and EndDateStr (Qt): short date and long time.
inline constexpr char mavArcViewDateStrFormat[] = "dd.MM.yyyy H:mm:ss";
//! The properties store's key (current user).
inline constexpr char mavArcViewRegistryKey[] = "Software\\MAV\\ArcProgram\\Просмотр архивов\\mavArcView";

//! The page of a kind of data, whatever index it has now.
enum class TmavArcViewPage : uint8_t {
  PeriodicAnalog = 0,
  PeriodicCounter = 1,
  Event = 2,
  NoPeriodicAnalog = 3,
  NoPeriodicCounter = 4,
  LogBookOG = 5,
  Graphic = 6,
  EventsASUTP = 7,
};
inline constexpr int TmavArcViewPageCount = 8;

//! A Qt date-time format from the class library's format letters ("dd.mm.yy hh:nn:ss",
//! "yyyy_mm_dd_hhmm"): "m" right after "h" (or before "s") is minutes, otherwise month; "n" is
//! minutes; "z" milliseconds.
QString mavArcDelphiToQtDateTimeFormat(const std::string& format);

class TmavArcView : public QWidget, public IExportDataSource {
  Q_OBJECT
 public:
  //! Gives the storage to show, creating it when the owner keeps none; null: none.
  using TStorageHook = std::function<TmavArcIBStorage*()>;
  using TNotifyEvent = std::function<void()>;
  //! The key's Windows-1251 byte sign-extended; the low byte left is the key, 0 swallows it.
  using TKeyPressEvent = std::function<void(int16_t& Key)>;
  //! The tag of the page about to be shown; AllowChange false keeps the current page.
  using TPageChangingEvent = std::function<void(TmavArcEnumPageViewData Page, bool& AllowChange)>;
  using TColumnPosChangedEvent = std::function<void(TmavArcEnumPageViewData Page)>;

  explicit TmavArcView(QWidget* parent = nullptr);
  //! Stops the recorder, clears the plot, stores the state when asked, frees the readers.
  ~TmavArcView() override;
  TmavArcView(const TmavArcView&) = delete;
  TmavArcView& operator=(const TmavArcView&) = delete;

  // Storage.
  //! The owner's hook; the form calls it at every need (reload, caption, pages, dates).
  void setStorageHook(TStorageHook hook) { StorageHook = std::move(hook); }
  //! The storage through the hook; null without hook or storage.
  TmavArcIBStorage* GetIBStorage() const override;
  //! The storage is going away or being replaced: the readers and sources let go of it.
  void DropStorage();
  //! The alias of the storage, "" when there is none.
  std::string GetAliasName() const override;
  //! Sets the alias on the storage the hook gives and connects it (disconnects for "").
  //! The owner changes its binding (own or host storage) before calling.
  void SetAliasName(const std::string& value);
  //! The selection, reloaded when modified and bound to the current storage.
  TmavArcViewGroupRead* GetViewGroupRead() const override;

  // Reading.
  void BeginUpdate() { IsUpdating = true; }
  //! Clears the updating mark and reloads in refresh mode.
  void EndUpdate();
  //! Reads every shown kind again (refresh: rows kept in place, lines updated).
  void Reload(bool refresh);
  //! Reload(true).
  void Refresh() { Reload(true); }
  //! The caption built afresh (also set as the window title).
  std::string GetCaption();

  // Settings (defaults as created).
  TmavArcEnumTypeQueryDateTime getTypeQueryDateTime() const { return TypeQueryDateTime; }
  void setTypeQueryDateTime(TmavArcEnumTypeQueryDateTime value) { TypeQueryDateTime = value; }
  const std::string& getNameViewGroup() const { return NameViewGroup; }
  void setNameViewGroup(const std::string& value) { NameViewGroup = value; }
  TmavArcEnumTypePeriod getTypePeriod() const { return TypePeriod; }
  void setTypePeriod(TmavArcEnumTypePeriod value) { TypePeriod = value; }
  int32_t getPeriod() const { return Period; }
  void setPeriod(int32_t value) { Period = value; }
  TmavArcEnumTypePeriod getCustomTypePeriod() const { return CustomTypePeriod; }
  void setCustomTypePeriod(TmavArcEnumTypePeriod value) { CustomTypePeriod = value; }
  int32_t getCustomPeriod() const { return CustomPeriod; }
  void setCustomPeriod(int32_t value) { CustomPeriod = value; }
  //! Range of tqdRangeTime (local time).
  mav::TDateTime getBeginDate() const { return BeginDate; }
  //! Also BeginDateViewRead := the value in storage time; a new value goes to the storage's
  //! reserve begin date.
  void setBeginDate(mav::TDateTime value);
  mav::TDateTime getEndDate() const { return EndDate; }
  void setEndDate(mav::TDateTime value);
  //! BeginDate as "dd.MM.yyyy H:mm:ss".
  std::string getBeginDateStr() const;
  //! Parses that format (seconds optional); raises on a text that is no date, BeginDate kept.
  void setBeginDateStr(const std::string& value);
  std::string getEndDateStr() const;
  void setEndDateStr(const std::string& value);
  //! The interval of the last read (storage time).
  mav::TDateTime getBeginDateViewRead() const { return BeginDateViewRead; }
  void setBeginDateViewRead(mav::TDateTime value) { BeginDateViewRead = value; }
  mav::TDateTime getEndDateViewRead() const { return EndDateViewRead; }
  void setEndDateViewRead(mav::TDateTime value) { EndDateViewRead = value; }

  bool getIsShowPeriodicAnalogs() const { return IsShowPeriodicAnalogs; }
  void setIsShowPeriodicAnalogs(bool value) { IsShowPeriodicAnalogs = value; }
  bool getIsShowPeriodicCounters() const { return IsShowPeriodicCounters; }
  void setIsShowPeriodicCounters(bool value) { IsShowPeriodicCounters = value; }
  bool getIsShowEvents() const { return IsShowEvents; }
  void setIsShowEvents(bool value) { IsShowEvents = value; }
  bool getIsShowNoPeriodicAnalogs() const { return IsShowNoPeriodicAnalogs; }
  void setIsShowNoPeriodicAnalogs(bool value) { IsShowNoPeriodicAnalogs = value; }
  bool getIsShowNoPeriodicCounters() const { return IsShowNoPeriodicCounters; }
  void setIsShowNoPeriodicCounters(bool value) { IsShowNoPeriodicCounters = value; }
  bool getIsShowLogBookOG() const { return IsShowLogBookOG; }
  void setIsShowLogBookOG(bool value) { IsShowLogBookOG = value; }
  bool getIsShowGraphics() const { return IsShowGraphics; }
  void setIsShowGraphics(bool value) { IsShowGraphics = value; }

  bool getIsShiftDateTime() const { return IsShiftDateTime; }
  //! A change reloads when active.
  void setIsShiftDateTime(bool value);
  int32_t getNumberSignPeriodicAnalog() const { return DataSettings.NumberSignPeriodicAnalog; }
  void setNumberSignPeriodicAnalog(int32_t value);
  int32_t getNumberSignNoPeriodicAnalog() const { return NumberSignNoPeriodicAnalog; }
  void setNumberSignNoPeriodicAnalog(int32_t value);
  //! The periodic value format ("%+.2f").
  const std::string& getFormatValuePeriodicAnalog() const { return FormatValuePeriodicAnalog; }
  //! Write-only: the date-time sort order of all six readers.
  void setSortOrderColumnDateTime(TmavArcEnumSortOrder value);

  bool getIsAutoUpdatePeriodicAnalogs() const;
  void setIsAutoUpdatePeriodicAnalogs(bool value);
  bool getIsAutoUpdatePeriodicCounters() const;
  void setIsAutoUpdatePeriodicCounters(bool value);
  bool getIsAutoUpdateEvents() const;
  void setIsAutoUpdateEvents(bool value);
  bool getIsAutoUpdateNoPeriodicAnalogs() const;
  void setIsAutoUpdateNoPeriodicAnalogs(bool value);
  bool getIsAutoUpdateNoPeriodicCounters() const;
  void setIsAutoUpdateNoPeriodicCounters(bool value);
  bool getIsAutoUpdateLogBookOG() const;
  void setIsAutoUpdateLogBookOG(bool value);
  //! Seconds between the reader's updates (set on the reader when different).
  int32_t getMinIntervalUpdatePeriodicAnalogs() const;
  void setMinIntervalUpdatePeriodicAnalogs(int32_t value);
  int32_t getMinIntervalUpdatePeriodicCounters() const;
  void setMinIntervalUpdatePeriodicCounters(int32_t value);
  int32_t getMinIntervalUpdateEvents() const;
  void setMinIntervalUpdateEvents(int32_t value);
  int32_t getMinIntervalUpdateNoPeriodicAnalogs() const;
  void setMinIntervalUpdateNoPeriodicAnalogs(int32_t value);
  int32_t getMinIntervalUpdateNoPeriodicCounters() const;
  void setMinIntervalUpdateNoPeriodicCounters(int32_t value);
  int32_t getMinIntervalUpdateLogBookOG() const;
  void setMinIntervalUpdateLogBookOG(int32_t value);

  int32_t getLastCountTime() const { return LastCountTime; }
  void setLastCountTime(int32_t value) { LastCountTime = value; }
  TmavArcEnumTypePeriod getLastTypeTime() const { return LastTypeTime; }
  void setLastTypeTime(TmavArcEnumTypePeriod value) { LastTypeTime = value; }
  int16_t getLastMonth() const { return LastMonth; }
  void setLastMonth(int16_t value) { LastMonth = value; }
  int16_t getLastYear() const { return LastYear; }
  void setLastYear(int16_t value) { LastYear = value; }

  bool getIsActive() const { return IsActive; }
  //! A change reloads (refresh off) unless BeginUpdate is in force.
  void setIsActive(bool value);

  TmavArcEnumRecalculationValue getRecalculationValuePeriodicAnalog() const {
    return DataSettings.RecalculationValuePeriodicAnalog;
  }
  void setRecalculationValuePeriodicAnalog(TmavArcEnumRecalculationValue value);
  TmavArcEnumRecalculationValue getRecalculationValuePeriodicCounter() const {
    return DataSettings.RecalculationValuePeriodicCounter;
  }
  void setRecalculationValuePeriodicCounter(TmavArcEnumRecalculationValue value);

  //! The tag of the active page's kind (Part values: the signals page reports pvdEvents).
  TmavArcEnumPageViewData getActivePageViewData() const { return ActivePageViewData; }
  void setActivePageViewData(TmavArcEnumPageViewData value);
  bool getIsHideTabs() const;
  void setIsHideTabs(bool value);
  bool getIsSetViewGroupFilterOverObjectForLogBookOG() const;
  void setIsSetViewGroupFilterOverObjectForLogBookOG(bool value);
  bool getIsSaveStateToRegistry() const { return SaveStateToRegistry; }
  //! Switching on restores the stored state.
  void setIsSaveStateToRegistry(bool value);
  bool getIsHidePeriodicAnalogNoDataRow() const;
  void setIsHidePeriodicAnalogNoDataRow(bool value);
  bool getIsHidePeriodicCounterNoDataRow() const;
  void setIsHidePeriodicCounterNoDataRow(bool value);
  bool getIsShowLastRecordNoPeriodicAnalog() const { return IsShowLastRecordNoPeriodicAnalog; }
  void setIsShowLastRecordNoPeriodicAnalog(bool value);
  bool getIsShowLastRecordNoPeriodicCounter() const { return IsShowLastRecordNoPeriodicCounter; }
  void setIsShowLastRecordNoPeriodicCounter(bool value);
  bool getIsShowLastRecordEvent() const { return IsShowLastRecordEvent; }
  void setIsShowLastRecordEvent(bool value);
  bool getIsPeriodicCounterNullUndef() const { return IsPeriodicCounterNullUndef; }
  void setIsPeriodicCounterNullUndef(bool value);
  bool getShowCustomBgColors() const { return DataSettings.ShowCustomBgColors; }
  void setShowCustomBgColors(bool value);
  bool getIsShowPeriodicAnalogCodePar() const { return IsShowPeriodicAnalogCodePar; }
  void setIsShowPeriodicAnalogCodePar(bool value) { IsShowPeriodicAnalogCodePar = value; }
  bool getIsShowPeriodicCounterCodePar() const { return IsShowPeriodicCounterCodePar; }
  void setIsShowPeriodicCounterCodePar(bool value) { IsShowPeriodicCounterCodePar = value; }
  bool getRestoreColumnsPosNSize() const;
  void setRestoreColumnsPosNSize(bool value);

  // Settings without effect: writes accepted and ignored.
  std::string getFormatLabelAxisDateTime() const { return mavArcFormatLabelAxisDateTime; }
  void setFormatLabelAxisDateTime(const std::string&) {}
  bool getIsShowFilterPanel() const { return false; }
  void setIsShowFilterPanel(bool) {}
  bool getIsShowGroupByBox() const { return false; }
  void setIsShowGroupByBox(bool) {}
  int16_t getWidthLineGraphic() const { return 0; }
  void setWidthLineGraphic(int16_t) {}
  TmavArcEnumShowGraphicsGrid getShowGraphicsGrid() const { return Mavarc_tlb::sggNone; }
  void setShowGraphicsGrid(TmavArcEnumShowGraphicsGrid) {}
  int32_t getColorBackGraphics() const { return 0; }
  void setColorBackGraphics(int32_t) {}
  bool getIsShowGraphicsAxisCaption() const { return false; }
  void setIsShowGraphicsAxisCaption(bool) {}
  TmavArcEnumGraphicsTypeSeries getGraphicsTypeSeriesPeriodicAnalog() const { return Mavarc_tlb::gtsLine; }
  void setGraphicsTypeSeriesPeriodicAnalog(TmavArcEnumGraphicsTypeSeries) {}
  TmavArcEnumGraphicsTypeSeries getGraphicsTypeSeriesPeriodicCounter() const { return Mavarc_tlb::gtsLine; }
  void setGraphicsTypeSeriesPeriodicCounter(TmavArcEnumGraphicsTypeSeries) {}
  //! The sixteen column texts of the events, non-periodic and logbook tables: always "".
  std::string getColumnsHiddenEvents() const { return {}; }
  void setColumnsHiddenEvents(const std::string&) {}
  std::string getColumnsHiddenNoPeriodicAnalogs() const { return {}; }
  void setColumnsHiddenNoPeriodicAnalogs(const std::string&) {}
  std::string getColumnsHiddenNoPeriodicCounters() const { return {}; }
  void setColumnsHiddenNoPeriodicCounters(const std::string&) {}
  std::string getColumnsHiddenLogBookOG() const { return {}; }
  void setColumnsHiddenLogBookOG(const std::string&) {}
  std::string getColumnsGroupingEvents() const { return {}; }
  void setColumnsGroupingEvents(const std::string&) {}
  std::string getColumnsGroupingNoPeriodicAnalogs() const { return {}; }
  void setColumnsGroupingNoPeriodicAnalogs(const std::string&) {}
  std::string getColumnsGroupingNoPeriodicCounters() const { return {}; }
  void setColumnsGroupingNoPeriodicCounters(const std::string&) {}
  std::string getColumnsGroupingLogBookOG() const { return {}; }
  void setColumnsGroupingLogBookOG(const std::string&) {}
  std::string getColumnsOrderEvents() const { return {}; }
  void setColumnsOrderEvents(const std::string&) {}
  std::string getColumnsOrderNoPeriodicAnalogs() const { return {}; }
  void setColumnsOrderNoPeriodicAnalogs(const std::string&) {}
  std::string getColumnsOrderNoPeriodicCounters() const { return {}; }
  void setColumnsOrderNoPeriodicCounters(const std::string&) {}
  std::string getColumnsOrderLogBookOG() const { return {}; }
  void setColumnsOrderLogBookOG(const std::string&) {}
  std::string getColumnsConfigEvents() const { return {}; }
  void setColumnsConfigEvents(const std::string&) {}
  std::string getColumnsConfigNoPeriodicAnalogs() const { return {}; }
  void setColumnsConfigNoPeriodicAnalogs(const std::string&) {}
  std::string getColumnsConfigNoPeriodicCounters() const { return {}; }
  void setColumnsConfigNoPeriodicCounters(const std::string&) {}
  std::string getColumnsConfigLogBookOG() const { return {}; }
  void setColumnsConfigLogBookOG(const std::string&) {}

  // Standard window members (class-library properties of the form).
  bool getVisible() const { return isVisible(); }
  bool getAutoScroll() const { return AutoScroll; }
  void setAutoScroll(bool value) { AutoScroll = value; }
  bool getAutoSize() const { return AutoSize; }
  void setAutoSize(bool value) { AutoSize = value; }
  TxActiveFormBorderStyle getAxBorderStyle() const { return AxBorderStyle; }
  void setAxBorderStyle(TxActiveFormBorderStyle value) { AxBorderStyle = value; }
  int32_t getBorderWidth() const { return BorderWidth; }
  void setBorderWidth(int32_t value);
  //! The background colour (class-library colour).
  TColor getColor() const;
  void setColor(TColor value);
  QFont getFont() const { return font(); }
  bool getKeyPreview() const { return KeyPreview; }
  void setKeyPreview(bool value) { KeyPreview = value; }
  int32_t getPixelsPerInch() const;
  void setPixelsPerInch(int32_t value) { PixelsPerInch = value; }
  TxPrintScale getPrintScale() const { return PrintScale; }
  void setPrintScale(TxPrintScale value) { PrintScale = value; }
  bool getScaled() const { return Scaled; }
  void setScaled(bool value) { Scaled = value; }
  //! The form holds the focus.
  bool getActive() const;
  bool getDropTarget() const { return DropTarget; }
  void setDropTarget(bool value) { DropTarget = value; }
  const std::string& getHelpFile() const { return HelpFile; }
  void setHelpFile(const std::string& value) { HelpFile = value; }
  TxPopupMode getPopupMode() const { return PopupMode; }
  void setPopupMode(TxPopupMode value) { PopupMode = value; }
  bool getScreenSnap() const { return ScreenSnap; }
  void setScreenSnap(bool value) { ScreenSnap = value; }
  int32_t getSnapBuffer() const { return SnapBuffer; }
  void setSnapBuffer(int32_t value) { SnapBuffer = value; }
  bool getDockSite() const { return DockSite; }
  void setDockSite(bool value) { DockSite = value; }
  bool getDoubleBuffered() const { return DoubleBuffered; }
  void setDoubleBuffered(bool value) { DoubleBuffered = value; }
  bool getAlignDisabled() const { return false; }
  bool getMouseInClient() const { return underMouse(); }
  int32_t getVisibleDockClientCount() const { return 0; }
  bool getUseDockManager() const { return UseDockManager; }
  void setUseDockManager(bool value) { UseDockManager = value; }
  bool getEnabled() const { return isEnabled(); }
  int32_t getExplicitLeft() const { return x(); }
  int32_t getExplicitTop() const { return y(); }
  int32_t getExplicitWidth() const { return width(); }
  int32_t getExplicitHeight() const { return height(); }
  bool getAlignWithMargins() const { return AlignWithMargins; }
  void setAlignWithMargins(bool value) { AlignWithMargins = value; }

  // Periods list.
  //! The periods with data of the selection: "нет" first when there are non-periodic archives,
  //! then the periodic archives holding the selection in the range. Task-allocated; nothing for
  //! a null pointer.
  void GetPeriodsList(Mavarc_tlb::TmavArcPeriod** list, int32_t* count);
  //! Frees a list of GetPeriodsList and sets the pointer to null and the count to 0.
  void FreePeriodsList(Mavarc_tlb::TmavArcPeriod** list, int32_t* count);

  // Export and print.
  //! The table of the active page; null on the plot page.
  mav::TmavTableView* GetActiveTable() const;
  //! The file name of an export of the active table ("%s - %s-%s.xlsx", group name made safe).
  std::string ExportFileName() const;
  //! Writes the active table to ExportFileName in the working directory; the name, or "" when
  //! there is no table or the file could not be written.
  std::string ExportActiveTable();
  //! Runs the export form modally over the form (OnShowExportForm); xmrCancel without one.
  TxModalResult ShowExportForm();
  //! Prints the plot or the active table into a PDF file; with no file the user picks a printer.
  void PrintActivePage(const std::string& pdfFile = {});
  //! The export form's runner (set by who builds it).
  std::function<TxModalResult(TmavArcView&)> OnShowExportForm;

  // Info texts.
  void SetShortInfoText(const std::string& text);
  void SetUserInfoText(const std::string& text);
  //! Table type 1-5 one table, 0 all five; the plot info once; other types nothing.
  void SetTableCaption(const std::string& text, int32_t tableType = 0);

  // Recorder.
  //! Switches the recorder (on only with the graphics shown); the resulting mode.
  bool SetRecorderMode(bool on);
  bool getRecorderMode() const { return RecorderMode; }
  //! Moves the range to the last hour and reloads; unless forced only a period after the last.
  void RecorderTick(bool forced);
  //! Milliseconds between the recorder's ticks (1000).
  int32_t getRecorderPeriod() const { return RecorderPeriod; }
  void setRecorderPeriod(int32_t value) { RecorderPeriod = value; }

  // Plot.
  //! Draws one kind on the common plot or separately.
  void SetShowOnOnePlot(TmavArcEnumTypeArc kind, bool show);
  //! Rebuilds the plot for a kind (0: all).
  void UpdateGraphics(TmavArcEnumTypeArc kind);

  // What the export form reads (the interval as shown: local time of the last read).
  std::string GetNameViewGroup() const override { return NameViewGroup; }
  TmavArcEnumTypePeriod GetTypePeriod() const override { return TypePeriod; }
  int32_t GetPeriod() const override { return Period; }
  mav::TDateTime GetBeginDate() const override;
  mav::TDateTime GetEndDate() const override;
  bool IsSaveStateToRegistry() const override { return SaveStateToRegistry; }
  TmavArcPeriodicAnalogViewRead* GetPeriodicAnalogViewRead() const override { return PeriodicAnalogViewRead.get(); }
  TmavArcPeriodicCounterViewRead* GetPeriodicCounterViewRead() const override { return PeriodicCounterViewRead.get(); }
  TmavArcEventViewRead* GetEventViewRead() const override { return EventViewRead.get(); }
  TmavArcNoPeriodicAnalogViewRead* GetNoPeriodicAnalogViewRead() const override {
    return NoPeriodicAnalogViewRead.get();
  }
  TmavArcNoPeriodicCounterViewRead* GetNoPeriodicCounterViewRead() const override {
    return NoPeriodicCounterViewRead.get();
  }
  TmavArcLogBookOGViewRead* GetLogBookOGViewRead() const override { return LogBookOGViewRead.get(); }

  // Events (raised by the form; the owner assigns them).
  TNotifyEvent OnActivate;
  TNotifyEvent OnClick;
  TNotifyEvent OnCreate;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnDestroy;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnPaint;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  //! The page control's OnPageChanging; after an allowed change ActivePageViewData is the tag.
  TPageChangingEvent OnPageChanging;
  //! Never raised by the form.
  TColumnPosChangedEvent OnColumnPosChanged;

  // Parts, for the forms of the same process (settings, report) and for tests.
  QTabWidget* getPageControl() const { return pcArcView; }
  //! The page widget of a kind.
  QWidget* getPage(TmavArcViewPage page) const { return Pages[static_cast<int>(page)]; }
  //! The index of a page in the page control now (-1 when hidden).
  int PageIndex(TmavArcViewPage page) const;
  //! The tag a page reports.
  TmavArcEnumPageViewData PageTag(TmavArcViewPage page) const;
  mav::TmavTableView* getTable(TmavArcViewPage page) const;
  TmavQwtPlot* getPlot() const { return mavQwtPlot1; }
  TmavArcViewGraphics* getGraphics() const { return Graphics.get(); }
  TmavArcPeriodicAnalogViewRead* getPeriodicAnalogViewRead() const { return PeriodicAnalogViewRead.get(); }
  TmavArcPeriodicCounterViewRead* getPeriodicCounterViewRead() const { return PeriodicCounterViewRead.get(); }
  TmavArcEventViewRead* getEventViewRead() const { return EventViewRead.get(); }
  TmavArcNoPeriodicAnalogViewRead* getNoPeriodicAnalogViewRead() const { return NoPeriodicAnalogViewRead.get(); }
  TmavArcNoPeriodicCounterViewRead* getNoPeriodicCounterViewRead() const { return NoPeriodicCounterViewRead.get(); }
  TmavArcLogBookOGViewRead* getLogBookOGViewRead() const { return LogBookOGViewRead.get(); }
  //! The dictionary level of the last reload (0: no external dictionaries).
  int getDictionaryLevel() const { return DictionaryLevel; }

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void InitViewReads();
  void CreatePages();
  void SetupTable(mav::TmavTableView* table, const std::vector<std::pair<const char*, bool>>& columns, bool periodic);
  void BindViewRead(TmavArcViewRead* object, TmavArcViewPage page, mav::DVclDataSource* source,
                    mav::TmavTableView* table2, mav::DVclDataSource* source2);
  std::vector<TmavArcViewRead*> Readers() const;
  void OnViewReadUpdate(TmavArcViewRead* sender);
  void BuildPeriodicAnalogColumns();
  void BuildPeriodicCounterColumns();
  void BuildPeriodicColumns(TmavArcViewRead* object, mav::TmavTableView* table, TmavArcEnumTypeArc kind, bool codePar);
  void ApplyPeriodicKind(TmavArcViewRead* object, TmavArcViewPage page, bool show);
  void ApplyNoPeriodicKind(TmavArcViewRead* object, TmavArcViewPage page, bool show);
  void ApplyDictionaryColumns(mav::TmavTableView* table, int level);
  void ApplyInterval(TmavArcViewRead* object);
  void ScrollToNewest(mav::TmavTableView* table);
  void FitColumns();
  void ShowPage(TmavArcViewPage page, bool show);
  void ActivatePage(TmavArcViewPage page);
  TmavArcViewPage PageOfWidget(QWidget* widget) const;
  void SelectActivePage();
  void PageChanged(int index);
  bool KeyPress(QObject* target, QKeyEvent* e);
  void SaveState();
  void RestoreState();
  //! Tells an error of a timer or an update notice (no caller to take it).
  static void ReportError(const std::string& text);
  std::vector<mav::TmavTableView*> InfoTables() const;

  TStorageHook StorageHook;
  mutable TmavArcViewDataSettings DataSettings;

  QTabWidget* pcArcView = nullptr;
  QWidget* Pages[TmavArcViewPageCount] = {};
  mav::TmavTableView* Tables[TmavArcViewPageCount] = {};
  TmavQwtPlot* mavQwtPlot1 = nullptr;
  QTimer* RecorderTimer = nullptr;

  std::unique_ptr<TmavArcViewGroupRead> ViewGroupRead;
  std::unique_ptr<TmavArcPeriodicAnalogViewRead> PeriodicAnalogViewRead;
  std::unique_ptr<TmavArcPeriodicCounterViewRead> PeriodicCounterViewRead;
  std::unique_ptr<TmavArcEventViewRead> EventViewRead;
  std::unique_ptr<TmavArcNoPeriodicAnalogViewRead> NoPeriodicAnalogViewRead;
  std::unique_ptr<TmavArcNoPeriodicCounterViewRead> NoPeriodicCounterViewRead;
  std::unique_ptr<TmavArcLogBookOGViewRead> LogBookOGViewRead;
  std::unique_ptr<TmavPeriodicAnalogDS> PeriodicAnalogDS;
  std::unique_ptr<TmavPeriodicCounterDS> PeriodicCounterDS;
  std::unique_ptr<TmavNoPeriodicDS_New> EventDS;
  std::unique_ptr<TmavNoPeriodicDS_EventASUTP> EventASUTPDS;
  std::unique_ptr<TmavNoPeriodicDS_New> NoPeriodicAnalogDS;
  std::unique_ptr<TmavNoPeriodicDS_New> NoPeriodicCounterDS;
  std::unique_ptr<TmavLogBookOGDS_New> LogBookOGDS;
  std::unique_ptr<TmavArcViewGraphics> Graphics;

  TmavArcEnumTypeQueryDateTime TypeQueryDateTime = Mavarc_tlb::tqdRangeTime;
  std::string NameViewGroup = mavArcNameGroupAllPar;
  TmavArcEnumTypePeriod TypePeriod = tpNone;
  int32_t Period = 0;
  TmavArcEnumTypePeriod CustomTypePeriod = tpNone;
  int32_t CustomPeriod = 0;
  mav::TDateTime BeginDate = 0;
  mav::TDateTime EndDate = 0;
  mav::TDateTime BeginDateViewRead = 0;
  mav::TDateTime EndDateViewRead = 0;
  bool IsShowPeriodicAnalogs = true;
  bool IsShowPeriodicCounters = true;
  bool IsShowEvents = true;
  bool IsShowNoPeriodicAnalogs = true;
  bool IsShowNoPeriodicCounters = true;
  bool IsShowLogBookOG = true;
  bool IsShowGraphics = true;
  bool IsShiftDateTime = true;
  int32_t NumberSignNoPeriodicAnalog = 2;
  std::string FormatValuePeriodicAnalog = "%+.2f";
  int32_t LastCountTime = 1;
  TmavArcEnumTypePeriod LastTypeTime = tpDay;
  int16_t LastMonth = 1;
  int16_t LastYear = 0;
  bool IsActive = false;
  TmavArcEnumPageViewData ActivePageViewData = Mavarc_tlb::pvdPeriodicAnalogs;
  bool SaveStateToRegistry = false;
  bool IsShowLastRecordNoPeriodicAnalog = false;
  bool IsShowLastRecordNoPeriodicCounter = false;
  bool IsShowLastRecordEvent = false;
  bool IsPeriodicCounterNullUndef = false;
  bool IsShowPeriodicAnalogCodePar = false;
  bool IsShowPeriodicCounterCodePar = false;
  int DictionaryLevel = 0;

  // Marks.
  bool IsUpdating = false;
  bool IsReloading = false;
  bool IsRefresh = false;
  bool InPageSelect = false;
  bool InPageChanging = false;
  bool PreferSignals = false;
  bool Created = false;
  bool InKeyResend = false;
  QWidget* CurrentPage = nullptr;
  TmavArcEnumPageViewData PageTags[TmavArcViewPageCount] = {};

  // Recorder.
  bool RecorderMode = false;
  int32_t RecorderPeriod = 1000;
  std::chrono::steady_clock::time_point LastTick{};
  mav::TDateTime SavedBeginDate = 0;
  mav::TDateTime SavedEndDate = 0;

  // Class-library properties kept for the owner.
  bool AutoScroll = false;
  bool AutoSize = false;
  TxActiveFormBorderStyle AxBorderStyle = Mavarc_tlb::afbNone;
  int32_t BorderWidth = 0;
  bool KeyPreview = false;
  int32_t PixelsPerInch = 0;
  TxPrintScale PrintScale = Mavarc_tlb::poProportional;
  bool Scaled = false;
  bool DropTarget = false;
  std::string HelpFile;
  TxPopupMode PopupMode = Mavarc_tlb::pmNone;
  bool ScreenSnap = false;
  int32_t SnapBuffer = 10;
  bool DockSite = false;
  bool DoubleBuffered = false;
  bool UseDockManager = false;
  bool AlignWithMargins = false;
};

}  // namespace mavArc
