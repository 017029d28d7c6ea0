#pragma once
// The settings registry: two roots (local machine, current user), each a tree of keys holding
// typed values. Key paths are the Windows ones ("Software\MAV\ArcProgram"), components joined by
// "\"; one leading "\" is allowed and means the same. Key and value names ignore letter case (Latin
// and Cyrillic letters) and keep the spelling they were first created with.
//
// Storage: one text file per root.
// - MAV_REGISTRY_DIR set: "<dir>/HKLM.reg", "<dir>/Secrets.reg" and "<dir>/HKCU.reg".
// - Otherwise the current user's is "$XDG_CONFIG_HOME/mav/HKCU.reg" (default ~/.config/mav) and
//   the local machine's "/etc/mav/HKLM.reg" and "/etc/mav/Secrets.reg"; when /etc/mav is not
//   writable, writes of the local machine go to the file of that name beside the user's file, and
//   reads see that file over /etc/mav's.
// - The database server's own local machine settings: "HKLM.reg" of MAV_SERVER_REGISTRY_DIR, else
//   of /etc/mav-server.
// Modes of what the registry makes: the user's files 0600 in folders 0700; the machine's
// "HKLM.reg" 0640 and "Secrets.reg" 0600 in folders 0750, files and folders taking the group of
// the folder they are made in. A file keeps the owner, group and mode it has, except that a file
// holding a value whose name contains "password" (any case) loses others' access on every save.
// A save writes a temporary file in the same folder, syncs it and renames it over the old one,
// holding an flock on "<file>.lock" from reading the file to the rename. Every open, read and
// write first re-reads the file when it was replaced or changed since it was last read.
//
// File format (UTF-8 text, lines ending in "\n"; a trailing "\r" is ignored):
//   MAVREG 1                          first line
//   # text                            comment; blank lines are ignored
//   [Software\MAV\ArcProgram]         a key, path from the root; "[]" is the root itself
//   "RootPath"=s:"/opt/mav"           string value of the key above
//   "Count"=i:-12                     32-bit signed integer value, decimal
//   "Blob"=b:00ff7f                   binary value, two hex digits a byte (may be empty)
// Every key is listed (empty ones too), parents before children. Value names and strings are in
// double quotes with the escapes \\ \" \n \r \t and \xHH (any other byte below 0x20 and 0x7F);
// other bytes stand as they are, so any byte string round-trips. A file that breaks these rules
// is reported and left untouched.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exceptions.h"

namespace mav {

class RegistryStore;

//! The machine's settings are closed to this user: the text names their file, the group that
//! reads them and how to join it.
class RegistryRefused : public Exception {
public:
  RegistryRefused(const std::string& Text, std::string SystemText)
      : Exception(Text), SystemText(std::move(SystemText)) {}
  //! The system's own words for it, for a log that an administrator reads (the database server's).
  std::string SystemText;
};

//! A registry file that no longer reads as one (cut short, overwritten): the text names the file
//! and the first line that does not read, in the users' words.
class RegistryDamaged : public Exception {
public:
  RegistryDamaged(std::string FilePath, size_t LineNumber)
      : Exception("Файл настроек \"" + FilePath + "\" повреждён в строке " + std::to_string(LineNumber)),
        Path(std::move(FilePath)),
        Line(LineNumber) {}
  std::string Path;
  size_t Line;
};

//! LocalMachine is what every user of the installation reads; ServiceSecrets the local machine's
//! values that only root and the services read (the installation keeps it to their group), such
//! as the database administrator's password; DatabaseServer the local machine's values that the
//! database server's processes read (its functions and the manager they start).
enum class RegistryRoot { LocalMachine, CurrentUser, ServiceSecrets, DatabaseServer };

//! Kind of a stored value; None when there is no such value.
enum class RegistryDataType { None, String, Integer, Binary };

//! An open key: a root and a path. Reading a missing value gives the fallback; reading a value
//! of another kind raises Exception "Invalid data type for '<name>'". Once the key is deleted its
//! reads see no values and its writes raise.
class RegistryKey {
public:
  //! The root of the key.
  RegistryRoot Root() const { return root_; }
  //! The path below the root as it was opened, without a leading "\".
  const std::string& Path() const { return path_; }
  //! Whether the key was opened for reading only (writes raise).
  bool IsReadOnly() const { return readOnly_; }

