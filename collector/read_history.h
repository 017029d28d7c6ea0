#pragma once
// Histories of the read systems, servers and archives: entries newest first, trimmed by count or
// age for servers and archives, and written into the daily log file when the settings ask.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/datetime.h"
#include "storage/arc_common.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcReadHistoryStateBase;

//! One entry.
class TmavArcHistoryState {
public:
  //! Number 0 takes the next number of the process.
  TmavArcHistoryState(uint32_t number, TmavArcEnumState type, std::string text, mav::TDateTime time,
                      TmavArcReadHistoryStateBase* owner, bool alarm);
  virtual ~TmavArcHistoryState() = default;

  uint32_t Number;
  TmavArcEnumState Type;
  std::string Text;
  mav::TDateTime Time;
  TmavArcReadHistoryStateBase* Owner;
  //! The entry switched the error indicator on.
  bool Alarm;
};

//! Entries, the newest at index 0; owns them.
class TmavArcListHistoryState : public mavListTemplate2::TmavListTemplate2<TmavArcHistoryState> {
public:
  TmavArcListHistoryState() : TmavListTemplate2(true, {}, false) {}
};

//! The history part of systems, servers and archives.
class TmavArcReadHistoryStateBase {
public:
  TmavArcReadHistoryStateBase() = default;
  //! Frees the entries and closes the log file (the next entry opens it again).
  virtual ~TmavArcReadHistoryStateBase();
  TmavArcReadHistoryStateBase(const TmavArcReadHistoryStateBase&) = delete;
  TmavArcReadHistoryStateBase& operator=(const TmavArcReadHistoryStateBase&) = delete;

  //! A message (type 2) without alarm.
  virtual void AddMessage(const std::string& text);
  //! An error (type 0); with stop, the owning server or archive stops.
  virtual void AddError(const std::string& text, bool stop, bool alarm);
  //! A warning (type 1).
  virtual void AddWarning(const std::string& text, bool alarm);
  //! The common step: the entry, the limit, the log line, the change notice, the indicator.
  void AddState(TmavArcEnumState type, const std::string& text, bool alarm);
  //! Calls the change notification when it is set.
  void Changed(bool reloaded);

  //! The entries.
  TmavArcListHistoryState& getListHistory() { return entries_; }
  //! The change notification (true after a configuration reload).
  std::function<void(bool reloaded)> OnChanged;

protected:
  //! Servers and archives: trimmed and logged. Systems and the general history: neither.
  virtual bool IsReadItem() const { return false; }
  //! The owner's name in the log file.
  virtual std::string GetLogName() const { return {}; }
  //! Stops the owner after an error with stop (servers and archives).
  virtual void StopByError(const std::string& text) {}

private:
  void ApplyLimit();
  void WriteLogLine(const TmavArcHistoryState& entry);

  TmavArcListHistoryState entries_;
};

//! The daily log file's name for a day: "HulmServer_dd-mm-yy.log".
std::string mavArcReadLogFileName(mav::TDateTime day);

}  // namespace mavArc
