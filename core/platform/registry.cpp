/*
 * Stores a tree of named, typed values in text files. A call takes the process mutex, works out
 * the files for its root, re-reads them if their stamp changed and looks names up in the written
 * file first, then in an optional read-only system file under it. A change also takes a lock file,
 * reads afresh, alters the tree in memory and replaces the file by renaming a temporary one over
 * it. A batch holds both locks across many changes and saves once, on Commit. Keys keep a path,
 * not a node, so trees may be replaced between calls.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <type_traits>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/server_files.h"

namespace mav {
namespace {

constexpr std::string_view kHeader = "MAVREG 1";
constexpr char kDefaultSystemFolder[] = "/etc/mav";

// Either data or number carries the content, depending on type. None marks a slot that a map
// lookup has just created and nothing has filled yet.
struct Value {
  std::string name;
  RegistryDataType type = RegistryDataType::None;
  std::string data;  // string or binary bytes
  int32_t number = 0;

  // The name is left out, so writing the same content under another letter case counts as no
  // change.
  bool SameContent(const Value& other) const {
    return type == other.type && data == other.data && number == other.number;
  }
};

// Both maps sort by folded name, which fixes the order in which a tree is written; name keeps the
// spelling for output.
struct Node {
  std::string name;
  std::map<std::string, Value> values;               // by folded name
  std::map<std::string, std::unique_ptr<Node>> keys;  // by folded name
};

// Folds letter case the way names compare: Latin and Cyrillic capitals to small letters.
std::string FoldRegistryName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Worked through: Ѐ is D0 80 and becomes D1 90, А is D0 90 and becomes D0 B0, Р is D0 A0 and
  // becomes D1 80. The small letters from р on have the lead byte D1, so two of the ranges change
  // it.
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (c == 0xD0 && i + 1 < name.size()) {
      // Cyrillic capitals U+0400..U+042F are D0 80..D0 AF in UTF-8.
      const auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x8F) {  // Ѐ..Џ -> ѐ..џ
        out += '\xD1';
        out += static_cast<char>(d + 0x10);
        ++i;
      } else if (d >= 0x90 && d <= 0x9F) {  // А..П -> а..п
        out += '\xD0';
        out += static_cast<char>(d + 0x20);
        ++i;
      } else if (d >= 0xA0 && d <= 0xAF) {  // Р..Я -> р..я
        out += '\xD1';
        out += static_cast<char>(d - 0x20);
        ++i;
      } else {
        out += name[i];
      }
    } else {
      // Accented Latin letters and other scripts pass unchanged, so names that differ in the case
      // of such letters are different names.
      out += name[i];
    }
  }
  return out;
}

// The default reads errno at the call, so nothing that may change it should come between the
// failed system call and this one.
std::string SystemError(const std::string& what, const std::string& path, int error = errno) {
  return what + " '" + path + "': " + std::strerror(error);
}

const char* FileNameOf(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::LocalMachine:
    case RegistryRoot::DatabaseServer: return "HKLM.reg";
    case RegistryRoot::ServiceSecrets: return "Secrets.reg";
    default: return "HKCU.reg";
  }
}

// A file of the registry that cannot be read: the machine's settings closed to this user tell
// who reads them and how to join them.
[[noreturn]] void ThrowReadError(const std::string& path, int error = errno) {
  if ((error == EACCES || error == EPERM) && path.ends_with(std::string("/") + FileNameOf(RegistryRoot::LocalMachine)))
    throw RegistryRefused(OperatorsGroupText("Настройки этого компьютера \"" + path + "\" читают только root и"),
                          SystemError("Cannot read registry file", path, error));
  throw Exception(SystemError("Cannot read registry file", path, error));
}

// A text for messages with control characters shown as \xHH.
std::string Printable(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Byte 1B becomes \x1b. Bytes from 80 up stay as they are, so UTF-8 text remains readable.
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Why a key name component is refused; empty when it is fine.
const char* ComponentFault(std::string_view part) {
  if (part.empty()) return "an empty component";
  if (part == "." || part == "..") return "a \".\" or \"..\" component";
  for (const char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '/') return "a \"/\" in a component";
    // EmitNode writes key names without escaping, so a line break in one would split its header
    // line in the file.
    if (c < 0x20 || c == 0x7F) return "a control character";
  }
  return nullptr;
}

// Components of a key path; nullopt and the reason when a component is refused.
std::optional<std::vector<std::string>> TrySplitKeyPath(std::string_view path, const char** fault) {
  // One leading backslash is optional: "\A\B" and "A\B" name the same key. An empty path gives no
  // components, which means the root itself.
  if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    // A trailing or doubled backslash yields an empty part and is refused: "A\" gives "A" and then
    // "".
    const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (const char* why = ComponentFault(part)) {
      *fault = why;
      return std::nullopt;
    }
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Throws for a name given by a caller; Parse uses TrySplitKeyPath instead, so that it can report
// the file and line.
std::vector<std::string> SplitKeyPath(std::string_view path) {
  const char* fault = nullptr;
  auto parts = TrySplitKeyPath(path, &fault);
  if (!parts)
    throw Exception("Invalid registry key name \"" + Printable(path) + "\": " + fault);
  return std::move(*parts);
}

std::string JoinKeyPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

// ---- text format ----

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Escaping line ends keeps a value on one line, which Parse relies on as it cuts the text at
  // line breaks.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at line[pos], leaving pos after the closing quote.
bool ParseQuoted(std::string_view line, size_t& pos, std::string& text) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  text.clear();
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (pos >= line.size()) return false;
    switch (const char e = line[pos++]) {
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'x': {
        // Two digits are required: \x1f gives 1 * 16 + 15 = 31, while \x1 at the end of the line
        // is refused.
        if (pos + 2 > line.size()) return false;
        const int hi = HexDigit(line[pos]), lo = HexDigit(line[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        text += static_cast<char>(hi * 16 + lo);
        pos += 2;
        break;
      }
      default:
        (void)e;
        // An unknown escape refuses the whole line, so a new escape in AppendQuoted needs its case
        // here too.
        return false;
    }
  }
  return false;
}

void EmitNode(std::string& out, const Node& node, const std::string& path, bool isRoot) {
  static constexpr char hex[] = "0123456789abcdef";
  // A key without values still gets its header, or it would be gone after the next read. The root
  // has one just when it holds values: "[]", which reads back as the empty path.
  if (!isRoot || !node.values.empty()) out += "[" + path + "]\n";
  for (const auto& [folded, value] : node.values) {
    AppendQuoted(out, value.name);
    switch (value.type) {
      case RegistryDataType::String:
        out += "=s:";
        AppendQuoted(out, value.data);
        break;
      case RegistryDataType::Integer:
        out += "=i:" + std::to_string(value.number);
        break;
      default:
        out += "=b:";
        for (const char ch : value.data) {
          const auto c = static_cast<unsigned char>(ch);
          out += hex[c >> 4];
          out += hex[c & 15];
        }
    }
    out += '\n';
  }
  // Children come after the values, since a child's header ends the section of its parent.
  // Directly below the root the path is the bare name, deeper it is "Parent\Child".
  for (const auto& [folded, child] : node.keys)
    EmitNode(out, *child, isRoot ? child->name : path + "\\" + child->name, false);
}

std::string Serialize(const Node& root) {
  std::string out(kHeader);
  out += '\n';
  EmitNode(out, root, "", true);
  return out;
}

// The child of that spelling, created with it when missing.
Node& ChildOf(Node& node, const std::string& name) {
  auto& slot = node.keys[FoldRegistryName(name)];
  if (!slot) {
    slot = std::make_unique<Node>();
    slot->name = name;
  }
  return *slot;
}

bool ParseValueLine(std::string_view line, Node& key) {
  size_t pos = 0;
  Value value;
  if (!ParseQuoted(line, pos, value.name)) return false;
  // For "Port"=i:80 the quoted name leaves pos at 6, so '=' is at 6, the type at 7, ':' at 8 and
  // the rest starts at 9.
  if (line.substr(pos, 1) != "=" || pos + 3 > line.size() || line[pos + 2] != ':') return false;
  const char type = line[pos + 1];
  pos += 3;
  const std::string_view rest = line.substr(pos);
  if (type == 's') {
    value.type = RegistryDataType::String;
    if (!ParseQuoted(line, pos, value.data) || pos != line.size()) return false;
  } else if (type == 'i') {
    value.type = RegistryDataType::Integer;
    // from_chars takes a minus but no plus and reports a number outside 32 bits as an error, so
    // 2147483648 refuses the line.
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value.number);
    if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return false;
  } else if (type == 'b') {
    value.type = RegistryDataType::Binary;
    if (rest.size() % 2 != 0) return false;
    for (size_t i = 0; i < rest.size(); i += 2) {
      const int hi = HexDigit(rest[i]), lo = HexDigit(rest[i + 1]);
      if (hi < 0 || lo < 0) return false;
      value.data += static_cast<char>(hi * 16 + lo);
    }
  } else {
    return false;
  }
  auto& slot = key.values[FoldRegistryName(value.name)];
  // When a name occurs twice, the later line supplies the content and the first one the spelling.
  if (slot.type != RegistryDataType::None) value.name = slot.name;
  slot = std::move(value);
  return true;
}

// Returns a whole tree or throws at the first bad line, so the caller's present tree is not half
// replaced. A text of zero length has no first line to check and gives an empty tree.
std::unique_ptr<Node> Parse(std::string_view text, const std::string& path) {
  auto root = std::make_unique<Node>();
  // Starts at the root, so values ahead of the first header belong to it.
  Node* current = root.get();
  size_t lineNo = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool ok = true;
    if (lineNo == 1) {
      ok = line == kHeader;
    } else if (line.empty() || line.front() == '#') {
      // Blank and comment lines leave no trace in the tree, so the next Save writes the file
      // without them.
      continue;
    } else if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const char* fault = nullptr;
      const auto parts = TrySplitKeyPath(line.substr(1, line.size() - 2), &fault);
      ok = parts.has_value();
      if (ok) {
        // A header gives the full path from the root, whatever section came before; a repeated
        // header goes on filling the same node.
        current = root.get();
        for (const auto& part : *parts) current = &ChildOf(*current, part);
      }
    } else {
      ok = ParseValueLine(line, *current);
    }
    if (!ok) throw RegistryDamaged(path, lineNo);
  }
  return root;
}

// The node of a path below a root, or null.
Node* FindIn(Node& root, const std::vector<std::string>& parts) {
  // With no parts the result is the root itself, so the root key exists even when its file does
  // not.
  Node* node = &root;
  for (const auto& part : parts) {
    const auto it = node->keys.find(FoldRegistryName(part));
    if (it == node->keys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

// ---- files ----

struct FileStamp {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  // A file renamed into place shows another inode; one edited in place shows another size or time.
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp StampOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

std::string FolderOf(const std::string& path) {
  // "/etc/mav/HKLM.reg" gives "/etc/mav", "/HKLM.reg" gives "/" and a bare "HKLM.reg" gives ".".
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the missing folders of a path with that mode; with keepGroup each takes its parent's group.
void MakeFolders(const std::string& folder, mode_t mode, bool keepGroup) {
  // For "/a/b" the prefixes are "/a" at pos 2 and "/a/b" at pos 4; starting at 1 skips the leading
  // slash. Folders already there keep their group and mode.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    const std::string prefix = folder.substr(0, pos);
    if (mkdir(prefix.c_str(), mode) != 0) {
      if (errno == EEXIST) continue;
      throw Exception(SystemError("Cannot create registry folder", prefix));
    }
    struct stat parent;
    if (keepGroup && stat(FolderOf(prefix).c_str(), &parent) == 0)
      (void)!chown(prefix.c_str(), static_cast<uid_t>(-1), parent.st_gid);
    (void)!chmod(prefix.c_str(), mode);  // whatever the umask
  }
}

// Whether a tree holds a value named as a password (any letter case).
bool HoldsPassword(const Node& node) {
  // Folded names are in small letters, so "DbPassword" is seen as "dbpassword" and matches. Value
  // names count, key names do not.
  for (const auto& [folded, value] : node.values)
    if (folded.find("password") != std::string::npos) return true;
  for (const auto& [folded, child] : node.keys)
    if (HoldsPassword(*child)) return true;
  return false;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take just part of the data, and the loop sends the rest. Errors leave as
    // system_error, which Save catches to remove its temporary file.
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// One registry file and the tree last read from it.
class Layer {
public:
  explicit Layer(std::string path) : path_(std::move(path)), root_(std::make_unique<Node>()) {}
  ~Layer() { CloseHeld(); }
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  const std::string& Path() const { return path_; }
  // References into the tree last until Refresh, Invalidate or Reset puts another tree in its
  // place.
  Node& Root() { return *root_; }

  //! Reads the file again when it is not the one last read (or was changed since).
  void Refresh() {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) {
      // A missing file or folder is an empty registry; other errors throw and leave the last tree
      // in place.
      if (errno != ENOENT && errno != ENOTDIR) ThrowReadError(path_);
      Reset();
      return;
    }
    if (stamp_ && *stamp_ == StampOf(st)) return;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) ThrowReadError(path_);
      Reset();
      return;
    }
    try {
      // Taken again from the open descriptor, as the path may lead to another file by now, and
      // before reading, so that a write during the read shows as a changed stamp next time.
      if (fstat(fd, &st) != 0) ThrowReadError(path_);
      std::string text;
      char buffer[65536];
      while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowReadError(path_);
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
      }
      // If Parse throws, the earlier tree and stamp stay; as that stamp does not match the file,
      // the next Refresh tries again.
      root_ = Parse(text, path_);
    } catch (...) {
      close(fd);
      throw;
    }
    // Holding the file open keeps its inode from being reused by a later file.
    CloseHeld();
    heldFd_ = fd;
    stamp_ = StampOf(st);
  }

  //! Forgets the tree, so that the next Refresh reads the file.
  void Invalidate() {
    // Needed where the tree holds changes the file lacks: with the stamp kept, Refresh would take
    // the unchanged file for already read.
    stamp_.reset();
    root_ = std::make_unique<Node>();
  }

  //! Writes the tree to a temporary file and renames it over the file. The file keeps its owner,
  //! group and mode; a new one takes newFileMode, and with keepGroup its folder's group. A file
  //! holding a password loses others' access.
  void Save(mode_t newFileMode, bool keepGroup) {
    struct stat st;
    const bool existed = stat(path_.c_str(), &st) == 0;
    mode_t mode = existed ? (st.st_mode & 07777) : newFileMode;
    // For example, 0644 becomes 0640.
    if (HoldsPassword(*root_)) mode &= ~static_cast<mode_t>(S_IRWXO);
    const std::string text = Serialize(*root_);
    // The temporary file lies in the same folder, because rename cannot cross file systems.
    // mkostemp creates it with mode 0600, so group and others get no access before fchmod sets the
    // final mode.
    std::string temp = path_ + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw Exception(SystemError("Cannot write registry file", path_));
    try {
      WriteAll(fd, text);
      // Owner and group are set before the mode, since chown may clear set-id bits. Its result is
      // ignored, as a process without privilege may not be allowed to change them.
      struct stat folder;
      if (existed)
        (void)!fchown(fd, st.st_uid, st.st_gid);
      else if (keepGroup && stat(FolderOf(path_).c_str(), &folder) == 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
      // The data must be on disk before the rename; otherwise a crash could leave the name
      // pointing to an incomplete file.
      if (fchmod(fd, mode) != 0 || fsync(fd) != 0) throw std::system_error(errno, std::generic_category());
      if (rename(temp.c_str(), path_.c_str()) != 0) throw std::system_error(errno, std::generic_category());
    } catch (const std::system_error& e) {
      close(fd);
      unlink(temp.c_str());
      // Uses the code kept in the exception, as close and unlink may have changed errno.
      throw Exception(SystemError("Cannot write registry file", path_, e.code().value()));
    }
    // Syncing the folder makes the rename itself last through a crash; a folder that cannot be
    // opened is passed over.
    const int dir = open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    CloseHeld();
    // The temporary file's descriptor now refers to the registry file. Holding and stamping it
    // here spares the next Refresh from reading back this process's own write.
    heldFd_ = fd;
    stamp_ = fstat(fd, &st) == 0 ? std::optional(StampOf(st)) : std::nullopt;
  }

private:
  void Reset() {
    CloseHeld();
    stamp_.reset();
    root_ = std::make_unique<Node>();
  }
  void CloseHeld() {
    if (heldFd_ >= 0) close(heldFd_);
    heldFd_ = -1;
  }

  std::string path_;
  std::unique_ptr<Node> root_;
  std::optional<FileStamp> stamp_;
  int heldFd_ = -1;
};

// Exclusive flock on "<file>.lock" for the life of the object.
class FileLock {
public:
  // The lock is a file of its own because Save replaces the registry file: a lock on the old inode
  // would not stop a process that opens the new one.
  explicit FileLock(const std::string& file, mode_t mode) {
    const std::string path = file + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd_ < 0) throw Exception(SystemError("Cannot lock registry file", file));
    // Waits without limit for the holder. flock belongs to the open file description, so a second
    // FileLock on the same file within this process would wait for the first; hence changes inside
    // a batch take none.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      close(fd_);
      throw Exception(SystemError("Cannot lock registry file", file));
    }
  }
  ~FileLock() { close(fd_); }  // closing drops the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

private:
  int fd_ = -1;
};

std::recursive_mutex& Mutex() {
  // Recursive, because a thread that holds a batch locks it again when it calls a key's methods.
  static std::recursive_mutex mutex;
  return mutex;
}

std::string gSystemFolder = kDefaultSystemFolder;
std::optional<bool> gSystemWritable;

bool SystemFolderWritable(const std::string& folder) {
  if (gSystemWritable) return *gSystemWritable;
  if (access(folder.c_str(), W_OK) == 0) return true;
  // A missing folder counts as writable when its parent is, since MakeFolders can then create it.
  return errno == ENOENT && access(FolderOf(folder).c_str(), W_OK) == 0;
}

std::string UserFolder() {
  // A relative XDG_CONFIG_HOME is ignored, and the search goes on with HOME, then with the user
  // database.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/mav";
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) throw Exception("Cannot find the home folder for the registry files");
  return home + "/.config/mav";
}

struct Location {
  std::string primary;     // the file writes go to
  std::string base;        // a read-only file under it, or empty
  mode_t fileMode = 0600;  // of a new file
  mode_t folderMode = 0700;
  bool keepGroup = false;  // new files and folders take the group of the folder they are made in
};

Location Locate(RegistryRoot root) {
  const char* fileName = FileNameOf(root);
  const char* dir = std::getenv("MAV_REGISTRY_DIR");
  // An empty variable counts as unset. StoreOf calls Locate afresh, so a changed environment or
  // folder permission takes effect at the next registry call.
  const bool moved = dir && *dir;
  if (root == RegistryRoot::CurrentUser)
    return {(moved ? std::string(dir) : UserFolder()) + "/" + fileName, "", 0600, 0700, false};
  if (root == RegistryRoot::DatabaseServer) {
    const char* server = std::getenv("MAV_SERVER_REGISTRY_DIR");
    return {std::string(server && *server ? server : "/etc/mav-server") + "/" + fileName, "", 0640, 0750, true};
  }
  // The machine's files are read by the installation's group; its secrets by their owner until
  // the installation gives them a group.
  const mode_t fileMode = root == RegistryRoot::ServiceSecrets ? 0600 : 0640;
  if (moved) return {std::string(dir) + "/" + fileName, "", fileMode, 0750, true};
  const std::string system = gSystemFolder + "/" + fileName;
  // A writable system folder is used directly with nothing under it. Otherwise writes go to a file
  // in the user's folder, which covers the system file value by value.
  if (SystemFolderWritable(gSystemFolder)) return {system, "", fileMode, 0750, true};
  return {UserFolder() + "/" + fileName, system, 0600, 0700, false};
}

}  // namespace

// The layers of one root: the file written, and a read-only system file seen under it.
class RegistryStore {
public:
  explicit RegistryStore(const Location& location)
      : primary(location.primary),
        fileMode(location.fileMode),
        folderMode(location.folderMode),
        keepGroup(location.keepGroup) {
    if (!location.base.empty()) base = std::make_unique<Layer>(location.base);
  }

  Layer primary;
  std::unique_ptr<Layer> base;
  mode_t fileMode;
  mode_t folderMode;
  bool keepGroup;
  // Above 0, the primary tree may hold changes not yet saved, so PrepareRead and Change do not
  // refresh it. Nested batches count up.
  int batchDepth = 0;
  std::unique_ptr<FileLock> batchLock;
  bool dirty = false;

  //! Brings the trees up to date before a read (a batch's own tree stays as it is).
  void PrepareRead() {
    if (batchDepth == 0) primary.Refresh();
    if (base) base->Refresh();
  }

  //! The nodes of a path, the written file's first.
  std::vector<Node*> Find(const std::vector<std::string>& parts) {
    std::vector<Node*> found;
    // The written file comes first because FindValue and NamesOf let the first match win.
    for (Layer* layer : {&primary, base.get()})
      if (Node* node = layer ? FindIn(layer->Root(), parts) : nullptr) found.push_back(node);
    return found;
  }

  //! The node of a path in the written file, created with the spelling already in use.
  Node& Ensure(const std::vector<std::string>& parts) {
    // Walks both trees side by side. If the system file has "Server" and the caller asks for
    // "SERVER", a new node here is named "Server"; where the system tree has no such child, the
    // caller's spelling is used.
    Node* node = &primary.Root();
    Node* seen = base ? &base->Root() : nullptr;
    for (const auto& part : parts) {
      const std::string folded = FoldRegistryName(part);
      Node* seenChild = nullptr;
      if (seen) {
        const auto it = seen->keys.find(folded);
        seenChild = it == seen->keys.end() ? nullptr : it->second.get();
      }
      node = &ChildOf(*node, seenChild && !node->keys.count(folded) ? seenChild->name : part);
      seen = seenChild;
    }
    return *node;
  }

  //! Runs a change under the file lock on fresh trees and saves it when fn reports a change;
  //! inside a batch the change only marks the batch dirty.
  template <class Fn>
  void Change(Fn&& fn) {
    if (batchDepth > 0) {
      if (base) base->Refresh();
      // fn stands first so that it runs even when the batch is already dirty; the other way round,
      // || would skip the change.
      dirty = fn() || dirty;
      return;
    }
    // The lock file lies in this folder, so the folder has to exist first.
    MakeFolders(FolderOf(primary.Path()), folderMode, keepGroup);
    FileLock lock(primary.Path(), fileMode);
    // Read after locking, to build on what another process saved meanwhile. Node pointers found
    // before this call may be dangling now, so fn must look its nodes up again.
    primary.Refresh();
    if (base) base->Refresh();
    // A false return leaves the file untouched. fn must do its throwing before it alters the tree,
    // because an exception from it does not discard the tree as a failed Save does.
    if (!fn()) return;
    try {
      primary.Save(fileMode, keepGroup);
    } catch (...) {
      primary.Invalidate();
      throw;
    }
  }
};

namespace {

RegistryStore& StoreOf(RegistryRoot root) {
  static std::map<std::string, std::unique_ptr<RegistryStore>> stores;
  const Location location = Locate(root);
  // Stores are never removed, so the references returned stay valid. Keying by both paths gives a
  // changed folder a store of its own.
  auto& slot = stores[location.primary + '\n' + location.base];
  if (!slot) slot = std::make_unique<RegistryStore>(location);
  return *slot;
}

const Value* FindValue(const std::vector<Node*>& nodes, std::string_view name) {
  const std::string folded = FoldRegistryName(name);
  for (const Node* node : nodes)
    if (const auto it = node->values.find(folded); it != node->values.end()) return &it->second;
  return nullptr;
}

// Names from the nodes, the first spelling met winning, in order of folded names.
template <class Map>
std::vector<std::string> NamesOf(const std::vector<Node*>& nodes, Map Node::*member) {
  // emplace leaves an existing entry alone, so the written file's spelling wins over the system
  // file's, and a name in both is listed once.
  std::map<std::string, std::string> names;
  for (const Node* node : nodes)
    for (const auto& [folded, item] : node->*member) {
      if constexpr (std::is_same_v<typename Map::mapped_type, Value>)
        names.emplace(folded, item.name);
      else
        names.emplace(folded, item->name);
    }
  std::vector<std::string> result;
  for (auto& [folded, name] : names) result.push_back(std::move(name));
  return result;
}

// Runs fn on the up-to-date nodes of a key.
template <class Fn>
auto Reading(RegistryRoot root, const std::vector<std::string>& parts, Fn&& fn) {
  std::lock_guard lock(Mutex());
  auto& store = StoreOf(root);
  store.PrepareRead();
  // fn runs while the mutex is held and must return copies, not pointers into the tree, which a
  // later Refresh may replace.
  return fn(store.Find(parts));
}

[[noreturn]] void InvalidType(std::string_view name) {
  throw Exception("Invalid data type for '" + std::string(name) + "'");
}

}  // namespace

// ---- RegistryKey ----

RegistryKey::RegistryKey(RegistryRoot root, std::string path, std::vector<std::string> components, bool readOnly)
    : root_(root), path_(std::move(path)), components_(std::move(components)), readOnly_(readOnly) {}

bool RegistryKey::Exists() const {
  return Reading(root_, components_, [](const auto& nodes) { return !nodes.empty(); });
}

// None can stand for a missing value because neither Parse nor the Write methods store that type.
bool RegistryKey::ValueExists(std::string_view name) const { return GetDataType(name) != RegistryDataType::None; }

RegistryDataType RegistryKey::GetDataType(std::string_view name) const {
  return Reading(root_, components_, [&](const auto& nodes) {
    const Value* value = FindValue(nodes, name);
    return value ? value->type : RegistryDataType::None;
  });
}

std::vector<std::string> RegistryKey::GetValueNames() const {
  return Reading(root_, components_, [](const auto& nodes) { return NamesOf(nodes, &Node::values); });
}

std::vector<std::string> RegistryKey::GetKeyNames() const {
  return Reading(root_, components_, [](const auto& nodes) { return NamesOf(nodes, &Node::keys); });
}

std::string RegistryKey::ReadString(std::string_view name, std::string_view fallback) const {
  return Reading(root_, components_, [&](const auto& nodes) {
    const Value* value = FindValue(nodes, name);
    // The fallback covers a missing key or value; a value of another type throws.
    if (!value) return std::string(fallback);
    if (value->type != RegistryDataType::String) InvalidType(name);
    return value->data;
  });
}

namespace {

// A whole decimal number in a text value, as the registry tool writes every value; spaces around it
// are allowed.
std::optional<int32_t> NumberInText(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // from_chars knows no plus sign, so it is removed here, and the next test refuses "+-5". " +42 "
  // gives 42, "42x" gives nothing.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

int32_t RegistryKey::ReadInteger(std::string_view name, int32_t fallback) const {
  return Reading(root_, components_, [&](const auto& nodes) {
    const Value* value = FindValue(nodes, name);
    if (!value) return fallback;
    // Text that is no whole number falls through to the type check and throws.
    if (value->type == RegistryDataType::String)
      if (const std::optional<int32_t> number = NumberInText(value->data)) return *number;
    if (value->type != RegistryDataType::Integer) InvalidType(name);
    return value->number;
  });
}

std::vector<uint8_t> RegistryKey::ReadBinary(std::string_view name) const {
  return Reading(root_, components_, [&](const auto& nodes) {
    const Value* value = FindValue(nodes, name);
    if (!value) return std::vector<uint8_t>();
    if (value->type != RegistryDataType::Binary) InvalidType(name);
    return std::vector<uint8_t>(value->data.begin(), value->data.end());
  });
}

namespace {

void StoreValue(RegistryRoot root, const std::vector<std::string>& parts, const std::string& path, bool readOnly,
                Value value) {
  if (readOnly) throw Exception("Registry key '" + path + "' is open for reading only");
  std::lock_guard lock(Mutex());
  auto& store = StoreOf(root);
  store.Change([&] {
    // Checked under the lock, since another process may have deleted the key after it was opened.
    if (store.Find(parts).empty()) throw Exception("Registry key '" + path + "' has been deleted");
    // The spelling in use, of this file or of the system file under it, stays.
    if (const Value* seen = FindValue(store.Find(parts), value.name)) value.name = seen->name;
    auto& slot = store.Ensure(parts).values[FoldRegistryName(value.name)];
    // Compared with the written file's slot alone: a value equal to the system file's is still
    // stored here and then covers it.
    if (slot.type != RegistryDataType::None && slot.SameContent(value)) return false;
    slot = std::move(value);
    return true;
  });
}

}  // namespace

void RegistryKey::WriteString(std::string_view name, std::string_view value) {
  StoreValue(root_, components_, path_, readOnly_,
             {std::string(name), RegistryDataType::String, std::string(value), 0});
}

void RegistryKey::WriteInteger(std::string_view name, int32_t value) {
  StoreValue(root_, components_, path_, readOnly_, {std::string(name), RegistryDataType::Integer, {}, value});
}

void RegistryKey::WriteBinary(std::string_view name, std::span<const uint8_t> value) {
  StoreValue(root_, components_, path_, readOnly_,
             {std::string(name), RegistryDataType::Binary, std::string(value.begin(), value.end()), 0});
}

bool RegistryKey::DeleteValue(std::string_view name) {
  if (readOnly_) throw Exception("Registry key '" + path_ + "' is open for reading only");
  std::lock_guard lock(Mutex());
  auto& store = StoreOf(root_);
  const std::string folded = FoldRegistryName(name);
  store.PrepareRead();
  // Looks before taking the file lock, so that deleting nothing makes no folder or lock file.
  // Change may load another tree, so the lookup is repeated there.
  if (Node* node = FindIn(store.primary.Root(), components_); !node || !node->values.count(folded)) return false;
  bool removed = false;
  bool remains = false;
  store.Change([&] {
    if (Node* node = FindIn(store.primary.Root(), components_)) removed = node->values.erase(folded) > 0;
    if (Node* node = store.base ? FindIn(store.base->Root(), components_) : nullptr)
      remains = node->values.count(folded) > 0;
    return removed;
  });
  // False also when the value was removed here but the system file still shows one of that name.
  return removed && !remains;
}

// ---- Registry ----

std::optional<RegistryKey> Registry::OpenKeyReadOnly(RegistryRoot root, std::string_view path) {
  auto parts = SplitKeyPath(path);
  std::lock_guard lock(Mutex());
  auto& store = StoreOf(root);
  store.PrepareRead();
  if (store.Find(parts).empty()) return std::nullopt;
  std::string joined = JoinKeyPath(parts);
  return RegistryKey(root, std::move(joined), std::move(parts), true);
}

std::optional<RegistryKey> Registry::OpenKey(RegistryRoot root, std::string_view path, bool create) {
  auto parts = SplitKeyPath(path);
  std::lock_guard lock(Mutex());
  auto& store = StoreOf(root);
  store.PrepareRead();
  if (store.Find(parts).empty()) {
    if (!create) return std::nullopt;
    store.Change([&] {
      // Another process may have created the key before the lock was taken; then nothing needs
      // saving.
      if (!store.Find(parts).empty()) return false;
      store.Ensure(parts);
      return true;
    });
  }
  std::string joined = JoinKeyPath(parts);
  return RegistryKey(root, std::move(joined), std::move(parts), false);
}

bool Registry::KeyExists(RegistryRoot root, std::string_view path) {
  const auto parts = SplitKeyPath(path);
  std::lock_guard lock(Mutex());
  auto& store = StoreOf(root);
  store.PrepareRead();
  return !store.Find(parts).empty();
}

bool Registry::DeleteKey(RegistryRoot root, std::string_view path) {
  auto parts = SplitKeyPath(path);
  if (parts.empty()) throw Exception("The registry root key cannot be deleted");
  std::lock_guard lock(Mutex());
  auto& store = StoreOf(root);
  store.PrepareRead();
  if (!FindIn(store.primary.Root(), parts)) return false;  // nothing this process may delete
  const std::string last = FoldRegistryName(parts.back());
  // parts now names the parent, whose map owns the node to delete; erasing it there drops the
  // whole subtree.
  parts.pop_back();
  bool removed = false;
  bool remains = false;
  store.Change([&] {
    if (Node* parent = FindIn(store.primary.Root(), parts)) removed = parent->keys.erase(last) > 0;
    if (Node* parent = store.base ? FindIn(store.base->Root(), parts) : nullptr)
      remains = parent->keys.count(last) > 0;
    return removed;
  });
  return removed && !remains;
}

std::string Registry::FilePath(RegistryRoot root) {
  std::lock_guard lock(Mutex());
  return Locate(root).primary;
}

void Registry::SetSystemFolder(std::string folder, std::optional<bool> writable) {
  std::lock_guard lock(Mutex());
  // An empty folder restores the default, and an absent writable restores the probe. Keys already
  // open follow, as they locate their files at each call.
  gSystemFolder = folder.empty() ? kDefaultSystemFolder : std::move(folder);
  gSystemWritable = writable;
}

// ---- RegistryBatch ----

RegistryBatch::RegistryBatch(RegistryRoot root) : lock_(Mutex()), store_(&StoreOf(root)) {
  // The mutex stays held for the life of the batch, so other threads wait at their next registry
  // call. An inner batch on the same store merely counts and leaves locking and saving to the
  // outermost.
  if (store_->batchDepth > 0) {
    ++store_->batchDepth;
    return;
  }
  MakeFolders(FolderOf(store_->primary.Path()), store_->folderMode, store_->keepGroup);
  store_->batchLock = std::make_unique<FileLock>(store_->primary.Path(), store_->fileMode);
  try {
    store_->primary.Refresh();
  } catch (...) {
    // The store outlives this failed constructor and the destructor will not run, so the lock has
    // to be dropped by hand.
    store_->batchLock.reset();
    throw;
  }
  // Set after the steps that can throw, so a failure there leaves the store outside a batch.
  store_->batchDepth = 1;
  store_->dirty = false;
  outermost_ = true;
}

RegistryBatch::~RegistryBatch() {
  --store_->batchDepth;
  if (!outermost_) return;
  // Without a Commit the tree holds changes the file lacks; forgetting it makes the next Refresh
  // read the file.
  if (!committed_ && store_->dirty) store_->primary.Invalidate();
  store_->dirty = false;
  store_->batchLock.reset();
}

void RegistryBatch::Commit() {
  // Commit on an inner batch does nothing: its changes are saved or dropped with the outermost
  // one.
  if (!outermost_ || committed_) return;
  committed_ = true;
  if (!store_->dirty) return;
  store_->dirty = false;
  try {
    store_->primary.Save(store_->fileMode, store_->keepGroup);
  } catch (...) {
    // Drops the unsaved changes. committed_ is already set, so a second Commit does not try again.
    store_->primary.Invalidate();
    throw;
  }
}

}  // namespace mav
