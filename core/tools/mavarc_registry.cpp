// Reads and writes string values of the registry from a shell (the installation, an
// administrator):
//   mavarc-registry [--user|--secrets] get <key> <name>     prints the value; status 1 when missing
//   mavarc-registry [--user|--secrets] keys <key>           prints the names of its sub-keys, one a
//                                                          line; status 1 when the key is missing
//   mavarc-registry [--user|--secrets] set <key> <name> <value>
//                                                          writes it
//   mavarc-registry [--user|--secrets] default <key> <name> <value>
//                                                          writes it only where it is missing
//   mavarc-registry [--user|--secrets] file                prints the file writes go to
//   mavarc-registry [--user|--secrets] password <key> <name>
//                                                          prints a password as the programs take
//                                                          it (no line end); status 1 when they
//                                                          take none (missing, empty, not a text),
//                                                          2 when it is one no program can send,
//                                                          3 when the file cannot be read
//   (a value "--stdin" is read from the first line of standard input: a password stays off
//   the command line, which every local user may read; a password that the programs cannot send,
//   empty, not UTF-8, with a control character or longer than 255 bytes, is refused with status 2)
//   mavarc-registry move-to-secrets <key> <name>           moves a value of the local machine into
//                                                          the services' secrets (a value there stays)
//   mavarc-registry give-aliases <user> [alias...]          copies the caller's storage aliases
//                                                          (all, or those named) to a user's file
// Without a switch: the local machine's registry; --user: the current user's; --secrets: the
// services' secrets, the only place "SysdbaPassword" is written to. MAV_REGISTRY_DIR moves the
// files.
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/builtin_passwords.h"
#include "platform/registry.h"
#include "platform/systemd_unit.h"

namespace {

constexpr char kUsage[] =
    "mavarc-registry: string values of the registry (the local machine's; --user: yours; --secrets:\n"
    "the services' secrets, such as \"SysdbaPassword\", which operators cannot read)\n"
    "Usage:\n"
    "  mavarc-registry [--user|--secrets] get <key> <name>\n"
    "  mavarc-registry [--user|--secrets] keys <key>   (the names of its sub-keys, one a line)\n"
    "  mavarc-registry [--user|--secrets] set <key> <name> <value>\n"
    "  mavarc-registry [--user|--secrets] default <key> <name> <value>   (only where the value is missing)\n"
    "  mavarc-registry [--user|--secrets] file\n"
    "  mavarc-registry [--user|--secrets] password <key> <name>\n"
    "      prints a password as the programs take it; status 1: they take none, 2: no program can send it,\n"
    "      3: the file cannot be read\n"
    "  a <value> of --stdin is the first line of standard input (a password stays off the command line);\n"
    "  a password the programs cannot send (empty, not UTF-8, a control character, over 255 bytes) is refused\n"
    "  mavarc-registry move-to-secrets <key> <name>\n"
    "      moves a value of the local machine into the services' secrets (a value there stays)\n"
    "  mavarc-registry give-aliases <user> [alias...]\n"
    "      copies your storage aliases (all, or those named) into that user's own registry file\n";

// The values the programs take a database user's password from (names compare in either case).
bool IsPasswordValue(const std::string& name) {
  for (const char* password : {mav::kSysmavPasswordValue, mav::kSysdbaPasswordValue, mav::kSaPasswordValue})
    if (strcasecmp(name.c_str(), password) == 0) return true;
  return false;
}

constexpr char kAliasesKey[] = "Software\\MAV\\ArcProgram\\Aliases";

// A key's values and sub-keys, read from one root to be written into another.
struct KeyCopy {
  std::string name;
  std::vector<std::pair<std::string, mav::RegistryDataType>> kinds;
  std::vector<std::string> strings;
  std::vector<int32_t> integers;
  std::vector<std::vector<uint8_t>> binaries;
  std::vector<KeyCopy> children;
};

KeyCopy ReadKey(const mav::RegistryKey& key, const std::string& name) {
  KeyCopy copy;
  copy.name = name;
  for (const std::string& value : key.GetValueNames()) {
    const mav::RegistryDataType kind = key.GetDataType(value);
    copy.kinds.emplace_back(value, kind);
    copy.strings.push_back(kind == mav::RegistryDataType::String ? key.ReadString(value) : "");
    copy.integers.push_back(kind == mav::RegistryDataType::Integer ? key.ReadInteger(value) : 0);
    copy.binaries.push_back(kind == mav::RegistryDataType::Binary ? key.ReadBinary(value) : std::vector<uint8_t>{});
  }
  for (const std::string& child : key.GetKeyNames())
    if (auto sub = mav::Registry::OpenKeyReadOnly(key.Root(), key.Path() + "\\" + child))
      copy.children.push_back(ReadKey(*sub, child));
  return copy;
}

void WriteKey(const KeyCopy& copy, const std::string& parent) {
  const std::string path = parent + "\\" + copy.name;
  mav::Registry::DeleteKey(mav::RegistryRoot::CurrentUser, path);
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, path, true);
  for (size_t i = 0; i < copy.kinds.size(); ++i) {
    const auto& [name, kind] = copy.kinds[i];
    if (kind == mav::RegistryDataType::String) key->WriteString(name, copy.strings[i]);
    if (kind == mav::RegistryDataType::Integer) key->WriteInteger(name, copy.integers[i]);
    if (kind == mav::RegistryDataType::Binary) key->WriteBinary(name, copy.binaries[i]);
  }
  for (const KeyCopy& child : copy.children) WriteKey(child, path);
}

