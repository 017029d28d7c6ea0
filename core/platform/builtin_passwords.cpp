#include "platform/builtin_passwords.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "platform/registry.h"
#include "storage/arc_common.h"

namespace mav {
namespace {

// Empty texts count as unset: a database user cannot log in without a password.
std::optional<std::string> FromEnvironment(const char* variable) {
  if (const char* text = std::getenv(variable); text && *text) return text;
  return std::nullopt;
}

std::optional<std::string> Stored(RegistryRoot root, const char* value) {
  return StoredPassword(root, mavArc::mavArcRegistryKey, value);
}

std::string Setting(const char* variable, const char* value, const char* fallback) {
  if (auto text = FromEnvironment(variable)) return *text;
  if (auto text = Stored(RegistryRoot::LocalMachine, value)) return *text;
  return fallback;
}

// The machine's settings file that programs read the password from.
std::string MachineFile() {
  const char* dir = std::getenv("MAV_REGISTRY_DIR");
  return std::string(dir && *dir ? dir : "/etc/mav") + "/HKLM.reg";
}

bool CanWrite(const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// Whether this process can replace a settings file (a save writes a new file beside it).
bool CanReplace(const std::string& file) {
  const std::string folder = file.substr(0, file.rfind('/'));
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat st {};
  return (::stat(file.c_str(), &st) != 0 && errno == ENOENT) || CanWrite(file);
}

// Whether the database server has a registry of its own (one it cannot tell counts as there).
bool ServerRegistryThere() {
  struct stat st {};
  return !(::stat(Registry::FilePath(RegistryRoot::DatabaseServer).c_str(), &st) != 0 && errno == ENOENT);
}

// Whether the bytes are UTF-8 text: no overlong form, no surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  bool malformed = false;
  for (size_t pos = 0; pos < text.size() && !malformed;) cp1251::NextCodePoint(text, pos, &malformed);
  return !malformed;
}

}  // namespace

std::string SysmavPasswordSource() {
  if (FromEnvironment("MAV_SYSMAV_PASSWORD")) return "переменной окружения MAV_SYSMAV_PASSWORD";
  bool stored = true;
  try {
    stored = Stored(RegistryRoot::LocalMachine, kSysmavPasswordValue).has_value();
  } catch (const Exception&) {
    // Settings closed to the user: the value is theirs all the same.
  }
  const std::string value = std::string("значения \"") + kSysmavPasswordValue + "\"";
  if (stored) return value + " настроек этого компьютера \"" + MachineFile() + "\"";
  return "встроенного пароля: в настройках этого компьютера \"" + MachineFile() + "\" нет " + value;
}

bool SysmavPasswordKept() {
  try {
    return Stored(RegistryRoot::LocalMachine, kSysmavPasswordValue).has_value();
  } catch (const Exception&) {
    return true;  // settings this user cannot read are no less the installation's
  }
}

std::string SysmavPasswordStoreRefusal() {
  std::vector<std::string> closed;
  const std::string machine = MachineFile();
  if (Registry::FilePath(RegistryRoot::LocalMachine) != machine || !CanReplace(machine)) closed.push_back(machine);
  const std::string server = Registry::FilePath(RegistryRoot::DatabaseServer);
  if (ServerRegistryThere() && !CanReplace(server)) closed.push_back(server);
  if (closed.empty()) return {};
  std::string files;
  for (const std::string& file : closed) files += (files.empty() ? "\"" : " и \"") + file + "\"";
  return "Пароль пользователя SYSMAV хранится в " + files +
         ", а записать туда новый вы не можете: пароль на сервере не изменён. Задайте его от имени root: "
         "mavarc-registry set 'Software\\MAV\\ArcProgram' SysmavPassword --stdin (пароль первой строкой ввода), "
         "затем scripts/start-firebird.sh (даст его серверу и перенесёт в реестр сервера баз данных).";
}

void StoreSysmavPassword(const std::string& Password) {
  auto machine = Registry::OpenKey(RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true);
  const std::string before = machine->ReadString(kSysmavPasswordValue);
  machine->WriteString(kSysmavPasswordValue, Password);
  if (!ServerRegistryThere()) return;
  try {
    Registry::OpenKey(RegistryRoot::DatabaseServer, mavArc::mavArcRegistryKey, true)
        ->WriteString(kSysmavPasswordValue, Password);
  } catch (...) {
    // Both or neither.
    machine->WriteString(kSysmavPasswordValue, before);
    throw;
  }
}

std::string SysmavPassword() { return Setting("MAV_SYSMAV_PASSWORD", kSysmavPasswordValue, kSysmavBuiltinPassword); }

std::string SysdbaPassword() {
  if (auto text = FromEnvironment("MAV_SYSDBA_PASSWORD")) return *text;
  try {
    if (auto text = Stored(RegistryRoot::ServiceSecrets, kSysdbaPasswordValue)) return *text;
  } catch (const Exception&) {
    return {};  // secrets the caller may not read: it asks for the password
  }
  // Older installations kept it with the machine's other values.
  if (auto text = Stored(RegistryRoot::LocalMachine, kSysdbaPasswordValue)) return *text;
  return kSysdbaDefaultPassword;
}

std::string PasswordFault(std::string_view Password) {
  if (Password.empty()) return "пароль пустой: без пароля сервер баз данных пользователя не впускает";
  if (Password.size() > kPasswordMaxBytes)
    return "пароль длиннее " + std::to_string(kPasswordMaxBytes) + " байт (" + std::to_string(Password.size()) +
           " байт в UTF-8): столько программы серверу баз данных не передают";
  for (const char c : Password)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "в пароле управляющий символ";
  if (!IsUtf8(Password)) return "пароль не текст в UTF-8";
  return {};
}

std::optional<std::string> StoredPassword(RegistryRoot Root, const std::string& Key, const std::string& Value) {
  if (const auto key = Registry::OpenKeyReadOnly(Root, Key)) {
    if (key->GetDataType(Value) == RegistryDataType::String) {
      std::string text = key->ReadString(Value);
      if (!text.empty()) return text;
    }
  }
  return std::nullopt;
}

std::string SaPassword() { return Setting("MAV_SA_PASSWORD", kSaPasswordValue, kSaBuiltinPassword); }

}  // namespace mav