  //! Whether the key still exists.
  bool Exists() const;
  //! Whether the key holds a value of that name.
  bool ValueExists(std::string_view name) const;
  //! Kind of the value of that name.
  RegistryDataType GetDataType(std::string_view name) const;
  //! Names of the values in first-written spelling, in order of their folded names.
  std::vector<std::string> GetValueNames() const;
  //! Names of the sub-keys in first-created spelling, in order of their folded names.
  std::vector<std::string> GetKeyNames() const;

  //! The string value (UTF-8); the fallback when it is missing.
  std::string ReadString(std::string_view name, std::string_view fallback = {}) const;
  //! The integer value, or a string value that is a whole decimal number (the registry tool writes
  //! text); the fallback when it is missing.
  int32_t ReadInteger(std::string_view name, int32_t fallback = 0) const;
  //! The binary value; empty when it is missing.
  std::vector<uint8_t> ReadBinary(std::string_view name) const;

  //! Stores a string value, replacing a value of that name of any kind.
  void WriteString(std::string_view name, std::string_view value);
  //! Stores an integer value, replacing a value of that name of any kind.
  void WriteInteger(std::string_view name, int32_t value);
  //! Stores a binary value, replacing a value of that name of any kind.
  void WriteBinary(std::string_view name, std::span<const uint8_t> value);
  //! Deletes the value; false when there was none (or it stays in a read-only system file).
  bool DeleteValue(std::string_view name);

private:
  friend class Registry;
  RegistryKey(RegistryRoot root, std::string path, std::vector<std::string> components, bool readOnly);

  RegistryRoot root_;
  std::string path_;
  std::vector<std::string> components_;
  bool readOnly_;
};

//! The registry's entry points. Every call is thread-safe.
class Registry {
public:
  //! Opens an existing key for reading; nullopt when it is missing. Raises Exception for a path
  //! with an empty, "." or ".." component, a "/" or a control character.
  static std::optional<RegistryKey> OpenKeyReadOnly(RegistryRoot root, std::string_view path);
  //! Opens a key for reading and writing, creating it and its parents when create is set;
  //! nullopt when it is missing and not created. Raises as OpenKeyReadOnly.
  static std::optional<RegistryKey> OpenKey(RegistryRoot root, std::string_view path, bool create);
  //! Whether the key exists.
  static bool KeyExists(RegistryRoot root, std::string_view path);
  //! Deletes the key with all its sub-keys and values; false when it was missing (or stays in a
  //! read-only system file). The root itself cannot be deleted.
  static bool DeleteKey(RegistryRoot root, std::string_view path);

  //! The file that writes of the root go to.
  static std::string FilePath(RegistryRoot root);
  //! For tests: the local machine's system folder instead of /etc/mav, and whether it counts as
  //! writable (nullopt: ask the file system). An empty folder restores the default.
  static void SetSystemFolder(std::string folder, std::optional<bool> writable = std::nullopt);
};

//! Gathers the writes of one thread to one root into a single save. The outermost batch of a
//! root saves at Commit; without Commit its writes are dropped. Other threads wait while a batch
//! lives; it must end on the thread that began it.
class RegistryBatch {
public:
  explicit RegistryBatch(RegistryRoot root);
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  //! Saves the gathered writes (an inner batch leaves that to the outermost one).
  void Commit();

private:
  std::unique_lock<std::recursive_mutex> lock_;
  RegistryStore* store_;
  bool outermost_ = false;
  bool committed_ = false;
};

}  // namespace mav
