#include "storage/storage_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "platform/log.h"
#include "platform/registry.h"
#include "platform/server_files.h"

namespace mavArc {
namespace {

namespace fs = std::filesystem;

void Fail(std::string* Error, const std::string& Text) {
  if (Error) *Error = Text;
}

void Refuse(mavPathRefusal* Refusal, mavPathRefusal Kind) {
  if (Refusal) *Refusal = Kind;
}

std::string SystemText(const std::string& What, const fs::path& Path) {
  return What + " \"" + Path.string() + "\": " + std::strerror(errno);
}

char FoldLatin(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Wildcard match of "*" and "?" ignoring the case of Latin letters, as the Windows file search did.
bool MatchMask(std::string_view Mask, std::string_view Name) {
  std::size_t m = 0, n = 0, starM = std::string_view::npos, starN = 0;
  while (n < Name.size()) {
    if (m < Mask.size() && Mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (m < Mask.size() && (Mask[m] == '?' || FoldLatin(Mask[m]) == FoldLatin(Name[n]))) {
      ++m;
      ++n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  return m == Mask.size();
}

std::string_view TrimBlanks(std::string_view Text) {
  while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
  while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
  return Text;
}

// Characters of UTF-8 text.
std::size_t CharCount(std::string_view Text) {
  return static_cast<std::size_t>(
      std::count_if(Text.begin(), Text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool IsReserveName(std::string_view Name) {
  if (Name.empty() || CharCount(Name) > mavListFilesNameLength) return false;
  const auto dot = Name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(Name.substr(dot));
  for (auto& c : ext) c = FoldLatin(c);
  return ext == ".gdb" || ext == ".zip";
}

using mav::Fd;

std::function<void(mavFilesStep, const std::string&)>& StepHook() {
  static std::function<void(mavFilesStep, const std::string&)> hook;
  return hook;
}

void Step(mavFilesStep Where, std::string_view Path) {
  if (StepHook()) StepHook()(Where, std::string(Path));
}

// Whether the kernel resolves a path beneath a descriptor (openat2): -1 not asked yet.
std::atomic<int> kernelResolvesBeneath{-1};
std::atomic<bool> levelByLevelOnly{false};

// The levels of an absolute path, without empty and "." ones; none when it climbs with "..".
std::optional<std::vector<std::string>> Levels(const fs::path& Path) {
  std::vector<std::string> levels;
  for (const auto& part : Path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    levels.push_back(name);
  }
  return levels;
}

// The levels of Path below Root, compared level by level.
std::optional<std::vector<std::string>> LevelsBelow(const fs::path& Root, const std::vector<std::string>& Path) {
  const auto root = Levels(Root);
  if (!root || root->size() > Path.size() || !std::equal(root->begin(), root->end(), Path.begin())) return std::nullopt;
  return std::vector<std::string>(Path.begin() + static_cast<std::ptrdiff_t>(root->size()), Path.end());
}

// The levels of Path below Root as written or below the folder Root's own links lead to (the root
// is the caller's setting, trusted as it stands).
std::optional<std::vector<std::string>> LevelsUnderRoot(std::string_view Root, std::string_view Path) {
  if (Root.empty() || Path.empty()) return std::nullopt;
  const fs::path root = fs::path(Root).lexically_normal();
  const fs::path path(Path);
  if (!root.is_absolute() || !path.is_absolute()) return std::nullopt;
  const auto levels = Levels(path);
  if (!levels) return std::nullopt;
  if (auto below = LevelsBelow(root, *levels)) return below;
  std::error_code ec;
  const fs::path real = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  return LevelsBelow(real, *levels);
}

fs::path Joined(const std::vector<std::string>& Levels, std::size_t Count) {
  fs::path path;
  for (std::size_t i = 0; i < Count; ++i) path /= Levels[i];
  return path;
}

// One level down from Folder to the folder Name, never through a link; -1 (errno set) otherwise,
// with Link set when a link stands there. What stands there is judged from what was opened, never
// looked up again.
int OpenLevel(int Folder, const std::string& Name, bool& Link) {
  Link = false;
  Fd fd(openat(Folder, Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return -1;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return fd.release();
  Link = S_ISLNK(st.st_mode);
  errno = Link ? ELOOP : ENOTDIR;
  return -1;
}

// The folder of the first Count levels beneath Root, reached without a link; -1 (errno set)
// otherwise, with Link set when a link stood on the way.
int OpenBeneath(int Root, const std::vector<std::string>& Levels, std::size_t Count, bool& Link) {
  Link = false;
  if (Count == 0) return openat(Root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!levelByLevelOnly && kernelResolvesBeneath != 0) {
    const std::string relative = Joined(Levels, Count).string();
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // A rename anywhere in the system while the kernel resolves asks for another try.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd = static_cast<int>(syscall(SYS_openat2, Root, relative.c_str(), &how, sizeof how));
      if (fd >= 0) {
        kernelResolvesBeneath = 1;
        return fd;
      }
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno == ENOSYS) kernelResolvesBeneath = 0;
      // A kernel without the call, or a filter that forbids it: one level at a time instead.
      if (errno == ENOSYS || errno == EPERM || errno == E2BIG) break;
      kernelResolvesBeneath = 1;
      Link = errno == ELOOP || errno == EXDEV;
      if (Link) errno = ELOOP;
      return -1;
    }
  }
  Fd folder(openat(Root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; folder.valid() && i < Count; ++i) {
    Fd next(OpenLevel(folder.get(), Levels[i], Link));
    if (!next.valid()) return -1;
    folder = std::move(next);
  }
  return folder.release();
}

// A folder or file of the path reached from the root's descriptor: the folder that holds its last
// level (opened by this call, never by a name walked twice) and that level's name.
struct Reached {
  Fd folder;
  std::string name;
};

std::atomic<bool> ownedRootsOnly{false};

// Whether nobody but root and this process's user can change a folder (or a link): theirs, and
// nobody else may write in it, or only with the sticky bit, which keeps each one's names his own.
bool OwnedOnly(const struct stat& St) {
  if (St.st_uid != 0 && St.st_uid != geteuid()) return false;
  return S_ISLNK(St.st_mode) || (St.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (St.st_mode & S_ISVTX) != 0;
}

std::string OwnerAndMode(const struct stat& St) {
  struct passwd entry {};
  struct passwd* user = nullptr;
  std::vector<char> buffer(16384);
  const bool known = getpwuid_r(St.st_uid, &entry, buffer.data(), buffer.size(), &user) == 0 && user;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(St.st_mode & 07777));
  return "owner " + (known ? std::string(user->pw_name) : std::to_string(St.st_uid)) + ", mode " + mode;
}

// The root's descriptor, reached from "/" level by level: every folder on its way and the root
// itself are such that nobody but root and this process's user can change them, and a link on the
// way is followed only when it is theirs (in such a folder nobody else can swap it). -1 with
// errno EPERM and Why naming the level otherwise.
int OpenOwnedRoot(std::string_view Root, std::string& Why) {
  const fs::path root(Root);
  if (!root.is_absolute()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<Fd> way;  // the folders walked, the last one current
  way.emplace_back(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> names{"/"};
  std::vector<std::string> left;
  for (const auto& part : root.relative_path()) left.push_back(part.string());
  std::reverse(left.begin(), left.end());
  const auto shown = [&names] {
    fs::path path("/");
    for (std::size_t i = 1; i < names.size(); ++i) path /= names[i];
    return path.string();
  };
  const auto refuse = [&](const std::string& text) {
    Why = text;
    errno = EPERM;
    return -1;
  };
  int links = 0;
  struct stat st {};
  if (!way.back().valid() || fstat(way.back().get(), &st) != 0) return -1;
  if (!OwnedOnly(st)) return refuse("\"/\" can be changed by others than root (" + OwnerAndMode(st) + ")");
  while (!left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (way.size() > 1) {
        way.pop_back();
        names.pop_back();
      }
      continue;
    }
    Fd next(openat(way.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid() || fstat(next.get(), &st) != 0) return -1;
    const std::string path = (fs::path(shown()) / name).string();
    if (!OwnedOnly(st)) return refuse("\"" + path + "\" can be changed by others than root (" + OwnerAndMode(st) + ")");
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t size = readlinkat(next.get(), "", target, sizeof target - 1);
      if (size < 0) return -1;
      if (++links > 40) {
        errno = ELOOP;
        return -1;
      }
      const fs::path to(std::string(target, static_cast<std::size_t>(size)));
      if (to.is_absolute()) {
        way.resize(1);
        names.resize(1);
      }
      std::vector<std::string> parts;
      for (const auto& part : to.relative_path()) parts.push_back(part.string());
      left.insert(left.end(), parts.rbegin(), parts.rend());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    way.push_back(std::move(next));
    names.push_back(name);
  }
  return fcntl(way.back().get(), F_DUPFD_CLOEXEC, 0);
}

// The root's descriptor. The root is the caller's own setting: its links are followed (with
// mavSetOwnedRootsOnly, only through what nobody but root and this process's user can change).
int OpenRoot(std::string_view Root, std::string* Why = nullptr) {
  if (ownedRootsOnly) {
    std::string why;
    const int fd = OpenOwnedRoot(Root, why);
    if (fd < 0 && Why) *Why = why;
    return fd;
  }
  return open(std::string(Root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The root could not be taken: refused when others than root can change it, else the system's words.
void FailRoot(std::string_view Root, const std::string& Why, std::string* Error, mavPathRefusal* Refusal) {
  if (errno == EPERM && !Why.empty()) {
    Refuse(Refusal, mavPathRefusal::Changeable);
    Fail(Error, "the folder \"" + std::string(Root) + "\" is not taken: " + Why);
    return;
  }
  Fail(Error, SystemText("Cannot open the reserve directory", fs::path(Root)));
}

// The levels of Path below Root; none, with Error and Refusal set, for a path outside it.
std::optional<std::vector<std::string>> CheckedLevels(std::string_view Root, std::string_view Path, std::string* Error,
                                                      mavPathRefusal* Refusal) {
  auto levels = LevelsUnderRoot(Root, Path);
  if (!levels) {
    Refuse(Refusal, mavPathRefusal::Outside);
    Fail(Error, "Path outside the reserve directory: \"" + std::string(Path) + "\"");
  }
  return levels;
}

// A link met on the way to Path below the root.
void RefuseLinkOnTheWay(std::string_view Path, std::string* Error, mavPathRefusal* Refusal) {
  Refuse(Refusal, mavPathRefusal::Link);
  Fail(Error,
       "A symbolic link on the way to \"" + std::string(Path) + "\": none is followed under the reserve directory");
}

// Reaches the folder of the path's last level beneath the root; nullopt with Error and Refusal set
// otherwise. Steps tell the test seam where the call stands.
std::optional<Reached> ReachFolder(std::string_view Root, std::string_view Path, std::string* Error,
                                   mavPathRefusal* Refusal, bool LastMayBeRoot = false) {
  const auto levels = CheckedLevels(Root, Path, Error, Refusal);
  if (!levels) return std::nullopt;
  if (levels->empty() && !LastMayBeRoot) {
    Fail(Error, "Not a file: \"" + std::string(Path) + "\"");
    return std::nullopt;
  }
  Step(mavFilesStep::Checked, Path);
  std::string why;
  Fd root(OpenRoot(Root, &why));
  if (!root.valid()) {
    FailRoot(Root, why, Error, Refusal);
    return std::nullopt;
  }
  Reached reached;
  if (levels->empty()) {
    reached.folder = std::move(root);
    reached.name = ".";
  } else {
    bool link = false;
    reached.folder = Fd(OpenBeneath(root.get(), *levels, levels->size() - 1, link));
    if (!reached.folder.valid()) {
      if (link) {
        RefuseLinkOnTheWay(Path, Error, Refusal);
      } else {
        Fail(Error, SystemText("Cannot open the folder of", fs::path(Path)));
      }
      return std::nullopt;
    }
    reached.name = levels->back();
  }
  Step(mavFilesStep::FolderReached, Path);
  return reached;
}

// Opens the plain file Name in Folder, refusing a link there.
int OpenRegularAt(int Folder, const std::string& Name, std::string_view Path, std::string* Error,
                  mavPathRefusal* Refusal) {
  const int fd = openat(Folder, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) {
      Refuse(Refusal, mavPathRefusal::Link);
      Fail(Error, "A symbolic link: \"" + std::string(Path) + "\": none is followed under the reserve directory");
    } else {
      Fail(Error, SystemText("Cannot open", fs::path(Path)));
    }
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Fail(Error, "Not a plain file: \"" + std::string(Path) + "\"");
    return -1;
  }
  return fd;
}

// CRC-32 and size of a whole open file.
bool FileCrc(int File, uLong& Crc, std::uint64_t& Size) {
  Crc = crc32(0L, Z_NULL, 0);
  Size = 0;
  std::vector<unsigned char> buffer(1 << 16);
  for (off_t offset = 0;;) {
    const ssize_t got = pread(File, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    Crc = crc32(Crc, buffer.data(), static_cast<uInt>(got));
    Size += static_cast<std::uint64_t>(got);
    offset += got;
  }
}

// A new empty file of a unique name beginning with Prefix in Folder; its descriptor, or -1.
int MakeTempAt(int Folder, const std::string& Prefix, std::string& Made) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = Prefix + ".";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = openat(Folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Made = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void SyncFolder(int Folder) {
  Fd dir(openat(Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync(dir.get());
}

// Whether Name in Folder is still the file open as File.
bool StillNames(int Folder, const std::string& Name, int File) {
  struct stat opened {};
  struct stat named {};
  return fstat(File, &opened) == 0 && fstatat(Folder, Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string ZipText(zip_t* Archive) { return zip_error_strerror(zip_get_error(Archive)); }

// A zip archive read and written through an open descriptor, never by a name.
class DescriptorSource {
public:
  explicit DescriptorSource(int Fd) : fd_(Fd) { zip_error_init(&error_); }
  ~DescriptorSource() { zip_error_fini(&error_); }
  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;

  //! A libzip source over the descriptor; this object must outlive it.
  zip_source_t* Create(zip_error_t* Error) { return zip_source_function_create(&Callback, this, Error); }

private:
  static zip_int64_t Callback(void* State, void* Data, zip_uint64_t Length, zip_source_cmd_t Command) {
    return static_cast<DescriptorSource*>(State)->Do(Data, Length, Command);
  }

  zip_int64_t SystemError(int Code) {
    zip_error_set(&error_, Code, errno);
    return -1;
  }

  bool Size(zip_uint64_t& Size) {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    Size = static_cast<zip_uint64_t>(st.st_size);
    return true;
  }

  zip_int64_t Do(void* Data, zip_uint64_t Length, zip_source_cmd_t Command) {
    switch (Command) {
      case ZIP_SOURCE_OPEN: readAt_ = 0; return 0;
      case ZIP_SOURCE_READ: {
        const ssize_t got = pread(fd_, Data, Length, static_cast<off_t>(readAt_));
        if (got < 0) return SystemError(ZIP_ER_READ);
        readAt_ += static_cast<zip_uint64_t>(got);
        return got;
      }
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_COMMIT_WRITE:
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, Data, Length, &error_);
        if (!st) return -1;
        zip_uint64_t size = 0;
        if (!Size(size)) return SystemError(ZIP_ER_READ);
        zip_stat_init(st);
        st->size = size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, Data, Length);
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_SEEK_WRITE: {
        zip_uint64_t size = 0;
        if (!Size(size)) return SystemError(ZIP_ER_SEEK);
        zip_uint64_t& at = Command == ZIP_SOURCE_SEEK ? readAt_ : writeAt_;
        const zip_int64_t to = zip_source_seek_compute_offset(at, size, Data, Length, &error_);
        if (to < 0) return -1;
        at = static_cast<zip_uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(readAt_);
      case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(writeAt_);
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE: writeAt_ = 0; return ftruncate(fd_, 0) == 0 ? 0 : SystemError(ZIP_ER_WRITE);
      case ZIP_SOURCE_WRITE: {
        zip_uint64_t written = 0;
        while (written < Length) {
          const ssize_t put = pwrite(fd_, static_cast<const char*>(Data) + written, Length - written,
                                     static_cast<off_t>(writeAt_ + written));
          if (put < 0 && errno == EINTR) continue;
          if (put <= 0) return SystemError(ZIP_ER_WRITE);
          written += static_cast<zip_uint64_t>(put);
        }
        writeAt_ += written;
        return static_cast<zip_int64_t>(written);
      }
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE | zip_source_make_command_bitmap(ZIP_SOURCE_ACCEPT_EMPTY, -1);
      case ZIP_SOURCE_ACCEPT_EMPTY: return 0;
      default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  int fd_;
  zip_uint64_t readAt_ = 0;
  zip_uint64_t writeAt_ = 0;
  zip_error_t error_;
};

// Opens the archive held by an open descriptor, to write (a new one) or to read.
zip_t* OpenArchive(DescriptorSource& Source, int Flags, std::string& Why) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = nullptr;
  if (zip_source_t* source = Source.Create(&error)) {
    archive = zip_open_from_source(source, Flags, &error);
    if (!archive) zip_source_free(source);
  }
  if (!archive) Why = zip_error_strerror(&error);
  zip_error_fini(&error);
  return archive;
}

// Reads entry Index of an open archive to its end (the library checks the stored CRC on the way);
// false unless the bytes read have Size and Crc, and at the first byte past Size. With Out set,
// writes them there.
bool ReadEntry(zip_t* Archive, zip_uint64_t Index, std::uint64_t Size, uLong Crc, int Out, std::string& Why) {
  zip_file_t* entry = zip_fopen_index(Archive, Index, 0);
  if (!entry) {
    Why = ZipText(Archive);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t size = 0;
  bool ok = true;
  for (;;) {
    const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) {
      Why = zip_error_strerror(zip_file_get_error(entry));
      ok = false;
      break;
    }
    if (got == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    size += static_cast<std::uint64_t>(got);
    if (size > Size) {
      Why = "the entry holds more than its declared " + std::to_string(Size) + " bytes";
      ok = false;
      break;
    }
    for (zip_int64_t written = 0; Out >= 0 && written < got;) {
      const ssize_t w = write(Out, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Why = std::strerror(errno);
        ok = false;
        break;
      }
      written += w;
    }
    if (!ok) break;
  }
  zip_fclose(entry);
  if (ok && (size != Size || crc != Crc)) {
    Why = "size or CRC differs";
    ok = false;
  }
  return ok;
}

// Bytes an unpacking into a folder may write: the local machine's "UnpackLimitMB" when set, else
// the free space there less a margin, and at most 64 times the zip's size.
std::uint64_t UnpackLimit(int Folder, std::uint64_t ZipSize) {
  try {
    if (auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, "Software\\MAV\\ArcProgram")) {
      const std::int32_t mb = key->ReadInteger("UnpackLimitMB", 0);
      if (mb > 0) return static_cast<std::uint64_t>(mb) << 20;
    }
  } catch (...) {
    mav::log::Caught("Чтение \"UnpackLimitMB\" из реестра");
  }
  constexpr std::uint64_t kMargin = 64ull << 20;
  struct statvfs fs {};
  std::uint64_t free = 0;
  if (fstatvfs(Folder, &fs) == 0) free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  const std::uint64_t room = free > kMargin ? free - kMargin : 0;
  return std::min(room, ZipSize * 64);
}

// A plain file name: no directory part, nothing that a path would read specially.
bool IsPlainName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  return std::none_of(Name.begin(), Name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < ' ';
  });
}

}  // namespace

void mavSetFilesStepHook(std::function<void(mavFilesStep, const std::string&)> Hook) { StepHook() = std::move(Hook); }

void mavSetOwnedRootsOnly(bool On) { ownedRootsOnly = On; }

void mavSetFilesLevelByLevel(bool On) { levelByLevelOnly = On; }

std::optional<fs::path> mavPathUnderRoot(std::string_view Root, std::string_view Path) {
  const auto levels = LevelsUnderRoot(Root, Path);
  if (!levels) return std::nullopt;
  return Joined(*levels, levels->size());
}

std::vector<std::string> mavGetListFiles(std::string_view Root, std::string_view Path, std::string_view Masks,
                                         mavPathRefusal* Refusal, std::string* Error) {
  std::vector<std::string> result;
  auto reached = ReachFolder(Root, Path, Error, Refusal, true);
  if (!reached) return result;
  bool link = false;
  Fd level(reached->name == "." ? fcntl(reached->folder.get(), F_DUPFD_CLOEXEC, 0)
                                : OpenLevel(reached->folder.get(), reached->name, link));
  if (link) Refuse(Refusal, mavPathRefusal::Link);
  Fd dir(level.valid() ? openat(level.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
  if (!dir.valid()) return result;
  std::vector<std::string_view> masks;
  for (std::size_t start = 0; start <= Masks.size();) {
    auto end = Masks.find('\n', start);
    if (end == std::string_view::npos) end = Masks.size();
    masks.push_back(TrimBlanks(Masks.substr(start, end - start)));
    start = end + 1;
  }
  std::vector<std::string> names;
  if (DIR* stream = fdopendir(dir.get())) {
    dir.release();
    while (const dirent* entry = readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(stream);
  }
  // Name order, as the Windows file search gave it.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto fold = [](const std::string& s) {
      std::string f(s);
      for (auto& c : f) c = FoldLatin(c);
      return f;
    };
    const std::string fa = fold(a), fb = fold(b);
    return fa != fb ? fa < fb : a < b;
  });
  for (auto mask = masks.rbegin(); mask != masks.rend(); ++mask) {
    if (mask->empty()) continue;
    for (const auto& name : names) {
      const std::string_view trimmed = TrimBlanks(name);
      if (MatchMask(*mask, name) && IsReserveName(trimmed)) result.emplace_back(trimmed);
    }
  }
  return result;
}

void mavGetListFiles(std::string_view Root, const char* Path, const char* Masks, const int* Year, char* Buffer,
                     mavPathRefusal* Refusal, std::string* Error) {
  if (!Buffer) return;
  std::memset(Buffer, 0, mavListFilesBufferSize);
  if (!Path || !Masks) return;
  std::size_t used = 0;
  for (const auto& name : mavGetListFiles(Root, Path, Masks, Refusal, Error)) {
    if (used + name.size() >= mavListFilesBufferSize) break;  // the last byte stays the terminating zero
    std::memcpy(Buffer + used, name.data(), name.size());
    used += name.size();
  }
}

bool mavPackFile(std::string_view Root, std::string_view FileName, std::string* Error, mavPathRefusal* Refusal) {
  const auto reached = ReachFolder(Root, FileName, Error, Refusal);
  if (!reached) return false;
  const int dir = reached->folder.get();
  const std::string& name = reached->name;
  const std::string shown(FileName);
  const auto dot = name.rfind('.');
  const std::string zipName = (dot == std::string::npos ? name : name.substr(0, dot)) + ".zip";
  if (zipName == name) {
    Fail(Error, "A zip file is not packed: \"" + shown + "\"");
    return false;
  }

  Fd src(OpenRegularAt(dir, name, FileName, Error, Refusal));
  if (!src.valid()) return false;
  // The database server holds a lock on every database it has open (exclusive or shared by its
  // mode). Holding ours until the file is gone also keeps the server from opening it meanwhile.
  if (flock(src.get(), LOCK_EX | LOCK_NB) != 0) {
    Fail(Error, errno == EWOULDBLOCK ? "The file is in use: \"" + shown + "\"" : SystemText("Cannot lock", shown));
    return false;
  }
  uLong crc = 0;
  std::uint64_t size = 0;
  if (!FileCrc(src.get(), crc, size)) {
    Fail(Error, SystemText("Cannot read", shown));
    return false;
  }
  struct stat st {};
  fstat(src.get(), &st);

  std::string temp;
  Fd zipFd(MakeTempAt(dir, "." + zipName, temp));
  if (!zipFd.valid()) {
    Fail(Error, SystemText("Cannot create a file beside", shown));
    return false;
  }
  std::string why;
  bool ok = false;
  // The zip is written and checked under a temporary name, then takes its own.
  DescriptorSource target(zipFd.get());
  if (zip_t* archive = OpenArchive(target, ZIP_CREATE | ZIP_TRUNCATE, why)) {
    const int copy = fcntl(src.get(), F_DUPFD_CLOEXEC, 0);
    FILE* stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (!stream && copy >= 0) close(copy);
    zip_source_t* data = stream ? zip_source_filep(archive, stream, 0, -1) : nullptr;
    if (!data && stream) fclose(stream);
    zip_int64_t index = -1;
    if (data) {
      index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(data);
    }
    if (index >= 0) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(st.st_mode) << 16);
    }
    if (index < 0) {
      why = ZipText(archive);
      zip_discard(archive);
    } else if (zip_close(archive) != 0) {
      why = ZipText(archive);
      zip_discard(archive);
    } else {
      ok = true;
    }
  }

  if (ok) {
    DescriptorSource written(zipFd.get());
    zip_t* check = OpenArchive(written, ZIP_RDONLY | ZIP_CHECKCONS, why);
    if (!check) {
      why = "cannot reopen: " + why;
      ok = false;
    } else {
      zip_stat_t entry;
      zip_stat_init(&entry);
      ok = zip_get_num_entries(check, 0) == 1 && zip_stat_index(check, 0, 0, &entry) == 0 &&
           (entry.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC)) ==
               (ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC) &&
           entry.name == name && entry.size == size && entry.crc == crc;
      if (!ok) why = "the entry differs from the file";
      ok = ok && ReadEntry(check, 0, size, crc, -1, why);
      zip_discard(check);
    }
  }
  if (ok) {
    ok = fsync(zipFd.get()) == 0;
    if (ok) mav::GiveFileToServer(zipFd.get());
    else why = std::strerror(errno);
  }
  if (!ok) {
    unlinkat(dir, temp.c_str(), 0);
    Fail(Error, "Cannot pack \"" + shown + "\": " + why);
    return false;
  }

  // A zip of the same name is replaced; it is kept aside until the source is gone.
  const std::string keep = temp + ".old";
  const bool hadZip = linkat(dir, zipName.c_str(), dir, keep.c_str(), 0) == 0;
  if (!hadZip && errno != ENOENT) {
    Fail(Error, SystemText("Cannot keep the old zip beside", shown));
    unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  if (renameat(dir, temp.c_str(), dir, zipName.c_str()) != 0) {
    Fail(Error, SystemText("Cannot create the zip of", shown));
    unlinkat(dir, temp.c_str(), 0);
    if (hadZip) unlinkat(dir, keep.c_str(), 0);
    return false;
  }
  // The source goes only when its name still leads to the file that was packed.
  const bool same = StillNames(dir, name, src.get());
  if (!same || unlinkat(dir, name.c_str(), 0) != 0) {
    if (same)
      Fail(Error, SystemText("Cannot delete", shown));
    else
      Fail(Error, "The file was replaced while it was packed: \"" + shown + "\"");
    if (hadZip) {
      renameat(dir, keep.c_str(), dir, zipName.c_str());
    } else {
      unlinkat(dir, zipName.c_str(), 0);
    }
    return false;
  }
  if (hadZip) unlinkat(dir, keep.c_str(), 0);
  SyncFolder(dir);
  return true;
}

bool mavUnpackFile(std::string_view Root, std::string_view FileName, std::string* Error, mavPathRefusal* Refusal) {
  const auto reached = ReachFolder(Root, FileName, Error, Refusal);
  if (!reached) return false;
  const int dir = reached->folder.get();
  const std::string shown(FileName);
  Fd zipFd(OpenRegularAt(dir, reached->name, FileName, Error, Refusal));
  if (!zipFd.valid()) return false;
  // Read through the descriptor opened above, so that the name cannot be swapped meanwhile.
  zip_t* archive = nullptr;
  {
    const int copy = fcntl(zipFd.get(), F_DUPFD_CLOEXEC, 0);
    FILE* stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (!stream && copy >= 0) close(copy);
    zip_source_t* data = stream ? zip_source_filep_create(stream, 0, -1, nullptr) : nullptr;
    if (!data && stream) fclose(stream);
    if (data) {
      archive = zip_open_from_source(data, ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
      if (!archive) zip_source_free(data);
    }
  }
  if (!archive) {
    Fail(Error, "Not a zip file: \"" + shown + "\"");
    return false;
  }

  struct Entry {
    zip_uint64_t index;
    std::string name;
    std::uint64_t size;
    uLong crc;
  };
  std::vector<Entry> entries;
  std::string refused;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count <= 0) refused = "the zip file is empty";
  std::set<std::string> seen;
  for (zip_int64_t i = 0; refused.empty() && i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      refused = "an entry cannot be read";
      break;
    }
    const std::string name = st.name;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &system, &attributes);
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    if (!IsPlainName(name)) {
      refused = "the entry \"" + name + "\" is not a plain file name";
    } else if (system == ZIP_OPSYS_UNIX && mode != 0 && !S_ISREG(mode)) {
      refused = "the entry \"" + name + "\" is not a plain file";
    } else if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      refused = "the entry \"" + name + "\" is encrypted";
    } else if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC)) {
      refused = "the entry \"" + name + "\" has no size or CRC";
    } else if (!seen.insert(name).second) {
      refused = "the entry \"" + name + "\" is there twice";
    } else {
      struct stat existing {};
      if (fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        refused = "\"" + name + "\" exists already beside it";
      }
    }
    entries.push_back({static_cast<zip_uint64_t>(i), name, st.size, st.crc});
  }
  if (refused.empty()) {
    // What the entries declare must fit the limit; each is read no further than its declaration.
    struct stat zipStat {};
    const std::uint64_t zipSize = fstat(zipFd.get(), &zipStat) == 0 ? static_cast<std::uint64_t>(zipStat.st_size) : 0;
    const std::uint64_t limit = UnpackLimit(dir, zipSize);
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
      total += entry.size;
      if (entry.size > limit || total > limit) {
        refused = "the entries would unpack to more than " + std::to_string(limit) + " bytes";
        break;
      }
    }
  }
  if (!refused.empty()) {
    zip_discard(archive);
    Fail(Error, "Cannot unpack \"" + shown + "\": " + refused);
    return false;
  }

  // Each file is written under a temporary name and takes its own only where none exists.
  std::vector<std::string> made;
  std::string why;
  for (const auto& entry : entries) {
    std::string temp;
    Fd out(MakeTempAt(dir, "." + entry.name, temp));
    if (!out.valid()) {
      why = SystemText("Cannot create a file beside", shown);
      break;
    }
    const bool written = ReadEntry(archive, entry.index, entry.size, entry.crc, out.get(), why) &&
                         fsync(out.get()) == 0;
    if (written) mav::GiveFileToServer(out.get());
    if (!written) {
      if (why.empty()) why = std::strerror(errno);
    } else if (linkat(dir, temp.c_str(), dir, entry.name.c_str(), 0) != 0) {
      why = SystemText("Cannot create \"" + entry.name + "\" beside", shown);
    } else {
      made.push_back(entry.name);
    }
    unlinkat(dir, temp.c_str(), 0);
    if (made.empty() || made.back() != entry.name) break;
  }
  zip_discard(archive);

  bool ok = made.size() == entries.size();
  if (ok) {
    SyncFolder(dir);
    // The zip goes only when the name still leads to the file that was read.
    ok = StillNames(dir, reached->name, zipFd.get()) && unlinkat(dir, reached->name.c_str(), 0) == 0;
    if (!ok) why = SystemText("Cannot delete", shown);
  }
  if (!ok) {
    for (const auto& name : made) unlinkat(dir, name.c_str(), 0);
    Fail(Error, "Cannot unpack \"" + shown + "\": " + why);
    return false;
  }
  SyncFolder(dir);
  return true;
}

bool mavCreateDirectory(std::string_view Root, std::string_view Path, std::string* Error, mavPathRefusal* Refusal) {
  const auto levels = CheckedLevels(Root, Path, Error, Refusal);
  if (!levels) return false;
  Step(mavFilesStep::Checked, Path);
  const fs::path root(Root);
  std::string why;
  Fd folder(OpenRoot(Root, &why));
  // A root that does not exist yet is made with its missing levels, as the caller's setting names
  // it; a root that must be root's alone is made by its administrator.
  if (!folder.valid() && errno == ENOENT && !ownedRootsOnly) {
    try {
      mav::CreateServerDirectories(root);
    } catch (const std::exception& e) {
      Fail(Error, e.what());
      return false;
    }
    folder = Fd(OpenRoot(Root));
  }
  if (!folder.valid()) {
    FailRoot(Root, why, Error, Refusal);
    return false;
  }
  // Levels made by this call, as their folders and names, undone on failure deepest first.
  std::vector<std::pair<Fd, std::string>> made;
  const auto undo = [&made] {
    for (auto level = made.rbegin(); level != made.rend(); ++level)
      unlinkat(level->first.get(), level->second.c_str(), AT_REMOVEDIR);
  };
  fs::path shown = root;
  for (std::size_t i = 0; i < levels->size(); ++i) {
    const std::string& name = (*levels)[i];
    if (i + 1 == levels->size()) Step(mavFilesStep::FolderReached, Path);
    bool link = false;
    Fd next(OpenLevel(folder.get(), name, link));
    if (!next.valid() && errno == ENOENT) {
      if (mkdirat(folder.get(), name.c_str(), 0700) == 0) {
        Fd mine(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (mine.valid()) mav::GiveFolderToServer(mine.get());
        made.emplace_back(Fd(fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)), name);
      } else if (errno == EACCES || errno == EPERM) {
        undo();
        Fail(Error, mav::FolderRefused(shown).what());
        return false;
      }
      // Made here, or by another process meanwhile.
      next = Fd(OpenLevel(folder.get(), name, link));
    }
    shown /= name;
    if (!next.valid()) {
      const int error = errno;
      undo();
      if (link) {
        RefuseLinkOnTheWay(Path, Error, Refusal);
      } else {
        errno = error;
        Fail(Error, SystemText("Cannot create the folder", shown));
      }
      return false;
    }
    folder = std::move(next);
  }
  return true;
}

}  // namespace mavArc
