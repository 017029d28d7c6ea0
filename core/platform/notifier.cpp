/*
 * Every message goes through GetNotifier, which picks the installed notifier or falls back to the
 * log. The installed pointer is atomic and not owned, so it must outlive its use here. LogNotifier
 * and RecordingNotifier both end in DefaultAnswer when no other answer is available, so callers
 * get a button value without anyone pressing one.
 */
#include "platform/notifier.h"

#include <errno.h>

#include <atomic>

#include "platform/log.h"

namespace mav {
namespace {

LogNotifier gLogNotifier;
std::mutex gTitleMutex;
std::string gTitle;
// Null stands for the log notifier, which is what NotifierIsSet relies on.
std::atomic<Notifier*> gNotifier{nullptr};

// A question nobody can answer is told like information, with its default answer.
log::Level LevelOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return log::Level::Warning;
    case MessageKind::Error: return log::Level::Error;
    case MessageKind::Information:
    case MessageKind::Question: return log::Level::Info;
  }
  return log::Level::Info;
}

}  // namespace

void DebugLog(const std::string& text) { log::Process().Write(log::Level::Debug, text); }

std::string ApplicationTitle() {
  std::lock_guard lock(gTitleMutex);
  // The fallback is worked out on each call and not stored, so setting an empty title brings the
  // program's name back.
  return gTitle.empty() ? std::string(program_invocation_short_name) : gTitle;
}

void SetApplicationTitle(const std::string& title) {
  std::lock_guard lock(gTitleMutex);
  gTitle = title;
}

// MB_YESNO (4) gives IDYES (6); MB_OKCANCEL (1) gives IDOK (1), as does a value not listed here.
int DefaultAnswer(int buttons) { return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK; }

int DefaultAnswer(const NotifyMessage& message) {
  return message.defaultButton != 0 ? message.defaultButton : DefaultAnswer(message.buttons);
}

int LogNotifier::Message(const NotifyMessage& message) {
  log::Process().Write(LevelOf(message.kind),
                       message.caption.empty() ? message.text : message.caption + ": " + message.text);
  return DefaultAnswer(message);
}

int RecordingNotifier::Message(const NotifyMessage& message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(message);
  // Queued answers are used up oldest first and returned unchecked: after QueueAnswer(IDNO), one
  // message gets 7 and the next its default.
  if (!answers_.empty()) {
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  return DefaultAnswer(message);
}

void RecordingNotifier::QueueAnswer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

std::vector<NotifyMessage> RecordingNotifier::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void RecordingNotifier::Clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
  answers_.clear();
}

// ScopedNotifier saves the address of the log notifier when none was set; storing that as null
// makes NotifierIsSet false again once the guard ends.
void SetNotifier(Notifier* notifier) { gNotifier.store(notifier == &gLogNotifier ? nullptr : notifier); }

Notifier& GetNotifier() {
  Notifier* n = gNotifier.load();
  return n ? *n : gLogNotifier;
}

bool NotifierIsSet() { return gNotifier.load() != nullptr; }

int ShowMessage(const std::string& text, const std::string& caption, MessageKind kind, int buttons) {
  NotifyMessage message;
  message.text = text;
  message.caption = caption;
  message.kind = kind;
  message.buttons = buttons;
  return GetNotifier().Message(message);
}

int ShowMessage(const NotifyMessage& message) { return GetNotifier().Message(message); }

}  // namespace mav
