#pragma once
// The viewer's settings: the connection of new view windows, the view parameters a window starts
// with and the display options of the view control, kept under the current user's
// "Software\MAV\ArcProgram\HulmView"; pushed into a view control and pulled back by dispatch id.
#include <QString>

#include <cstdint>
#include <optional>

#include "app/app_registry_storage.h"
#include "platform/registry.h"

namespace mavArc {

class TmavArcViewX;

//! The settings key below the root.
inline constexpr char kViewerSettingsRoot[] = "Software\\MAV\\ArcProgram";
inline constexpr char kViewerSettingsSection[] = "HulmView";
//! The system button-face colour as a colour reference.
inline constexpr int32_t kColorBtnFace = static_cast<int32_t>(0xFF00000Fu);

class TConfigProgramView;

//! Reads the settings. A damaged settings file leaves the defaults; the users' text of it (the
//! file, the line, and that the defaults serve unsaved) comes back, to be shown once.
std::optional<QString> ReadViewerSettings(TConfigProgramView& Config);

class TConfigProgramView : public mav::TmavAppRegistryStorage {
  Q_OBJECT
  Q_PROPERTY(QString AliasName MEMBER AliasName)
  Q_PROPERTY(uint TypeQueryDateTime MEMBER TypeQueryDateTime)
  Q_PROPERTY(uint LastTypeTime MEMBER LastTypeTime)
  Q_PROPERTY(int LastCountTime MEMBER LastCountTime)
  Q_PROPERTY(short LastMonth MEMBER LastMonth)
  Q_PROPERTY(short LastYear MEMBER LastYear)
  Q_PROPERTY(uint TypePeriod MEMBER TypePeriod)
  Q_PROPERTY(int Period MEMBER Period)
  Q_PROPERTY(bool IsShowPeriodicAnalogs MEMBER IsShowPeriodicAnalogs)
  Q_PROPERTY(bool IsShowPeriodicCounters MEMBER IsShowPeriodicCounters)
  Q_PROPERTY(bool IsShowEvents MEMBER IsShowEvents)
  Q_PROPERTY(bool IsShowNoPeriodicAnalogs MEMBER IsShowNoPeriodicAnalogs)
  Q_PROPERTY(bool IsShowNoPeriodicCounters MEMBER IsShowNoPeriodicCounters)
  Q_PROPERTY(bool IsShowLogBookOG MEMBER IsShowLogBookOG)
  Q_PROPERTY(bool IsShowGraphics MEMBER IsShowGraphics)
  Q_PROPERTY(QString NameViewGroup MEMBER NameViewGroup)
  Q_PROPERTY(bool IsShiftDateTime MEMBER IsShiftDateTime)
  Q_PROPERTY(bool RunShowConfigViewData MEMBER RunShowConfigViewData)
  Q_PROPERTY(uint SortOrderDateTime MEMBER SortOrderDateTime)
  Q_PROPERTY(ushort NumberSignAfteCommaPeriodicAnalog MEMBER NumberSignAfteCommaPeriodicAnalog)
  Q_PROPERTY(ushort NumberSignAfteCommaNoPeriodicAnalog MEMBER NumberSignAfteCommaNoPeriodicAnalog)
  Q_PROPERTY(QString FormatLabelAxisDateTime MEMBER FormatLabelAxisDateTime)
  Q_PROPERTY(bool IsAutoUpdatePeriodicAnalogs MEMBER IsAutoUpdatePeriodicAnalogs)
  Q_PROPERTY(bool IsAutoUpdatePeriodicCounters MEMBER IsAutoUpdatePeriodicCounters)
  Q_PROPERTY(bool IsAutoUpdateEvents MEMBER IsAutoUpdateEvents)
  Q_PROPERTY(bool IsAutoUpdateNoPeriodicAnalogs MEMBER IsAutoUpdateNoPeriodicAnalogs)
  Q_PROPERTY(bool IsAutoUpdateNoPeriodicCounters MEMBER IsAutoUpdateNoPeriodicCounters)
  Q_PROPERTY(bool IsAutoUpdateLogBookOG MEMBER IsAutoUpdateLogBookOG)
  Q_PROPERTY(int MinIntervalUpdatePeriodicAnalogs MEMBER MinIntervalUpdatePeriodicAnalogs)
  Q_PROPERTY(int MinIntervalUpdatePeriodicCounters MEMBER MinIntervalUpdatePeriodicCounters)
  Q_PROPERTY(int MinIntervalUpdateEvents MEMBER MinIntervalUpdateEvents)
  Q_PROPERTY(int MinIntervalUpdateNoPeriodicAnalogs MEMBER MinIntervalUpdateNoPeriodicAnalogs)
  Q_PROPERTY(int MinIntervalUpdateNoPeriodicCounters MEMBER MinIntervalUpdateNoPeriodicCounters)
  Q_PROPERTY(int MinIntervalUpdateLogBookOG MEMBER MinIntervalUpdateLogBookOG)
  Q_PROPERTY(short WidthLineGraphic MEMBER WidthLineGraphic)
  Q_PROPERTY(uint GraphicsTypeSeriesPeriodicAnalog MEMBER GraphicsTypeSeriesPeriodicAnalog)
  Q_PROPERTY(uint GraphicsTypeSeriesPeriodicCounter MEMBER GraphicsTypeSeriesPeriodicCounter)
  Q_PROPERTY(uint ShowGraphicsGrid MEMBER ShowGraphicsGrid)
  Q_PROPERTY(int ColorBackGraphics MEMBER ColorBackGraphics)
  Q_PROPERTY(bool IsConnectToMainStorage MEMBER IsConnectToMainStorage)
  Q_PROPERTY(QString DatabaseNamePath MEMBER DatabaseNamePath)
  Q_PROPERTY(QString ComputerName MEMBER ComputerName)
  Q_PROPERTY(uint TypePeriodRsrv MEMBER TypePeriodRsrv)
  Q_PROPERTY(bool IsSetViewGroupFilterOverObjectForLogBookOG MEMBER IsSetViewGroupFilterOverObjectForLogBookOG)
  Q_PROPERTY(bool IsOpenFileAfterExport MEMBER IsOpenFileAfterExport)
  Q_PROPERTY(bool IsHidePeriodicAnalogNoDataRow MEMBER IsHidePeriodicAnalogNoDataRow)
  Q_PROPERTY(bool IsHidePeriodicCounterNoDataRow MEMBER IsHidePeriodicCounterNoDataRow)
  Q_PROPERTY(bool IsShowLastRecordNoPeriodicAnalog MEMBER IsShowLastRecordNoPeriodicAnalog)
  Q_PROPERTY(bool IsShowLastRecordNoPeriodicCounter MEMBER IsShowLastRecordNoPeriodicCounter)
  Q_PROPERTY(bool IsShowLastRecordEvent MEMBER IsShowLastRecordEvent)
  Q_PROPERTY(bool IsPeriodicCounterNullUndef MEMBER IsPeriodicCounterNullUndef)
  Q_PROPERTY(bool IsShowPeriodicAnalogCodePar MEMBER IsShowPeriodicAnalogCodePar)
  Q_PROPERTY(bool IsShowPeriodicCounterCodePar MEMBER IsShowPeriodicCounterCodePar)
  Q_PROPERTY(bool IsExportFRX MEMBER IsExportFRX)
  Q_PROPERTY(bool IsReadBufferData MEMBER IsReadBufferData)

public:
  //! The defaults; the month and year of the month interval are today's.
  TConfigProgramView();