// Copies the caller's aliases into the user's own file, written as that user (never as root into
// a folder the user owns).
int GiveAliases(const std::string& user, const std::vector<std::string>& names) {
  std::vector<KeyCopy> aliases;
  const auto from = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, kAliasesKey);
  const std::vector<std::string> have = from ? from->GetKeyNames() : std::vector<std::string>{};
  for (const std::string& name : names.empty() ? have : names) {
    auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, std::string(kAliasesKey) + "\\" + name);
    if (!key) {
      std::fprintf(stderr, "mavarc-registry: no alias \"%s\" in %s\n", name.c_str(),
                   mav::Registry::FilePath(mav::RegistryRoot::CurrentUser).c_str());
      return 1;
    }
    aliases.push_back(ReadKey(*key, name));
  }
  if (aliases.empty()) {
    std::fprintf(stderr, "mavarc-registry: no aliases in %s\n",
                 mav::Registry::FilePath(mav::RegistryRoot::CurrentUser).c_str());
    return 1;
  }
  const passwd* entry = ::getpwnam(user.c_str());
  if (!entry) {
    std::fprintf(stderr, "mavarc-registry: no user \"%s\"\n", user.c_str());
    return 1;
  }
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  const std::string home = entry->pw_dir ? entry->pw_dir : "";
  if (uid != ::geteuid() && ::geteuid() != 0) {
    std::fprintf(stderr, "mavarc-registry: only root gives aliases to another user\n");
    return 1;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (uid != ::geteuid() &&
        (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid)) {
      std::fprintf(stderr, "mavarc-registry: cannot become \"%s\"\n", user.c_str());
      std::_Exit(1);
    }
    ::setenv("HOME", home.c_str(), 1);
    // The services read their file where their units point.
    if (user == mav::kServiceUser)
      ::setenv("XDG_CONFIG_HOME", mav::kServiceConfigHome, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("MAV_REGISTRY_DIR");
    try {
      mav::RegistryBatch batch(mav::RegistryRoot::CurrentUser);
      for (const KeyCopy& alias : aliases) WriteKey(alias, kAliasesKey);
      batch.Commit();
      std::printf("%s:", mav::Registry::FilePath(mav::RegistryRoot::CurrentUser).c_str());
      for (const KeyCopy& alias : aliases) std::printf(" %s", alias.name.c_str());
      std::printf("\n");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mavarc-registry: %s\n", e.what());
      std::fflush(nullptr);
      std::_Exit(1);
    }
    std::fflush(nullptr);
    std::_Exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  mav::RegistryRoot root = mav::RegistryRoot::LocalMachine;
  if (!words.empty() && (words.front() == "--user" || words.front() == "--secrets")) {
    root = words.front() == "--user" ? mav::RegistryRoot::CurrentUser : mav::RegistryRoot::ServiceSecrets;
    words.erase(words.begin());
  }
  if (!words.empty() && (words.front() == "--help" || words.front() == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string verb = words.empty() ? "" : words.front();
  if (verb.size() > 1 && verb[0] == '-') {
    std::fprintf(stderr, "unknown switch \"%s\"\n%s", verb.c_str(), kUsage);
    return 2;
  }
  if (verb == "give-aliases" && words.size() >= 2 && root == mav::RegistryRoot::LocalMachine) {
    try {
      return GiveAliases(words[1], std::vector<std::string>(words.begin() + 2, words.end()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mavarc-registry: %s\n", e.what());
      return 1;
    }
  }
  const size_t wanted = verb == "get" || verb == "password" || verb == "move-to-secrets" ? 3
                        : verb == "set" || verb == "default"                             ? 4
                        : verb == "keys"                                                 ? 2
                        : verb == "file"                                                 ? 1
                                                                                         : 0;
  if (wanted == 0 || words.size() != wanted || (verb == "move-to-secrets" && root != mav::RegistryRoot::LocalMachine)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The database administrator's password is read by every operator where it would otherwise go.
  if ((verb == "set" || verb == "default") && root == mav::RegistryRoot::LocalMachine &&
      words[2] == mav::kSysdbaPasswordValue) {
    std::fprintf(stderr,
                 "mavarc-registry: \"%s\" is kept in the services' secrets, which operators cannot read:\n"
                 "  mavarc-registry --secrets %s <key> %s <password>\n",
                 mav::kSysdbaPasswordValue, verb.c_str(), mav::kSysdbaPasswordValue);
    return 2;
  }
  try {
    if (verb == "file") {
      std::printf("%s\n", mav::Registry::FilePath(root).c_str());
      return 0;
    }
    if (verb == "move-to-secrets") {
      auto from = mav::Registry::OpenKey(root, words[1], false);
      if (!from || !from->ValueExists(words[2])) return 0;
      auto to = mav::Registry::OpenKey(mav::RegistryRoot::ServiceSecrets, words[1], true);
      if (!to->ValueExists(words[2])) to->WriteString(words[2], from->ReadString(words[2]));
      from->DeleteValue(words[2]);
      return 0;
    }
    if (verb == "password") {
      // As the programs read it: the file whole (a damaged one gives nothing), a non-empty text.
      std::string value;
      try {
        const auto stored = mav::StoredPassword(root, words[1], words[2]);
        if (!stored) return 1;
        value = *stored;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "mavarc-registry: %s\n", e.what());
        return 3;
      }
      if (const std::string fault = mav::PasswordFault(value); !fault.empty()) {
        std::fprintf(stderr, "mavarc-registry: \"%s\" is no password the programs can send: %s\n", words[2].c_str(),
                     fault.c_str());
        return 2;
      }
      std::fwrite(value.data(), 1, value.size(), stdout);
      return 0;
    }
    if (verb == "get") {
      const auto key = mav::Registry::OpenKeyReadOnly(root, words[1]);
      if (!key || !key->ValueExists(words[2])) return 1;
      std::printf("%s\n", key->ReadString(words[2]).c_str());
      return 0;
    }
    if (verb == "keys") {
      const auto key = mav::Registry::OpenKeyReadOnly(root, words[1]);
      if (!key) return 1;
      for (const std::string& name : key->GetKeyNames()) std::printf("%s\n", name.c_str());
      return 0;
    }
    if (verb == "default") {
      const auto have = mav::Registry::OpenKeyReadOnly(root, words[1]);
      if (have && have->ValueExists(words[2])) return 0;
    }
    std::string value = words[3];
    if (value == "--stdin") {
      value.clear();
      for (int c; (c = std::getchar()) != EOF && c != '\n';) value += static_cast<char>(c);
    }
    // A database user's password that some program could not send would lock it out.
    if (IsPasswordValue(words[2])) {
      if (const std::string fault = mav::PasswordFault(value); !fault.empty()) {
        std::fprintf(stderr, "mavarc-registry: \"%s\" is not written: %s\n", words[2].c_str(), fault.c_str());
        return 2;
      }
    }
    mav::Registry::OpenKey(root, words[1], true)->WriteString(words[2], value);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mavarc-registry: %s\n", e.what());
    return 1;
  }
}
