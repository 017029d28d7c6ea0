#include "collector/read_history.h"

#include <cmath>
#include <filesystem>

#include "collector/config_program_server.h"
#include "collector/read_context.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/paths.h"

namespace mavArc {

namespace {

// Peer texts may carry line breaks: every control character becomes a blank in the log line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

// The day's log file in the configured folder (made when missing); empty when the folder is
// unusable, which skips the file without a message.
std::string DailyLogPath(mav::TDateTime day) {
  const auto& config = ReadConfig();
  const std::string dir =
      config.LogPath.isEmpty() ? TConfigProgramServer::ProgramDirectory().toStdString() : config.LogPath.toStdString();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) return {};
  }
  return mav::JoinPath(dir, mavArcReadLogFileName(day));
}

mav::log::Level LogLevel(TmavArcEnumState type) {
  switch (type) {
    case esError: return mav::log::Level::Error;
    case esWarning: return mav::log::Level::Warning;
    default: return mav::log::Level::Info;
  }
}

}  // namespace

TmavArcHistoryState::TmavArcHistoryState(uint32_t number, TmavArcEnumState type, std::string text, mav::TDateTime time,
                                         TmavArcReadHistoryStateBase* owner, bool alarm)
    : Number(number ? number : TmavArcReadContext::Current().NextHistoryNumber()),
      Type(type),
      Text(std::move(text)),
      Time(time),
      Owner(owner),
      Alarm(alarm) {}

TmavArcReadHistoryStateBase::~TmavArcReadHistoryStateBase() {
  if (TmavArcReadContext::Exists()) TmavArcReadContext::Current().CloseLogFile();
}

void TmavArcReadHistoryStateBase::AddMessage(const std::string& text) { AddState(esMessage, text, false); }

void TmavArcReadHistoryStateBase::AddError(const std::string& text, bool stop, bool alarm) {
  AddState(esError, text, alarm);
  if (stop) StopByError(text);
}

void TmavArcReadHistoryStateBase::AddWarning(const std::string& text, bool alarm) { AddState(esWarning, text, alarm); }

void TmavArcReadHistoryStateBase::AddState(TmavArcEnumState type, const std::string& text, bool alarm) {
  auto& context = TmavArcReadContext::Current();
  auto* entry = new TmavArcHistoryState(0, type, text, mav::Now(), this, alarm);
  entries_.Insert(0, entry);
  if (IsReadItem()) {
    ApplyLimit();
    const auto& config = context.Config();
    if (config.IsLogSave && (type == esError || (type == esWarning && config.IsLogSaveWarnings) ||
                             (type == esMessage && config.IsLogSaveMessages)))
      WriteLogLine(*entries_.Get(0));
  }
  Changed(false);
  if (alarm && context.ErrorIndicator) context.ErrorIndicator();
}

void TmavArcReadHistoryStateBase::Changed(bool reloaded) {
  if (OnChanged) OnChanged(reloaded);
}

void TmavArcReadHistoryStateBase::ApplyLimit() {
  const auto& config = ReadConfig();
  switch (config.LogLimitType) {
    case TConfigProgramServer::llTime: {
      const double unit = config.LogTypePeriod == TConfigProgramServer::ltpHour ? mav::OneHour : 1.0;
      const mav::TDateTime cutOff = mav::Now() - config.LogPeriod * unit;
      while (entries_.getCount() > 0 && entries_.Get(entries_.getCount() - 1)->Time < cutOff)
        entries_.Delete(entries_.getCount() - 1);
      break;
    }
    case TConfigProgramServer::llCountRecord:
      while (entries_.getCount() > std::max(config.LogCountRecord, 0)) entries_.Delete(entries_.getCount() - 1);
      break;
    default:
      break;
  }
}

std::string mavArcReadLogFileName(mav::TDateTime day) {
  return "HulmServer_" + mav::FormatDateTime("dd-mm-yy", day) + ".log";
}

void TmavArcReadHistoryStateBase::WriteLogLine(const TmavArcHistoryState& entry) {
  auto& context = TmavArcReadContext::Current();
  if (!context.LogFile)
    context.LogFile =
        std::make_unique<mav::log::FileSink>(mav::log::FileSink::Options{mav::log::PlainText, "\n", 0, DailyLogPath});
  const std::string line = "TypeMessage=" + GetStringEnumState(entry.Type) +
                           " DateTime=" + mav::FormatDateTime("dd.mm.yy hh:nn:ss", entry.Time) + " " +
                           OneLine(GetLogName()) + " Message=" + OneLine(entry.Text);
  if (!context.LogFile->Write({LogLevel(entry.Type), line, GetLogName(), entry.Time})) {
    context.CloseLogFile();
    context.Config().IsLogSave = false;
    mav::NotifyMessage box;
    box.text = "Ошибка записи в файл журнала работы. Запись остановлена.";
    box.caption = mav::ApplicationTitle();
    box.kind = mav::MessageKind::Error;
    mav::ShowMessage(box);
  }
}

}  // namespace mavArc
