/*
 * Presents one form of the archive viewer to automation hosts as a single COM object that also
 * acts as a visual control. Three private templates serve property access: Getter checks the out
 * pointer and reads, NotifiedMember lets property-notify sinks refuse a put, and PutMember picks
 * between a notified and a plain put by dispatch id. The data shown comes from a storage the host
 * sets, or else from one the control makes for itself, and the form must drop its storage before
 * that choice changes. Integer handles tell whether the storage and form still exist.
 */
#pragma once
// The view control "mavArc.mavArcView": the view form as its widget, the interface forwarded to
// the form, the property-notify sinks, the form's events to the hosts' sinks, the storage it
// shows, the application window of the library and the reports over the export form.
#include "object_base.h"
#include "automation/control.h"

namespace mavArc {
// Forward declarations are enough because the class names these two core types only as a pointer
// and a reference, in CoreStorage and Form. Source that calls through them has to include the full
// definitions.
class TmavArcIBStorage;
class TmavArcView;
}

namespace mav::mavarc {

//! The view control: every member of ImavArcViewX over its view form.
class TmavArcCustomViewXImpl final : public CoClassObject<ImavArcViewX, ImavArcViewXDefaults>, public IControl {
public:
  TmavArcCustomViewXImpl();
  // Left to themselves the members go in reverse order of declaration, so own_ would give up its
  // reference before widget_ is destroyed. A form still reading that storage has to be parted from
  // it before then, which is the job of DropFormStorage.
  ~TmavArcCustomViewXImpl() override;

  // The object is reached through more than one interface, yet COM asks for one lifetime and one
  // identity. A query for IUnknown has to give the same pointer whichever interface it is made
  // through, so a new interface base must be fitted into both the count and QueryInterface.
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override;

  // IControl.
  QWidget* Widget() override;
  HRESULT GetPages(std::vector<CLSID>* pages) override;

  // Storage binding.
  HRESULT get_AliasName(QString* Value) override;
  HRESULT put_AliasName(const QString& Value) override;
  // By the COM convention for interface out parameters the caller gets a reference of its own and
  // has to release it. That holds even for the host's storage, which the control itself keeps
  // uncounted.
  HRESULT get_IStorage(ImavArcStorage** Value) override;
  // Three things have to stay in step when the storage changes. The form lets go of the old one
  // first, through DropFormStorage, and then host_ and hostHandle_ change as a pair; a new pointer
  // beside an old handle would make the life check answer for the wrong object.
  HRESULT set_IStorage(ImavArcStorage* Value) override;

  // Application window.
  HRESULT get_MainWindowHandle(int32_t* Value) override;
  // A window handle fits the 32-bit parameter even in a 64-bit process, since Windows uses only
  // the low 32 bits of it.
  HRESULT put_MainWindowHandle(int32_t Value) override;
  // One step back is all there is, because savedWindow_ is a single slot. With window 100 in use,
  // a put of 200 saves 100 and a further put of 300 saves 200, so 100 is then no longer
  // remembered.
  HRESULT RestoreMainWindowHandle() override;

  HRESULT Export(TmavArcEnumFormatExport typeFormat, const QString& fileName, VARIANT_BOOL OpenFileAfterExport) override;
  HRESULT get_FormatLabelAxisDateTime(QString* Value) override;
  HRESULT put_FormatLabelAxisDateTime(const QString& Value) override;

