#include "storage/storage_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The plain path without a trailing separator ("/a/b/" is "/a/b").
fs::path WithoutTrailingSeparator(fs::path Path) {
  Path = Path.lexically_normal();
  if (!Path.has_filename() && Path.has_relative_path()) Path = Path.parent_path();
  return Path;
}

// An open descriptor closed at the end of the scope.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

private:
  int fd_;
};

// Opens a regular file without following a symbolic link in its last part.
int OpenRegular(const fs::path& Path, std::string* Error) {
  const int fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    Fail(Error, SystemText("Cannot open", Path));
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Fail(Error, "Not a plain file: \"" + Path.string() + "\"");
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

// A new empty file of a unique name beginning with Prefix in Directory; its descriptor, or -1.
int MakeTemp(const fs::path& Directory, const std::string& Prefix, fs::path& Made) {
  std::string pattern = (Directory / (Prefix + ".XXXXXX")).string();
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) Made = pattern;
  return fd;
}

void SyncDirectory(const fs::path& Directory) {
  Fd dir(open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync(dir.get());
}

std::string ZipText(zip_t* Archive) { return zip_error_strerror(zip_get_error(Archive)); }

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

// Bytes an unpacking into a directory may write: the local machine's "UnpackLimitMB" when set,
// else the free space there less a margin, and at most 64 times the zip's size.
std::uint64_t UnpackLimit(const fs::path& Directory, std::uint64_t ZipSize) {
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
  if (statvfs(Directory.c_str(), &fs) == 0) free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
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

std::optional<fs::path> mavPathUnderRoot(std::string_view Root, std::string_view Path) {
  if (Root.empty() || Path.empty()) return std::nullopt;
  const fs::path root(Root);
  const fs::path path(Path);
  if (!root.is_absolute() || !path.is_absolute()) return std::nullopt;
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path realRoot = WithoutTrailingSeparator(fs::weakly_canonical(root, ec));
  if (ec) return std::nullopt;
  const fs::path realPath = WithoutTrailingSeparator(fs::weakly_canonical(path, ec));
  if (ec) return std::nullopt;
  auto r = realRoot.begin();
  auto p = realPath.begin();
  for (; r != realRoot.end(); ++r, ++p) {
    if (p == realPath.end() || *p != *r) return std::nullopt;
  }
  return realPath;
}

std::vector<std::string> mavGetListFiles(std::string_view Root, std::string_view Path, std::string_view Masks) {
  std::vector<std::string> result;
  const auto dir = mavPathUnderRoot(Root, Path);
  if (!dir) return result;
  std::vector<std::string_view> masks;
  for (std::size_t start = 0; start <= Masks.size();) {
    auto end = Masks.find('\n', start);
    if (end == std::string_view::npos) end = Masks.size();
    masks.push_back(TrimBlanks(Masks.substr(start, end - start)));
    start = end + 1;
  }
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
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

void mavGetListFiles(std::string_view Root, const char* Path, const char* Masks, const int* Year, char* Buffer) {
  if (!Buffer) return;
  std::memset(Buffer, 0, mavListFilesBufferSize);
  if (!Path || !Masks) return;
  std::size_t used = 0;
  for (const auto& name : mavGetListFiles(Root, Path, Masks)) {
    if (used + name.size() >= mavListFilesBufferSize) break;  // the last byte stays the terminating zero
    std::memcpy(Buffer + used, name.data(), name.size());
    used += name.size();
  }
}

bool mavPackFile(std::string_view Root, std::string_view FileName, std::string* Error) {
  const auto source = mavPathUnderRoot(Root, FileName);
  if (!source || !source->has_filename()) {
    Fail(Error, "Path outside the reserve directory: \"" + std::string(FileName) + "\"");
    return false;
  }
  const fs::path dir = source->parent_path();
  const std::string name = source->filename().string();
  const auto dot = name.rfind('.');
  const std::string zipName = (dot == std::string::npos ? name : name.substr(0, dot)) + ".zip";
  const fs::path zipPath = dir / zipName;
  if (zipName == name) {
    Fail(Error, "A zip file is not packed: \"" + source->string() + "\"");
    return false;
  }

  Fd src(OpenRegular(*source, Error));
  if (!src.valid()) return false;
  // The database server holds a lock on every database it has open (exclusive or shared by its
  // mode). Holding ours until the file is gone also keeps the server from opening it meanwhile.
  if (flock(src.get(), LOCK_EX | LOCK_NB) != 0) {
    Fail(Error, errno == EWOULDBLOCK ? "The file is in use: \"" + source->string() + "\""
                                     : SystemText("Cannot lock", *source));
    return false;
  }
  uLong crc = 0;
  std::uint64_t size = 0;
  if (!FileCrc(src.get(), crc, size)) {
    Fail(Error, SystemText("Cannot read", *source));
    return false;
  }
  struct stat st {};
  fstat(src.get(), &st);

  fs::path temp;
  {
    Fd made(MakeTemp(dir, "." + zipName, temp));
    if (!made.valid()) {
      Fail(Error, SystemText("Cannot create a file in", dir));
      return false;
    }
  }
  std::string why;
  bool ok = false;
  // The zip is written and checked under a temporary name, then takes its own.
  if (zip_t* archive = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr)) {
    const int copy = dup(src.get());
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
  } else {
    why = "cannot create";
  }

  if (ok) {
    int code = 0;
    zip_t* check = zip_open(temp.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!check) {
      why = "cannot reopen";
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
    Fd zipFd(open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ok = zipFd.valid() && fsync(zipFd.get()) == 0;
    if (ok) mav::GiveFileToServer(zipFd.get());
    else why = std::strerror(errno);
  }
  if (!ok) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    Fail(Error, "Cannot pack \"" + source->string() + "\": " + why);
    return false;
  }

  // A zip of the same name is replaced; it is kept aside until the source is gone.
  const fs::path keep = temp.string() + ".old";
  const bool hadZip = link(zipPath.c_str(), keep.c_str()) == 0;
  if (!hadZip && errno != ENOENT) {
    Fail(Error, SystemText("Cannot keep the old zip", zipPath));
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  if (rename(temp.c_str(), zipPath.c_str()) != 0) {
    Fail(Error, SystemText("Cannot create", zipPath));
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (hadZip) fs::remove(keep, ignored);
    return false;
  }
  if (unlink(source->c_str()) != 0) {
    Fail(Error, SystemText("Cannot delete", *source));
    if (hadZip) {
      rename(keep.c_str(), zipPath.c_str());
    } else {
      unlink(zipPath.c_str());
    }
    return false;
  }
  if (hadZip) unlink(keep.c_str());
  SyncDirectory(dir);
  return true;
}

bool mavUnpackFile(std::string_view Root, std::string_view FileName, std::string* Error) {
  const auto zipPath = mavPathUnderRoot(Root, FileName);
  if (!zipPath || !zipPath->has_filename()) {
    Fail(Error, "Path outside the reserve directory: \"" + std::string(FileName) + "\"");
    return false;
  }
  const fs::path dir = zipPath->parent_path();
  Fd zipFd(OpenRegular(*zipPath, Error));
  if (!zipFd.valid()) return false;
  // Read through the descriptor opened above, so that the name cannot be swapped meanwhile.
  zip_t* archive = nullptr;
  {
    const int copy = dup(zipFd.get());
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
    Fail(Error, "Not a zip file: \"" + zipPath->string() + "\"");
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
      if (lstat((dir / name).c_str(), &existing) == 0 || errno != ENOENT) {
        refused = "\"" + (dir / name).string() + "\" exists already";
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
    Fail(Error, "Cannot unpack \"" + zipPath->string() + "\": " + refused);
    return false;
  }

  // Each file is written under a temporary name and takes its own only where none exists.
  std::vector<fs::path> made;
  std::string why;
  for (const auto& entry : entries) {
    fs::path temp;
    Fd out(MakeTemp(dir, "." + entry.name, temp));
    if (!out.valid()) {
      why = SystemText("Cannot create a file in", dir);
      break;
    }
    const bool written = ReadEntry(archive, entry.index, entry.size, entry.crc, out.get(), why) &&
                         fsync(out.get()) == 0;
    if (written) mav::GiveFileToServer(out.get());
    const fs::path target = dir / entry.name;
    if (!written) {
      if (why.empty()) why = std::strerror(errno);
    } else if (link(temp.c_str(), target.c_str()) != 0) {
      why = SystemText("Cannot create", target);
    } else {
      made.push_back(target);
    }
    unlink(temp.c_str());
    if (made.empty() || made.back() != target) break;
  }
  zip_discard(archive);

  bool ok = made.size() == entries.size();
  if (ok) {
    SyncDirectory(dir);
    // The zip goes only when the name still leads to the file that was read.
    struct stat opened {}, named {};
    ok = fstat(zipFd.get(), &opened) == 0 && lstat(zipPath->c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino && unlink(zipPath->c_str()) == 0;
    if (!ok) why = SystemText("Cannot delete", *zipPath);
  }
  if (!ok) {
    for (const auto& p : made) unlink(p.c_str());
    Fail(Error, "Cannot unpack \"" + zipPath->string() + "\": " + why);
    return false;
  }
  SyncDirectory(dir);
  return true;
}

bool mavCreateDirectory(std::string_view Root, std::string_view Path, std::string* Error) {
  const auto dir = mavPathUnderRoot(Root, Path);
  if (!dir) {
    Fail(Error, "Path outside the reserve directory: \"" + std::string(Path) + "\"");
    return false;
  }
  std::error_code ec;
  if (fs::is_directory(*dir, ec)) return true;
  try {
    mav::CreateServerDirectories(*dir);
  } catch (const std::exception& e) {
    // Another process may have made it meanwhile.
    if (fs::is_directory(*dir, ec)) return true;
    Fail(Error, e.what());
    return false;
  }
  if (fs::is_directory(*dir, ec)) return true;
  Fail(Error, "Not a directory: \"" + dir->string() + "\"");
  return false;
}

}  // namespace mavArc
