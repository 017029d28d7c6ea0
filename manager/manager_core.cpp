/*
 * Registers and removes programs that write into storages, whether the request comes over the
 * manager link or as a command on the local message bus. Both ways end in StartWriteStorage and
 * StopWriteStorage, which change the one shared list and then tell the owner through callbacks.
 * Failures are answered in the caller's terms: the link gets a result code, a command leads to a
 * message box. The callbacks are optional, except Log, which is called without a check and must
 * stay set.
 */
#include "manager/manager_core.h"

#include <QCoreApplication>

#include "platform/exceptions.h"
#include "platform/local_message_bus.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/window_messages.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

// The lines of a copy-data text: up to its first zero byte, split at LF (a CR before it goes).
std::vector<std::string> CommandLines(const std::string& data) {
  // Without a zero byte find gives npos, and substr then takes the whole text.
  const std::string text = data.substr(0, data.find('\0'));
  std::vector<std::string> lines;
  size_t start = 0;
  // The comparison includes the end of the text, so an empty text still gives one empty line and a
  // closing LF adds an empty one. "3\r\nG\r\nP" gives "3", "G" and "P".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

// A storage that does not open and an exception give different codes, and both are logged.
// Standard exceptions are turned into a code here so that they do not pass into the link.
int32_t TmavArcManagerImpl::Start(const std::string& guidProgram, const std::string& pathToStorage,
                                  const std::string&, const std::string&) {
  try {
    if (Core.StartWriteStorage(guidProgram, "", pathToStorage)) return 0;
    Core.Log("Хранилище " + pathToStorage + " не открыто для " + guidProgram);
    return mavArcManagerUnreachable;
  } catch (const std::exception& e) {
    Core.Log(e.what());
    return mavArcDispException;
  }
}

// 0 means that no exception came; whether the program had been registered is not reported.
int32_t TmavArcManagerImpl::Stop(const std::string& guidProgram, const std::string& pathToStorage) {
  try {
    Core.StopWriteStorage(guidProgram, "", pathToStorage);
    return 0;
  } catch (const std::exception& e) {
    Core.Log(e.what());
    return mavArcDispException;
  }
}

TmavArcManagerCore::TmavArcManagerCore()
    : ListWriteStorage(std::make_unique<TmavArcListWriteStorage>()),
      Impl(std::make_unique<TmavArcManagerImpl>(*this)) {
  // The handlers below look up Log, OnRefresh and the rest when they are called, so the owner may
  // set or replace them after construction. They hold this, which is one reason the object must
  // not be copied.
  Log = [](const std::string& line) { mav::log::Process().Write(mav::log::Level::Warning, line); };
  ListWriteStorage->OnRescheduled = [this](TmavArcWriteStorage*) {
    if (OnRefresh) OnRefresh();
  };
  ListWriteStorage->OnMerged = [this] {
    if (OnRefresh) OnRefresh();
  };
  ListWriteStorage->OnNotOpened = [this](const std::string& guid, const std::string& name) {
    Log("Хранилище " + name + " не открыто для " + guid);
  };
}

// The links go first because their hosts call into Impl and this object. The list is then dropped
// while the callbacks it may use still exist.
TmavArcManagerCore::~TmavArcManagerCore() {
  StopServing();
  ListWriteStorage.reset();
}

bool TmavArcManagerCore::Listen(const std::string& Address, const std::string& Group, std::string* Served) {
  // The host is kept only if it listens; otherwise it is destroyed on return and earlier addresses
  // stay served. Served is written only on refusal.
  auto host = std::make_unique<ManagerLinkHost>(*Impl, Address, Group);
  if (!host->IsListening()) {
    if (Served) *Served = host->Refusal();
    return false;
  }
  host->OnPeersChanged = [this] {
    if (OnUse) OnUse();
  };
  Hosts.push_back(std::move(host));
  return true;
}

int TmavArcManagerCore::ConnectedPeers() const {
  int peers = 0;
  for (const auto& host : Hosts) peers += host->ConnectedPeers();
  return peers;
}

void TmavArcManagerCore::TakeWaitingPeers() {
  for (const auto& host : Hosts) host->TakeWaitingPeers();
}

void TmavArcManagerCore::StopServing() {
  Commands.reset();
  for (const auto& host : Hosts) host->StopListening();
  // The callback is moved out before it is called, so a second StopServing, such as the one from
  // the destructor, does not call it again. A moved-from function has no guaranteed state, hence
  // the explicit nullptr after it.
  if (auto freed = std::move(OnPlaceFreed)) freed();
  OnPlaceFreed = nullptr;
  Hosts.clear();
}

bool TmavArcManagerCore::ListenCommands() {
  const uint32_t msg = mav::RegisterWindowMessage(mavArcManagerMessageName);
  Commands = std::make_unique<mav::MessageListener>(msg, [this](const mav::LocalMessage& message) -> int64_t {
    try {
      return HandleCommand(message);
    } catch (const std::exception& e) {
      // A malformed command is told, never raised out of the channel.
      mav::ShowMessage(e.what(), mav::ApplicationTitle(), mav::MessageKind::Error);
    }
    return 0;
  });
  return Commands->IsListening();
}

// A nonzero wParam is the command itself; with 0 the command is in the text. Unknown numbers, and
// digits other than 3 and 4, are ignored with the answer 0.
int64_t TmavArcManagerCore::HandleCommand(const mav::LocalMessage& Message) {
  if (Message.wParam != 0) {
    switch (Message.wParam) {
      case 1:
        if (OnTrayIcon) OnTrayIcon();
        break;
      case 2:
        // A second start learns whether there was a window to show.
        if (!OnShowWindow) return 0;
        OnShowWindow();
        return 1;
      case 3:
      case 4:
        // Handed on to the acceptor window, with this program's id as the sender.
        mav::LocalMessageBus::Post(mav::RegisterWindowMessage(mavArcAcceptMessageName), Message.wParam,
                                   static_cast<uint32_t>(QCoreApplication::applicationPid()));
        break;
      default:
        break;
    }
    return 0;
  }
  const std::vector<std::string> lines = CommandLines(Message.data);
  // CommandLines returns at least one line, so an empty message is caught by the empty first line.
  if (lines.empty() || lines[0].empty() || lines[0][0] < '0' || lines[0][0] > '9')
    throw mav::Exception("Неверная команда менеджеру хранилищ: первый знак не цифра");
  const char command = lines[0][0];
  // The first line holds the command digit; the values follow on the next lines.
  if (command == '3') {
    if (lines.size() < 3) throw mav::Exception("Неверная команда менеджеру хранилищ: мало строк");
    if (lines[1] == mavArcGuidSyncStart && OnSyncRequest) {
      OnSyncRequest(lines[2]);
      // The second start learns that it was taken; one that hears nothing runs it itself.
      return 1;
    }
    StartWriteStorage(lines[1], "", lines[2]);
  } else if (command == '4') {
    if (lines.size() < 3) throw mav::Exception("Неверная команда менеджеру хранилищ: мало строк");
    StopWriteStorage(lines[1], "", lines[2]);
    // Openings still pending count as use, so the program does not end while one of them may yet
    // add a storage.
    if (ListWriteStorage->getCount() == 0 && ListWriteStorage->PendingCount() == 0 && StartedByServer && OnEnd) OnEnd();
  }
  return 0;
}

bool TmavArcManagerCore::StartWriteStorage(const std::string& GuidProgram, const std::string& ComputerName,
                                           const std::string& Path) {
  // The result is kept until the callbacks have run, so the views are refreshed after a failed
  // start as well.
  const bool ok = ListWriteStorage->StartClient(GuidProgram, ComputerName, Path);
  if (OnRefresh) OnRefresh();
  if (OnUse) OnUse();
  return ok;
}

void TmavArcManagerCore::StopWriteStorage(const std::string& GuidProgram, const std::string& ComputerName,
                                          const std::string& Path) {
  ListWriteStorage->StopClient(GuidProgram, ComputerName, Path);
  if (OnRefresh) OnRefresh();
  if (OnUse) OnUse();
}

}  // namespace mavArc