  // Members without effect: puts change nothing, gets give the zero value.
  HRESULT get_IsShowFilterPanel(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowFilterPanel(VARIANT_BOOL Value) override;
  HRESULT get_IsShowGroupByBox(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowGroupByBox(VARIANT_BOOL Value) override;
  HRESULT get_WidthLineGraphic(int16_t* Value) override;
  // The value is not kept: a put of 3 followed by a get gives 0. A host must not use the members
  // of this group to remember its own settings, nor take a successful put as a sign that the view
  // has changed.
  HRESULT put_WidthLineGraphic(int16_t Value) override;
  HRESULT get_GraphicsTypeSeriesPeriodicAnalog(TmavArcEnumGraphicsTypeSeries* Value) override;
  HRESULT put_GraphicsTypeSeriesPeriodicAnalog(TmavArcEnumGraphicsTypeSeries Value) override;
  HRESULT get_GraphicsTypeSeriesPeriodicCounter(TmavArcEnumGraphicsTypeSeries* Value) override;
  HRESULT put_GraphicsTypeSeriesPeriodicCounter(TmavArcEnumGraphicsTypeSeries Value) override;
  HRESULT get_ShowGraphicsGrid(TmavArcEnumShowGraphicsGrid* Value) override;
  HRESULT put_ShowGraphicsGrid(TmavArcEnumShowGraphicsGrid Value) override;
  HRESULT get_ColorBackGraphics(int32_t* Value) override;
  HRESULT put_ColorBackGraphics(int32_t Value) override;
  HRESULT get_IsShowGraphicsAxisCaption(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowGraphicsAxisCaption(VARIANT_BOOL Value) override;
  HRESULT get_ColumnsGroupingEvents(QString* Value) override;
  HRESULT put_ColumnsGroupingEvents(const QString& Value) override;
  HRESULT get_ColumnsGroupingNoPeriodicAnalogs(QString* Value) override;
  HRESULT put_ColumnsGroupingNoPeriodicAnalogs(const QString& Value) override;
  HRESULT get_ColumnsGroupingNoPeriodicCounters(QString* Value) override;
  HRESULT put_ColumnsGroupingNoPeriodicCounters(const QString& Value) override;
  HRESULT get_ColumnsGroupingLogBookOG(QString* Value) override;
  HRESULT put_ColumnsGroupingLogBookOG(const QString& Value) override;
  HRESULT get_ColumnsOrderEvents(QString* Value) override;
  HRESULT put_ColumnsOrderEvents(const QString& Value) override;
  HRESULT get_ColumnsOrderNoPeriodicAnalogs(QString* Value) override;
  HRESULT put_ColumnsOrderNoPeriodicAnalogs(const QString& Value) override;
  HRESULT get_ColumnsOrderNoPeriodicCounters(QString* Value) override;
  HRESULT put_ColumnsOrderNoPeriodicCounters(const QString& Value) override;
  HRESULT get_ColumnsOrderLogBookOG(QString* Value) override;
  HRESULT put_ColumnsOrderLogBookOG(const QString& Value) override;
  HRESULT get_ColumnsHiddenEvents(QString* Value) override;
  HRESULT put_ColumnsHiddenEvents(const QString& Value) override;
  HRESULT get_ColumnsHiddenNoPeriodicAnalogs(QString* Value) override;
  HRESULT put_ColumnsHiddenNoPeriodicAnalogs(const QString& Value) override;
  HRESULT get_ColumnsHiddenNoPeriodicCounters(QString* Value) override;
  HRESULT put_ColumnsHiddenNoPeriodicCounters(const QString& Value) override;
  HRESULT get_ColumnsHiddenLogBookOG(QString* Value) override;
  HRESULT put_ColumnsHiddenLogBookOG(const QString& Value) override;
  HRESULT get_ColumnsConfigEvents(QString* Value) override;
  HRESULT put_ColumnsConfigEvents(const QString& Value) override;
  HRESULT get_ColumnsConfigNoPeriodicAnalogs(QString* Value) override;
  HRESULT put_ColumnsConfigNoPeriodicAnalogs(const QString& Value) override;
  HRESULT get_ColumnsConfigNoPeriodicCounters(QString* Value) override;
  HRESULT put_ColumnsConfigNoPeriodicCounters(const QString& Value) override;
  HRESULT get_ColumnsConfigLogBookOG(QString* Value) override;
  HRESULT put_ColumnsConfigLogBookOG(const QString& Value) override;

  // Reports through the export form.
  HRESULT DesignReport(const QString& templateFileName) override;
  HRESULT BuildReport(const QString& templateFileName) override;
  HRESULT ExportToXLS(const QString& fileName, VARIANT_BOOL Pictures, VARIANT_BOOL PageBreaks, VARIANT_BOOL WYSIWYG,
                      VARIANT_BOOL AsText, VARIANT_BOOL Background, VARIANT_BOOL OpenExcelAfterExport) override;
  // The three XLS members take the same seven arguments in the same order, a file name and six
  // flags. As the flags share one type, two of them swapped by mistake still compile, so check any
  // change by position.
  HRESULT ExportToXLS_Tobrinsk(const QString& fileName, VARIANT_BOOL Pictures, VARIANT_BOOL PageBreaks,
                               VARIANT_BOOL WYSIWYG, VARIANT_BOOL AsText, VARIANT_BOOL Background,
                               VARIANT_BOOL OpenExcelAfterExport) override;
  HRESULT ExportToXLS_ASUTPPS(const QString& fileName, VARIANT_BOOL Pictures, VARIANT_BOOL PageBreaks,
                              VARIANT_BOOL WYSIWYG, VARIANT_BOOL AsText, VARIANT_BOOL Background,
                              VARIANT_BOOL OpenExcelAfterExport) override;
  HRESULT User_ExportFRX(TxModalResult* Result) override;

  //! The registry value (current user, under the viewer's key) naming the folder of the
  //! ExportToXLS_ASUTPPS templates; without it "Templates" in the export form's folder.
  static constexpr char kTemplatesFolderKey[] = "Software\\MAV\\ArcProgram\\HulmView";
  static constexpr char kTemplatesFolderValue[] = "TemplatesFolderASUTPPS";

  // Members of the view form.
  HRESULT get_Visible(VARIANT_BOOL* Value) override;
  // VARIANT_BOOL is a 16-bit integer in which true is -1, but a host may pass 1. Incoming flags
  // need a test against zero, as a comparison with VARIANT_TRUE would read 1 as false; outgoing
  // ones should be VARIANT_TRUE or VARIANT_FALSE.
  HRESULT put_Visible(VARIANT_BOOL Value) override;
  HRESULT get_AutoScroll(VARIANT_BOOL* Value) override;
  HRESULT put_AutoScroll(VARIANT_BOOL Value) override;
  HRESULT get_AutoSize(VARIANT_BOOL* Value) override;
  HRESULT put_AutoSize(VARIANT_BOOL Value) override;
  HRESULT get_AxBorderStyle(TxActiveFormBorderStyle* Value) override;
  HRESULT put_AxBorderStyle(TxActiveFormBorderStyle Value) override;
  HRESULT get_BorderWidth(int32_t* Value) override;
  HRESULT put_BorderWidth(int32_t Value) override;
  // Text is assigned into the caller's own QString, so unlike the interface pointers it leaves the
  // caller nothing to release.
  HRESULT get_Caption(QString* Value) override;
  HRESULT get_Color(int32_t* Value) override;
  HRESULT put_Color(int32_t Value) override;
  HRESULT get_Font(IFontDisp** Value) override;
  HRESULT put_Font(IFontDisp* Value) override;
  // Automation knows two ways to assign an object property: a plain assignment calls the put,
  // while Visual Basic's Set statement calls the putref. Both are declared so that either spelling
  // in a host reaches the font.
  HRESULT putref_Font(IFontDisp* Value) override;
  HRESULT get_KeyPreview(VARIANT_BOOL* Value) override;
  HRESULT put_KeyPreview(VARIANT_BOOL Value) override;
  HRESULT get_PixelsPerInch(int32_t* Value) override;
  HRESULT put_PixelsPerInch(int32_t Value) override;
  HRESULT get_PrintScale(TxPrintScale* Value) override;
  HRESULT put_PrintScale(TxPrintScale Value) override;
  HRESULT get_Scaled(VARIANT_BOOL* Value) override;
  HRESULT put_Scaled(VARIANT_BOOL Value) override;
  HRESULT get_Active(VARIANT_BOOL* Value) override;
  HRESULT get_DropTarget(VARIANT_BOOL* Value) override;
  HRESULT put_DropTarget(VARIANT_BOOL Value) override;
  HRESULT get_HelpFile(QString* Value) override;
  HRESULT put_HelpFile(const QString& Value) override;
  HRESULT get_PopupMode(TxPopupMode* Value) override;
  HRESULT put_PopupMode(TxPopupMode Value) override;
  HRESULT get_ScreenSnap(VARIANT_BOOL* Value) override;
  HRESULT put_ScreenSnap(VARIANT_BOOL Value) override;
  HRESULT get_SnapBuffer(int32_t* Value) override;
  HRESULT put_SnapBuffer(int32_t Value) override;
  HRESULT get_DockSite(VARIANT_BOOL* Value) override;
  HRESULT put_DockSite(VARIANT_BOOL Value) override;
  HRESULT get_DoubleBuffered(VARIANT_BOOL* Value) override;
  HRESULT put_DoubleBuffered(VARIANT_BOOL Value) override;
  HRESULT get_AlignDisabled(VARIANT_BOOL* Value) override;
  HRESULT get_MouseInClient(VARIANT_BOOL* Value) override;
  HRESULT get_VisibleDockClientCount(int32_t* Value) override;
  HRESULT get_UseDockManager(VARIANT_BOOL* Value) override;
  HRESULT put_UseDockManager(VARIANT_BOOL Value) override;
  HRESULT get_Enabled(VARIANT_BOOL* Value) override;
  HRESULT put_Enabled(VARIANT_BOOL Value) override;
  HRESULT get_ExplicitLeft(int32_t* Value) override;
  HRESULT get_ExplicitTop(int32_t* Value) override;
  HRESULT get_ExplicitWidth(int32_t* Value) override;
  HRESULT get_ExplicitHeight(int32_t* Value) override;
  HRESULT get_AlignWithMargins(VARIANT_BOOL* Value) override;
  HRESULT put_AlignWithMargins(VARIANT_BOOL Value) override;
  HRESULT AboutBox() override;
  HRESULT get_TypeQueryDateTime(TmavArcEnumTypeQueryDateTime* Value) override;
  HRESULT put_TypeQueryDateTime(TmavArcEnumTypeQueryDateTime Value) override;
  HRESULT get_NameViewGroup(QString* Value) override;
  HRESULT put_NameViewGroup(const QString& Value) override;
  HRESULT get_TypePeriod(TmavArcEnumTypePeriod* Value) override;
  HRESULT put_TypePeriod(TmavArcEnumTypePeriod Value) override;
  HRESULT get_Period(int32_t* Value) override;
  // A period is split over two members, the unit in TypePeriod and the count here. A host that
  // changes both makes two puts, and between them the new half stands beside the old one.
  HRESULT put_Period(int32_t Value) override;
  HRESULT get_IsShowPeriodicAnalogs(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowPeriodicAnalogs(VARIANT_BOOL Value) override;
  HRESULT get_IsShowPeriodicCounters(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowPeriodicCounters(VARIANT_BOOL Value) override;
  HRESULT get_IsShowNoPeriodicAnalogs(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowNoPeriodicAnalogs(VARIANT_BOOL Value) override;
  HRESULT get_IsShowNoPeriodicCounters(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowNoPeriodicCounters(VARIANT_BOOL Value) override;
  HRESULT get_IsShowEvents(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowEvents(VARIANT_BOOL Value) override;
  HRESULT get_IsShowLogBookOG(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowLogBookOG(VARIANT_BOOL Value) override;
  HRESULT get_IsShowGraphics(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowGraphics(VARIANT_BOOL Value) override;
  HRESULT BeginUpdate() override;
  HRESULT EndUpdate() override;
  HRESULT Reload() override;
  // Times are numbers of days, so 0.5 is twelve hours and one hour is 1/24. Such fractions are
  // rarely exact in binary, so compare times with a tolerance unless the very same stored number
  // is meant.
  HRESULT get_BeginDate(double* Value) override;
  HRESULT put_BeginDate(double Value) override;
  HRESULT get_EndDate(double* Value) override;
  HRESULT put_EndDate(double Value) override;
  HRESULT get_IsShiftDateTime(VARIANT_BOOL* Value) override;
  HRESULT put_IsShiftDateTime(VARIANT_BOOL Value) override;
  HRESULT get_NumberSignPeriodicAnalog(int32_t* Value) override;
  HRESULT put_NumberSignPeriodicAnalog(int32_t Value) override;
  HRESULT get_NumberSignNoPeriodicAnalog(int32_t* Value) override;
  HRESULT put_NumberSignNoPeriodicAnalog(int32_t Value) override;
  // Only the put is declared here, with no matching get beside it, so a host that needs the order
  // later should remember what it set.
  HRESULT put_SortOrderColumnDateTime(TmavArcEnumSortOrder Value) override;
  HRESULT get_IsAutoUpdatePeriodicAnalogs(VARIANT_BOOL* Value) override;
  HRESULT put_IsAutoUpdatePeriodicAnalogs(VARIANT_BOOL Value) override;
  HRESULT get_IsAutoUpdatePeriodicCounters(VARIANT_BOOL* Value) override;
  HRESULT put_IsAutoUpdatePeriodicCounters(VARIANT_BOOL Value) override;
  HRESULT get_IsAutoUpdateEvents(VARIANT_BOOL* Value) override;
  HRESULT put_IsAutoUpdateEvents(VARIANT_BOOL Value) override;
  HRESULT get_IsAutoUpdateNoPeriodicAnalogs(VARIANT_BOOL* Value) override;
  HRESULT put_IsAutoUpdateNoPeriodicAnalogs(VARIANT_BOOL Value) override;
  HRESULT get_IsAutoUpdateNoPeriodicCounters(VARIANT_BOOL* Value) override;
  HRESULT put_IsAutoUpdateNoPeriodicCounters(VARIANT_BOOL Value) override;
  HRESULT get_IsAutoUpdateLogBookOG(VARIANT_BOOL* Value) override;
  HRESULT put_IsAutoUpdateLogBookOG(VARIANT_BOOL Value) override;
  HRESULT get_LastCountTime(int32_t* Value) override;
  HRESULT put_LastCountTime(int32_t Value) override;
  HRESULT get_LastTypeTime(TmavArcEnumTypePeriod* Value) override;
  HRESULT put_LastTypeTime(TmavArcEnumTypePeriod Value) override;
  HRESULT get_LastMonth(int16_t* Value) override;
  HRESULT put_LastMonth(int16_t Value) override;
  HRESULT get_LastYear(int16_t* Value) override;
  HRESULT put_LastYear(int16_t Value) override;
  // The result is a 32-bit number, too narrow for a pointer in a 64-bit process. The view-read
  // objects treat such a number as a handle: their put_Storage resolves it in the handle table
  // together with the kind it expects. It must not be cast to a pointer.
  HRESULT get_VCLObject(int32_t* aVCLObject) override;
  HRESULT get_IsActive(VARIANT_BOOL* Value) override;
  HRESULT put_IsActive(VARIANT_BOOL Value) override;
  // OpenFileAfterExport is a pointer here but a plain value in Export, so this member can hand the
  // choice back to the host.
  HRESULT User_Export(VARIANT_BOOL* OpenFileAfterExport, TxModalResult* Result) override;
  HRESULT User_ShowListGroups(VARIANT_BOOL aIsEnableEditViewGroup, VARIANT_BOOL aShowAsSelected, VARIANT_BOOL aShowGroupAllPar, QString* aSelectedNameGroup) override;
  HRESULT User_Print() override;
  //! The dialog "Параметры просмотра данных" over this control; Result 1 for OK, 2 for cancel.
  HRESULT User_EditConfigViewData(VARIANT_BOOL aIsEnableEditViewGroup, TxModalResult* Result) override;
  // The out pointer stands before the last two flags, not at the end. The first two arguments
  // therefore match User_EditConfigViewData, and a call written for that member is extended by
  // appending.
  HRESULT User_EditConfigViewData2(VARIANT_BOOL aIsEnableEditViewGroup, TxModalResult* Result,
                                   VARIANT_BOOL aVisibleFiltrView, VARIANT_BOOL aVisiblePeriodData) override;
  HRESULT User_PrintPreview() override;
  HRESULT get_MinIntervalUpdatePeriodicAnalogs(int32_t* Value) override;
  HRESULT put_MinIntervalUpdatePeriodicAnalogs(int32_t Value) override;
  HRESULT get_MinIntervalUpdatePeriodicCounters(int32_t* Value) override;
  HRESULT put_MinIntervalUpdatePeriodicCounters(int32_t Value) override;
  HRESULT get_MinIntervalUpdateEvents(int32_t* Value) override;
  HRESULT put_MinIntervalUpdateEvents(int32_t Value) override;
  HRESULT get_MinIntervalUpdateNoPeriodicAnalogs(int32_t* Value) override;
  HRESULT put_MinIntervalUpdateNoPeriodicAnalogs(int32_t Value) override;
  HRESULT get_MinIntervalUpdateNoPeriodicCounters(int32_t* Value) override;
  HRESULT put_MinIntervalUpdateNoPeriodicCounters(int32_t Value) override;
  HRESULT get_MinIntervalUpdateLogBookOG(int32_t* Value) override;
  HRESULT put_MinIntervalUpdateLogBookOG(int32_t Value) override;
  HRESULT get_RecalculationValuePeriodicAnalog(TmavArcEnumRecalculationValue* Value) override;
  HRESULT put_RecalculationValuePeriodicAnalog(TmavArcEnumRecalculationValue Value) override;
  HRESULT get_RecalculationValuePeriodicCounter(TmavArcEnumRecalculationValue* Value) override;
  HRESULT put_RecalculationValuePeriodicCounter(TmavArcEnumRecalculationValue Value) override;
  HRESULT get_ActivePageViewData(TmavArcEnumPageViewData* Value) override;
  HRESULT put_ActivePageViewData(TmavArcEnumPageViewData Value) override;
  HRESULT Print() override;
  HRESULT get_IsHideTabs(VARIANT_BOOL* Value) override;
  HRESULT put_IsHideTabs(VARIANT_BOOL Value) override;
  HRESULT get_BeginDateViewRead(double* Value) override;
  HRESULT put_BeginDateViewRead(double Value) override;
  HRESULT get_EndDateViewRead(double* Value) override;
  HRESULT put_EndDateViewRead(double Value) override;
  HRESULT get_IsSetViewGroupFilterOverObjectForLogBookOG(VARIANT_BOOL* Value) override;
  HRESULT put_IsSetViewGroupFilterOverObjectForLogBookOG(VARIANT_BOOL Value) override;
  HRESULT get_IsSaveStateToRegistry(VARIANT_BOOL* Value) override;
  HRESULT put_IsSaveStateToRegistry(VARIANT_BOOL Value) override;
  HRESULT get_BeginDateStr(QString* Value) override;
  HRESULT put_BeginDateStr(const QString& Value) override;
  HRESULT get_EndDateStr(QString* Value) override;
  HRESULT put_EndDateStr(const QString& Value) override;
  HRESULT get_IsHidePeriodicAnalogNoDataRow(VARIANT_BOOL* Value) override;
  HRESULT put_IsHidePeriodicAnalogNoDataRow(VARIANT_BOOL Value) override;
  HRESULT get_IsHidePeriodicCounterNoDataRow(VARIANT_BOOL* Value) override;
  HRESULT put_IsHidePeriodicCounterNoDataRow(VARIANT_BOOL Value) override;
  HRESULT get_IsShowLastRecordNoPeriodicAnalog(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowLastRecordNoPeriodicAnalog(VARIANT_BOOL Value) override;
  HRESULT get_IsShowLastRecordNoPeriodicCounter(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowLastRecordNoPeriodicCounter(VARIANT_BOOL Value) override;
  HRESULT get_IsShowLastRecordEvent(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowLastRecordEvent(VARIANT_BOOL Value) override;
  HRESULT get_IsPeriodicCounterNullUndef(VARIANT_BOOL* Value) override;
  HRESULT put_IsPeriodicCounterNullUndef(VARIANT_BOOL Value) override;
  HRESULT Refresh() override;
  // The list travels as a pointer and a count, and FreePeriodsList takes the same pair by address.
  // A host should keep both unchanged until it gives them back.
  HRESULT GetPeriodsList(TmavArcPeriod** a_ppArcPeriods, int32_t* a_pCount) override;
  HRESULT Charts_SetShowOnOnePlot(TmavArcEnumTypeArc chartType, VARIANT_BOOL show) override;
  HRESULT FreePeriodsList(TmavArcPeriod** a_ppArcPeriods, int32_t* a_pCount) override;
  HRESULT get_RecorderMode(VARIANT_BOOL* Value) override;
  HRESULT put_RecorderMode(VARIANT_BOOL Value) override;
  HRESULT get_ShowCustomBgColors(VARIANT_BOOL* Value) override;
  HRESULT put_ShowCustomBgColors(VARIANT_BOOL Value) override;
  HRESULT SetTableCaption(const QString& NewCaption, int32_t TableType) override;
  HRESULT SetShortInfoText(const QString& Value) override;
  HRESULT SetUserInfoText(const QString& Value) override;
  HRESULT get_CustomTypePeriod(TmavArcEnumTypePeriod* Value) override;
  HRESULT put_CustomTypePeriod(TmavArcEnumTypePeriod Value) override;
  HRESULT get_CustomPeriod(int32_t* Value) override;
  HRESULT put_CustomPeriod(int32_t Value) override;
  HRESULT get_IsShowPeriodicAnalogCodePar(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowPeriodicAnalogCodePar(VARIANT_BOOL Value) override;
  HRESULT get_IsShowPeriodicCounterCodePar(VARIANT_BOOL* Value) override;
  HRESULT put_IsShowPeriodicCounterCodePar(VARIANT_BOOL Value) override;

private:
  // Carries the six switches of an XLS export as plain bools, so that ExportXls does not depend on
  // how VARIANT_BOOL spells true.
  struct XlsFlags {
    // The order equals that of the flag parameters in the XLS members: Pictures goes to pictures,
    // PageBreaks to pageBreaks, and so on to OpenExcelAfterExport, which goes to openAfterExport.
    // Brace initialisation fills by position, so reordering these names would silently exchange
    // switches.
    bool pictures, pageBreaks, wysiwyg, asText, background, openAfterExport;
  };
  //! The spreadsheet export of the report in the export form's template field; the form shown
  //! modally when the field is empty or the template does not load or build.
  void ExportXls(const QString& fileName, const XlsFlags& flags, int oneFileMode);
  // Static because the answer rests on no state of the control. The registry value is read for the
  // current user, so two Windows accounts on one machine can get different folders.
  static QString TemplatesFolderASUTPPS();

  //! The view form, made with the widget.
  mavArc::TmavArcView& Form();
  //! Makes the form and binds its storage hook and events.
  QWidget* MakeForm();
  //! The form lets go of the storage it reads before the binding changes.
  void DropFormStorage();
  //! A put of a member the property-notify sinks watch (id 0: one they do not).
  template <class F>
  HRESULT PutMember(DISPID id, F&& change) {
    // Zero serves as the mark for an unwatched member, although Automation also uses dispatch id 0
    // for an object's default member; a watched member therefore needs another id. The extra
    // lambda drops whatever change returns, so its result never becomes the member's status.
    if (id == 0) return Member([&] { change(); });
    // Forwarding is allowed here because the two branches exclude each other, so change is used
    // once at most.
    return NotifiedMember(id, std::forward<F>(change));
  }

  //! A put that the property-notify sinks watch: S_FALSE when one refuses.
  template <class F>
  HRESULT NotifiedMember(DISPID id, F&& change) {
    // The result of NotifiedPut is passed back through Member, which is how a refusal reaches the
    // host. S_FALSE counts as success in COM: a host that tests only for failure will not notice
    // that its put was refused and has to compare with S_OK. The lambda holds references to id and
    // change, so it must run before this call returns.
    return Member([&] { return NotifiedPut(notify_, id, std::forward<F>(change)); });
  }
  //! A get that gives a value.
  template <class T, class F>
  HRESULT Getter(T* value, F&& read) {
    // If read throws, the assignment has not yet happened and the host's variable keeps its former
    // content. The type of the result follows from the pointer, so read has to deliver the
    // interface's own form: a C++ true stored in a VARIANT_BOOL becomes 1, not -1.
    return Member([&] {
      // Tested before read is called, so a null pointer costs no work on the form and has no side
      // effects.
      if (!value) return E_POINTER;
      *value = read();
      // Needed because the lambda also returns E_POINTER: its return type is deduced from both
      // statements, which must agree.
      return S_OK;
    });
  }

  //! The host's storage while it lives; forgotten once its object is gone.
  ImavArcStorage* HostStorage();
  //! The storage to show: the host's, or the control's own (made when missing); null when none
  //! can be made.
  ComPtr<ImavArcStorage> TakeStorage();
  //! The core storage of the storage to show.
  mavArc::TmavArcIBStorage* CoreStorage();
  //! Lets the own storage object go.
  void ReleaseOwnStorage();

  // Holds the sinks that NotifiedMember passes to NotifiedPut. In the IPropertyNotifySink contract
  // OnRequestEdit comes before a change and may refuse it, and OnChanged follows once the value is
  // in place.
  ConnectionPoint<IPropertyNotifySink> notify_;
  // Declared ahead of the storage members, so it is destroyed after them.
  ControlWidget widget_;

  // The host's storage, not counted: the host keeps it alive while it is set. The handle of its
  // core tells whether it still lives.
  ImavArcStorage* host_ = nullptr;
  // The life check needs a number of its own because host_ cannot be asked: once the object is
  // gone, a call through the pointer would touch freed memory. A handle is looked up in a table
  // instead, as get_Storage of the view-read objects does. It is 0 while no host storage is set.
  int32_t hostHandle_ = 0;
  // Counted, unlike host_, since nobody but the control is bound to keep this object alive. It is
  // empty until TakeStorage has to make a storage, and ReleaseOwnStorage gives the reference up
  // again.
  ComPtr<ImavArcStorage> own_;
  //! The form's handle while it lives (0 when gone).
  int32_t formHandle_ = 0;
  //! The application window before the last MainWindowHandle put.
  int32_t savedWindow_ = 0;
};

}  // namespace mav::mavarc
