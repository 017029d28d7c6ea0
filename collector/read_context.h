#pragma once
// The state the read side of the collection server shares across the process, in one object the
// program creates (and each test afresh): the history numbers, the gathering buffer, the
// reported codes, the general history, the own-change counter, the settings, the storage, the
// error indicator and the daily log file.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/log.h"

namespace mavArc {

class TConfigProgramServer;
class TmavArcIBStorage;
class TmavArcReadHistoryStateBase;

class TmavArcReadContext {
public:
  //! Becomes the current context; the settings are made (defaults, switches, customer mode) but
  //! not read. Installs the timer alarms' exception handler (errors of the general history).
  TmavArcReadContext();
  //! Restores the context that was current before, and the default alarm handler with it.
  ~TmavArcReadContext();
  TmavArcReadContext(const TmavArcReadContext&) = delete;
  TmavArcReadContext& operator=(const TmavArcReadContext&) = delete;

  //! The current context; raises when there is none.
  static TmavArcReadContext& Current();
  //! Whether a context exists.
  static bool Exists();

  //! The settings object.
  TConfigProgramServer& Config() { return *config_; }
  //! The program's general history (errors of alarm callbacks, of the shell).
  TmavArcReadHistoryStateBase& GeneralHistory() { return *generalHistory_; }

  //! The next history number (the first is 1).
  uint32_t NextHistoryNumber() { return ++historyNumber_; }

  //! The one open storage; null while none is open.
  TmavArcIBStorage* Storage = nullptr;
  //! Switches the main window's error indicator on; installed by the shell.
  std::function<void()> ErrorIndicator;
  //! Tells the state window to forget an object (a system, server or archive) about to go.
  std::function<void(const void* object)> ForgetObject;
  //! Own changes of the read configuration that the next change notices must not report.
  int OwnChangeCount = 0;

  //! The gathering buffer of small requests, the numbers of the archive requests in it and whether
  //! gathering runs.
  std::vector<uint8_t> StickBuffer;
  std::vector<uint32_t> StickNumbers;
  bool Sticking = false;

  //! Parameter codes already reported missing by the record saver.
  std::set<std::string> ReportedCodes;
  //! Parameter codes the archive files reader could not create, reported once for the process.
  std::set<std::string> FilesReportedCodes;

  //! The record saver's marks waiting for their records.
  std::shared_ptr<void> SaverState;

  //! The daily log file of the histories, made at the first line written.
  std::unique_ptr<mav::log::FileSink> LogFile;
  //! Closes the log file; the next entry opens it again.
  void CloseLogFile();

private:
  TmavArcReadContext* previous_;
  uint32_t historyNumber_ = 0;
  std::unique_ptr<TConfigProgramServer> config_;
  std::unique_ptr<TmavArcReadHistoryStateBase> generalHistory_;
};

//! The settings of the current context.
TConfigProgramServer& ReadConfig();

}  // namespace mavArc
