#pragma once
// The collection server's settings: stored under the current user's
// "Software\MAV\ArcProgram\HulmServer", with the run-time switches and the customer mode.
#include <QString>

#include "app/app_registry_storage.h"
#include "platform/datetime.h"

namespace mavArc {

class TConfigProgramServer : public mav::TmavAppRegistryStorage {
  Q_OBJECT

public:
  //! Limit of the histories of servers and archives.
  enum TmavArcReadLogLimit : int { llNoLimit = 0, llTime = 1, llCountRecord = 2 };
  Q_ENUM(TmavArcReadLogLimit)
  //! Unit of LogPeriod.
  enum TmavArcReadLogTypePeriod : int { ltpHour = 0, ltpDay = 1 };
  Q_ENUM(TmavArcReadLogTypePeriod)

private:
  Q_PROPERTY(QString AliasName MEMBER AliasName)
  Q_PROPERTY(bool AutoStartRead MEMBER AutoStartRead)
  Q_PROPERTY(bool HideMainWindow MEMBER HideMainWindow)
  Q_PROPERTY(ushort DelayStartRead MEMBER DelayStartRead)
  Q_PROPERTY(QString WDHost MEMBER WDHost)
  Q_PROPERTY(bool QueryDataStart MEMBER QueryDataStart)
  Q_PROPERTY(uint TryCountConnect MEMBER TryCountConnect)
  Q_PROPERTY(bool SaveActiveReadArc MEMBER SaveActiveReadArc)
  Q_PROPERTY(TmavArcReadLogLimit LogLimitType MEMBER LogLimitType)
  Q_PROPERTY(int LogPeriod MEMBER LogPeriod)
  Q_PROPERTY(TmavArcReadLogTypePeriod LogTypePeriod MEMBER LogTypePeriod)
  Q_PROPERTY(int LogCountRecord MEMBER LogCountRecord)
  Q_PROPERTY(bool IsLogSave MEMBER IsLogSave)
  Q_PROPERTY(QString LogPath MEMBER LogPath)
  Q_PROPERTY(bool IsLogSaveWarnings MEMBER IsLogSaveWarnings)
  Q_PROPERTY(bool IsLogSaveMessages MEMBER IsLogSaveMessages)
  Q_PROPERTY(bool IsSaveActiveReadArc MEMBER IsSaveActiveReadArc)
  Q_PROPERTY(bool CreateSRVFile MEMBER CreateSRVFile)
  Q_PROPERTY(QString SRVPath MEMBER SRVPath)
  Q_PROPERTY(bool SRVWriteToStorage MEMBER SRVWriteToStorage)
  Q_PROPERTY(bool IsCheckDataRecordTime MEMBER IsCheckDataRecordTime)
  Q_PROPERTY(int CheckDataRecordMinutes MEMBER CheckDataRecordMinutes)
  Q_PROPERTY(bool IsSRVWritePeriodicAnalogs MEMBER IsSRVWritePeriodicAnalogs)
  Q_PROPERTY(bool IsSRVWritePeriodicCounters MEMBER IsSRVWritePeriodicCounters)
  Q_PROPERTY(bool IsSRVWriteEvents MEMBER IsSRVWriteEvents)
  Q_PROPERTY(bool IsAsyncWriteData MEMBER IsAsyncWriteData)
  Q_PROPERTY(bool IsCheckGoReadNext MEMBER IsCheckGoReadNext)
  Q_PROPERTY(QString PathFilesArc MEMBER PathFilesArc)

public:
  //! The defaults; evaluates the switches "DEBUG", "KVRT+", "KVRT-" and the customer mode.
  TConfigProgramServer();

  //! The local machine's key of the customer mode value "KVRT".
  static constexpr char KvrtKeyPath[] = "Software\\MAV\\ArcProgram\\HulmServer";
  //! The box shown when that key cannot be written.
  static constexpr char KvrtErrorText[] =
      "Невозможно открыть ключ реестра. Возможно нет прав для выполнения операции KVRT+/-";
  //! The program's directory with a trailing "/".
  static QString ProgramDirectory();

  QString AliasName;
  bool AutoStartRead = false;
  bool HideMainWindow = false;
  ushort DelayStartRead = 10;
  QString WDHost;
  bool QueryDataStart = false;
  uint TryCountConnect = 2;
  bool SaveActiveReadArc = true;
  TmavArcReadLogLimit LogLimitType = llCountRecord;
  int LogPeriod = 1;
  TmavArcReadLogTypePeriod LogTypePeriod = ltpDay;
  int LogCountRecord = 1000;
  bool IsLogSave = false;
  QString LogPath;
  bool IsLogSaveWarnings = true;
  bool IsLogSaveMessages = true;
  bool IsSaveActiveReadArc = true;
  bool CreateSRVFile = false;
  QString SRVPath;
  bool SRVWriteToStorage = true;
  bool IsCheckDataRecordTime = true;
  int CheckDataRecordMinutes = 5;
  bool IsSRVWritePeriodicAnalogs = true;
  bool IsSRVWritePeriodicCounters = true;
  bool IsSRVWriteEvents = true;
  bool IsAsyncWriteData = true;
  bool IsCheckGoReadNext = true;
  QString PathFilesArc;

  // Run-time fields, not stored.
  //! Reading runs.
  bool Reading = false;
  //! Span of the selective read.
  mav::TDateTime SelectiveFrom;
  mav::TDateTime SelectiveTo;
  //! The switch "DEBUG" was given.
  bool DebugMode = false;
  //! The customer mode KVRT is on.
  bool KVRTMode = false;

private:
  void SettleKvrtMode();
};

using TmavArcReadLogLimit = TConfigProgramServer::TmavArcReadLogLimit;
using TmavArcReadLogTypePeriod = TConfigProgramServer::TmavArcReadLogTypePeriod;

//! The largest date-time (31.12.9999 23:59:59), the open end of a selective read.
inline constexpr mav::TDateTime mavArcMaxDateTime = 2958465.99999;

}  // namespace mavArc
