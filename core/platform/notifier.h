#pragma once
// Messages to the user from library code: a message box in window programs, the log in daemons,
// a recorder in tests. Texts are UTF-8.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace mav {

enum class MessageKind { Information, Warning, Error, Question };

// Buttons and answers, with the values of the message-box interface the programs were written for.
inline constexpr int MB_OK = 0;
inline constexpr int MB_OKCANCEL = 1;
inline constexpr int MB_YESNOCANCEL = 3;
inline constexpr int MB_YESNO = 4;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct NotifyMessage {
  std::string text;
  std::string caption;
  MessageKind kind = MessageKind::Information;
  int buttons = MB_OK;
  //! The window the box belongs to (a QWidget in window programs); null for none.
  void* owner = nullptr;
  //! The box blocks every window of the program, not only its owner.
  bool taskModal = true;
  //! The button (IDOK, IDYES ...) that Enter presses; 0 for the first one.
  int defaultButton = 0;
};

//! The answer a box gives when nobody can press a button: its first button.
int DefaultAnswer(int buttons);
//! The answer of a box nobody answers: its default button when it names one, else the first.
int DefaultAnswer(const NotifyMessage& message);

class Notifier {
public:
  virtual ~Notifier() = default;
  //! Shows the message and returns the button pressed (IDOK, IDYES ...).
  virtual int Message(const NotifyMessage& message) = 0;
};

//! Writes every message to the process's logger (platform/log.h), "caption: text" at the level of
//! its kind, and gives its default answer.
class LogNotifier : public Notifier {
public:
  int Message(const NotifyMessage& message) override;
};

//! Keeps every message; answers from a queue, then with the first button.
class RecordingNotifier : public Notifier {
public:
  int Message(const NotifyMessage& message) override;
  //! The answer to give to the next message.
  void QueueAnswer(int answer);
  std::vector<NotifyMessage> Messages() const;
  void Clear();

private:
  mutable std::mutex mutex_;
  std::vector<NotifyMessage> messages_;
  std::deque<int> answers_;
};

//! Installs the process's notifier; nullptr restores the log. The caller keeps it alive.
void SetNotifier(Notifier* notifier);
Notifier& GetNotifier();
//! Whether a notifier was set (else messages go to the log).
bool NotifierIsSet();
//! Shows a message through the notifier in force.
int ShowMessage(const std::string& text, const std::string& caption, MessageKind kind, int buttons = MB_OK);
int ShowMessage(const NotifyMessage& message);

//! A debug entry of the process's logger (platform/log.h): written only while MAV_DEBUG is set.
void DebugLog(const std::string& text);

//! The application title that message boxes carry as caption (default: the program's name).
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& title);

//! Installs a notifier for the life of the guard.
class ScopedNotifier {
public:
  explicit ScopedNotifier(Notifier& notifier) : previous_(&GetNotifier()) { SetNotifier(&notifier); }
  ~ScopedNotifier() { SetNotifier(previous_); }
  ScopedNotifier(const ScopedNotifier&) = delete;
  ScopedNotifier& operator=(const ScopedNotifier&) = delete;

private:
  Notifier* previous_;
};

}  // namespace mav