  //! The stored values of the current user, then "IsShiftDateTime" from the local machine when
  //! the user has none, and "IsEnableEditViewGroup" from the local machine only.
  void Read() override;
  //! Writes the settings. Once the user was told that the settings file is damaged (see
  //! ReadViewerSettings), a write that the damage refuses is only logged.
  void Write() override;

  //! Puts the settings into a view control (and its storage object) in their fixed order; the
  //! control's automatic re-reads are always switched off.
  void ApplySettingsToView(TmavArcViewX& View) const;
  //! Takes the view parameters back from a view control and its storage, then writes.
  void ReadSettingsFromView(TmavArcViewX& View);

  //! The settings file was found damaged and the user told so: the defaults serve, unsaved.
  bool DamagedFileTold = false;

  QString AliasName;
  uint TypeQueryDateTime = 0;
  uint LastTypeTime = 4;
  int LastCountTime = 1;
  short LastMonth = 1;
  short LastYear = 2000;
  uint TypePeriod = 0;
  int Period = 0;
  bool IsShowPeriodicAnalogs = true;
  bool IsShowPeriodicCounters = true;
  bool IsShowEvents = true;
  bool IsShowNoPeriodicAnalogs = true;
  bool IsShowNoPeriodicCounters = true;
  bool IsShowLogBookOG = true;
  bool IsShowGraphics = true;
  QString NameViewGroup = QStringLiteral("Все параметры");
  bool IsShiftDateTime = true;
  bool RunShowConfigViewData = true;
  uint SortOrderDateTime = 0;
  ushort NumberSignAfteCommaPeriodicAnalog = 2;
  ushort NumberSignAfteCommaNoPeriodicAnalog = 2;
  QString FormatLabelAxisDateTime = QStringLiteral("dd.mm.yy hh:mm:ss");
  bool IsAutoUpdatePeriodicAnalogs = true;
  bool IsAutoUpdatePeriodicCounters = true;
  bool IsAutoUpdateEvents = true;
  bool IsAutoUpdateNoPeriodicAnalogs = true;
  bool IsAutoUpdateNoPeriodicCounters = true;
  bool IsAutoUpdateLogBookOG = true;
  int MinIntervalUpdatePeriodicAnalogs = 60;
  int MinIntervalUpdatePeriodicCounters = 60;
  int MinIntervalUpdateEvents = 60;
  int MinIntervalUpdateNoPeriodicAnalogs = 60;
  int MinIntervalUpdateNoPeriodicCounters = 60;
  int MinIntervalUpdateLogBookOG = 60;
  short WidthLineGraphic = 1;
  uint GraphicsTypeSeriesPeriodicAnalog = 0;
  uint GraphicsTypeSeriesPeriodicCounter = 2;
  uint ShowGraphicsGrid = 1;
  int ColorBackGraphics = kColorBtnFace;
  bool IsConnectToMainStorage = true;
  QString DatabaseNamePath;
  QString ComputerName;
  uint TypePeriodRsrv = 1;
  bool IsSetViewGroupFilterOverObjectForLogBookOG = false;
  bool IsOpenFileAfterExport = false;
  bool IsHidePeriodicAnalogNoDataRow = false;
  bool IsHidePeriodicCounterNoDataRow = false;
  bool IsShowLastRecordNoPeriodicAnalog = true;
  bool IsShowLastRecordNoPeriodicCounter = true;
  bool IsShowLastRecordEvent = true;
  bool IsPeriodicCounterNullUndef = true;
  bool IsShowPeriodicAnalogCodePar = false;
  bool IsShowPeriodicCounterCodePar = false;
  bool IsExportFRX = false;
  bool IsReadBufferData = true;

  //! Editing of view groups is allowed (local machine only, never written).
  bool IsEnableEditViewGroup = true;
};

//! A registry value read as text: a string as it is, an integer in decimal, "" otherwise.
QString ReadRegistryValueAsText(mav::RegistryRoot Root, const QString& Path, const QString& Name);
//! A boolean from text: a number (non-zero true), else "True"/"False" in any case.
std::optional<bool> BoolFromText(const QString& Text);

}  // namespace mavArc
