/*
 * Wraps the platform layer's service control, message bus, instance lock, registry and command
 * line in plain calls, beside small helpers for names, GUIDs, colours and bits. Failures handled
 * here come back as false or empty text. The functions share one piece of file state, the
 * bring-to-front hook: one call installs it, another runs it, and a mutex guards it.
 */
#include "app/general_helpers.h"

#include <QString>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include "platform/command_line.h"
#include "platform/local_message_bus.h"
#include "platform/registry.h"
#include "platform/service_control.h"

namespace mav {
namespace {

constexpr size_t kMaxComputerName = 15;
// "Vista and later" on the scale the programs compare against.
constexpr int kWinVersionCurrent = 9;

std::mutex gHookMutex;
std::function<void()> gBringToFront;

}  // namespace

bool StartServiceA(const std::string& serviceName) {
  return ControlServiceAndWait(GetServiceControl(), serviceName, true);
}

bool StopService(const std::string& serviceName) {
  return ControlServiceAndWait(GetServiceControl(), serviceName, false);
}

bool SendMessageAllWindows(uint32_t msg, uint32_t wParam, uint32_t lParam) {
  return LocalMessageBus::Send(msg, wParam, lParam).ok;
}

bool PostMessageAllWindows(uint32_t msg, uint32_t wParam, uint32_t lParam) {
  return LocalMessageBus::Post(msg, wParam, lParam).ok;
}

// The handle is a temporary, so a lock it did get goes at the end of the statement, and another
// program may take it before OneStart is called.
bool CheckStartTwoCopy(std::string_view mutexName) {
  // A lock that cannot be had for another reason is no sign of a copy: OneStart's Refusal says why.
  return SingleInstance::Acquire(mutexName).Error() == EWOULDBLOCK;
}

SingleInstance OneStart(std::string_view mutexName) { return SingleInstance::Acquire(mutexName); }

std::string MachineSettingsRefusal() {
  try {
    Registry::OpenKeyReadOnly(RegistryRoot::LocalMachine, "Software");
  } catch (const RegistryRefused& e) {
    return e.what();
  } catch (const std::exception&) {
    // Settings that cannot be read for another reason are told where they are read.
  }
  return {};
}

bool FindSwitch(std::string_view switchName) {
  const QString wanted = QString::fromUtf8(switchName.data(), static_cast<qsizetype>(switchName.size()));
  const std::vector<std::string> arguments = CommandLine();
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) continue;
    // Only one introducing character is dropped: for "tray", "/TRAY" matches, but "--tray" leaves
    // "-tray" and does not.
    if (QString::fromStdString(argument.substr(1)).compare(wanted, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

std::string GetComputerNameA() {
  char buffer[256] = {};
  // One byte less than the zero-filled buffer, so the text stays terminated even if the name is
  // cut.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  std::string name(buffer);
  // Without a dot, find gives npos and the whole name stays. "build-server-0042.lan" ends as
  // "BUILD-SERVER-00".
  name = name.substr(0, name.find('.'));
  if (name.size() > kMaxComputerName) name.resize(kMaxComputerName);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

std::string GetUniqueGUIDStr() {
  const QUuid uuid = QUuid::createUuid();
  if (uuid.isNull()) return {};
  return uuid.toString(QUuid::WithBraces).toUpper().toStdString();
}

int32_t RandomColor() {
  // One after the other: red, then green, then blue.
  const int red = std::rand() % 255;
  const int green = std::rand() % 255;
  const int blue = std::rand() % 255;
  // Each part is 0 to 254, so parts never overlap: 1, 2, 3 give 1 + 512 + 196608 = 197121.
  return red + green * 256 + blue * 65536;
}

// The range is tested first because a shift by a negative or too large count is undefined.
bool IsBitSet(uint16_t value, int bit) { return bit >= 0 && bit < 16 && (value & (1u << bit)) != 0; }

uint16_t BitOff(uint16_t value, int bit) {
  if (bit < 0 || bit >= 16) return value;
  return static_cast<uint16_t>(value & ~(1u << bit));
}

void AppicationBringToFront() {
  std::function<void()> hook;
  {
    // Copied under the lock but called outside it, so a hook may itself call SetBringToFrontHook
    // without deadlock.
    std::lock_guard lock(gHookMutex);
    hook = gBringToFront;
  }
  if (hook) hook();
}

void SetBringToFrontHook(std::function<void()> hook) {
  std::lock_guard lock(gHookMutex);
  gBringToFront = std::move(hook);
}

int GetWinVersion() { return kWinVersionCurrent; }

}  // namespace mav
