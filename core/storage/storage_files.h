#pragma once
// File work of reserve copies on this computer: list reserve databases, pack one into a zip file
// beside it, unpack it, create directories. Plain C++ (the database server's function library
// links it too); nothing raises. Every path must lie under the root its caller allows, and is
// reached from a descriptor of that root opened by the call itself, level by level, through no
// symbolic link: who may change folders under the root cannot lead a call outside it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavArc {

//! Size of the text buffer of the server's list function: 366 names of 12 characters and the zero.
inline constexpr std::size_t mavListFilesBufferSize = 4393;
//! Longest name the list takes, in characters.
inline constexpr std::size_t mavListFilesNameLength = 12;

//! Why a file function refused its path (its other failures leave None).
enum class mavPathRefusal {
  None,
  //! Not absolute, climbing with "..", or under no root.
  Outside,
  //! A symbolic link stands on the way below the root (none is followed there).
  Link,
  //! With mavSetOwnedRootsOnly: others than root can change the root or a folder on its way.
  Changeable,
};

//! The part of Path below Root (empty for Root itself) when Path is absolute, has no "..", and
//! lies under Root as written or under the folder that Root's own links lead to; none otherwise
//! (always none for an empty or relative Root). Links below the root are not looked at here: the
//! file functions refuse them on their way.
std::optional<std::filesystem::path> mavPathUnderRoot(std::string_view Root, std::string_view Path);

//! Names of the reserve files (".gdb" or ".zip" in any case, at most 12 characters) of Path that
//! match the patterns of Masks (one per line, "*" and "?", any letter case), the last line's first,
//! each pattern's in name order, spelled as on disk. Empty for a missing or refused directory.
std::vector<std::string> mavGetListFiles(std::string_view Root, std::string_view Path, std::string_view Masks,
                                         mavPathRefusal* Refusal = nullptr, std::string* Error = nullptr);

//! The same names concatenated into Buffer of mavListFilesBufferSize bytes, zero-filled first;
//! names stop at the first that does not fit before the terminating zero. Year is not used.
void mavGetListFiles(std::string_view Root, const char* Path, const char* Masks, const int* Year, char* Buffer,
                     mavPathRefusal* Refusal = nullptr, std::string* Error = nullptr);

//! Packs the file FileName into "<name>.zip" beside it (the one file, without directory) and
//! deletes it, once the zip's entry count, size and CRC are checked. A file that a database
//! connection holds open is not packed. On failure the directory stays as it was.
bool mavPackFile(std::string_view Root, std::string_view FileName, std::string* Error = nullptr,
                 mavPathRefusal* Refusal = nullptr);

//! Extracts the zip file FileName into its directory and deletes it. Only plain file names that
//! do not exist yet are extracted; a zip holding anything else is refused whole, and so is one
//! whose entries would unpack to more than the limit (the local machine's "Software\MAV\ArcProgram"
//! value "UnpackLimitMB", else the free space of the directory's file system less 64 MB, and at
//! most 64 times the zip's size) or an entry longer than it declares. On failure the directory
//! stays as it was.
bool mavUnpackFile(std::string_view Root, std::string_view FileName, std::string* Error = nullptr,
                   mavPathRefusal* Refusal = nullptr);

//! Creates Path with its missing levels as storage folders are made; an existing directory is
//! success. A root that does not exist yet is made as its name says.
bool mavCreateDirectory(std::string_view Root, std::string_view Path, std::string* Error = nullptr,
                        mavPathRefusal* Refusal = nullptr);

//! Where a file function stands on its way to its path.
enum class mavFilesStep {
  //! The path was found under the root; nothing of it was opened yet.
  Checked,
  //! The folder that holds the path's last level was reached.
  FolderReached,
};
//! Test seam: called at each step with the path as given; none while empty.
void mavSetFilesStepHook(std::function<void(mavFilesStep, const std::string&)> Hook);
//! On: a root is taken only when nobody but root (and this process's user) can change it or any
//! folder or link on its way, judged as the call reaches it from "/" (the database server's
//! functions, whose roots an administrator names). Off by default: a program's own roots.
void mavSetOwnedRootsOnly(bool On);
//! Test seam: walks level by level, as on a kernel that cannot resolve beneath a descriptor.
void mavSetFilesLevelByLevel(bool On);

}  // namespace mavArc
