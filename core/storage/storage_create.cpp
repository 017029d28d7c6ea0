// Creation of storages, scripts run on an open storage, and removal.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/aliases.h"
#include "db/script.h"
#include "db/services.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/server_files.h"
#include "storage/arc_common.h"
#include "storage/arc_program.h"
#include "storage/ib_storage.h"
#include "storage/main_dm.h"
#include "storage/server_name.h"

namespace mavArc {
namespace {

using mav::db::DbError;

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

mav::db::ConnectParams SysmavParams() {
  return mav::db::ConnectParams{"SYSMAV", GetDefaultPasswordOverUserName("SYSMAV"), "", "UTF8"};
}

namespace fs = std::filesystem;

// Removes the folders a failed creation made, deepest first; one that holds anything stays.
void RemoveMadeFolders(const std::vector<fs::path>& made) {
  for (const auto& p : made) {
    std::error_code ignored;
    fs::remove(p, ignored);
  }
}

// A database made on a server of another computer, dropped through its server.
void DropMade(mav::db::Database& Db, const std::string& DbName) {
  try {
    if (!Db.IsAttached()) Db.Attach(DbName, SysmavParams());
    Db.Drop();
  } catch (...) {
    mav::log::Caught("Не удалена база данных незавершённого создания " + DbName, mav::log::Level::Error);
    Db.Detach();
  }
}

std::string StorageDatabaseName(bool Remote, const std::string& Computer, const std::string& Directory,
                                const std::string& FileName) {
  return (Remote ? Computer : std::string("localhost")) + ":" + mav::JoinPath(Directory, FileName);
}

// A local directory that names its server ("host/port:folder") is that server's folder.
void TakeServerOfDirectory(bool& Remote, std::string& Computer, std::string& Directory) {
  if (Remote) return;
  TmavArcServerName server = mavArcSplitServerName(Directory);
  if (server.Server.empty()) return;
  Remote = true;
  Computer = std::move(server.Server);
  Directory = std::move(server.Path);
}

// Reaches the storage's folder, made with its missing levels or one of the user's own, and holds it.
mav::ServerFolder MakeFolders(const std::string& Directory) {
  try {
    return mav::OpenServerFolder(Directory);
  } catch (const fs::filesystem_error& e) {
    throw mav::Exception("Невозможно создать директорию \"" + Directory + "\": " + e.code().message());
  }
}

}  // namespace

// The database a creation made on this computer: the folder held, the file's name in it and which
// file it is (device and inode) once the server made it there.
struct TmavArcMadeDatabase {
  mav::ServerFolder folder;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

namespace {

// Learns which file the server made: the new one of the name in the folder held. False when there
// is none (the server went where a name swapped meanwhile led it).
bool TakeMadeFile(TmavArcMadeDatabase& Made) {
  struct stat st {};
  if (fstatat(Made.folder.folder.get(), Made.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  Made.dev = st.st_dev;
  Made.ino = st.st_ino;
  Made.known = true;
  return true;
}

// Removes the database a failed creation made. On this computer only the file made in the folder
// held, and only while its name there is still that very file: the server's drop is not asked, as
// it removes whatever the path leads to by then. A server of another computer drops its own.
void RemoveMadeDatabase(mav::db::Database& Db, const TmavArcMadeDatabase& Made, const std::string& DbName) {
  if (!Made.folder.folder.valid()) return DropMade(Db, DbName);
  Db.Detach();
  const int folder = Made.folder.folder.get();
  std::string why = "сервер создал её не в папке создания";
  if (Made.known) {
    struct stat st {};
    if (fstatat(folder, Made.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      why = "её файла в папке создания уже нет";
    else if (st.st_dev != Made.dev || st.st_ino != Made.ino)
      why = "под её именем в папке создания уже другой файл";
    else if (unlinkat(folder, Made.name.c_str(), 0) == 0)
      return;
    else
      why = std::strerror(errno);
  }
  mav::log::Process().Write(mav::log::Level::Error,
                            "Не удалена база данных незавершённого создания " + DbName + ": " + why);
}

std::function<void(mavCreateStep, const std::string&)>& CreateStepHook() {
  static std::function<void(mavCreateStep, const std::string&)> hook;
  return hook;
}

void CreateStep(mavCreateStep Where, const std::string& Directory) {
  if (CreateStepHook()) CreateStepHook()(Where, Directory);
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  text = out.str();
  return true;
}

}  // namespace

void mavSetCreateStepHook(std::function<void(mavCreateStep, const std::string&)> Hook) {
  CreateStepHook() = std::move(Hook);
}

std::string TmavArcIBStorage::CreationScriptName(int ServerMajor, int ServerMinor) {
  if (ServerMajor < 2) return mavArcScriptStorage;
  if (ServerMajor == 2 && ServerMinor < 5) return mavArcScriptStorage20;
  return mavArcScriptStorage25;
}

bool TmavArcIBStorage::RunScriptText(const std::string& Text, std::string& Error) {
  try {
    mav::db::ScriptRunner::Parse(Text);
  } catch (const DbError& e) {
    Error = e.what();
    return false;
  }
  try {
    StartTransactionRaw(trpWriteNoWait, false);
  } catch (const std::exception& e) {
    Error = e.what();
    return false;
  }
  try {
    mav::db::ScriptRunner runner(DM->IBDatabase, DM->IBTransaction);
    runner.Run(Text, false);
    CommitRaw(false);
    return true;
  } catch (const std::exception& e) {
    Error = e.what();
    // The statements before the failing one are kept, as the script's own commits keep them.
    TransactionCount = 0;
    try {
      if (DM->IBTransaction.Active()) DM->IBTransaction.Rollback();
    } catch (...) {
      // The script's failure is in Error already.
    }
    return false;
  }
}

bool TmavArcIBStorage::RunScriptFile(const std::string& Path, std::string& Error) {
  std::string text;
  if (!ReadFile(Path, text)) {
    Error = "Невозможно прочитать скрипт \"" + Path + "\"";
    return false;
  }
  return RunScriptText(text, Error);
}

bool TmavArcIBStorage::RunSQLScript(const std::string& FileName) {
  if (!getConnected()) return false;
  const bool bare = FileName.find('/') == std::string::npos && FileName.find('\\') == std::string::npos;
  std::string error;
  try {
    const std::string path = bare ? mav::JoinPath(mavArcGetArcDir(), FileName) : FileName;
    if (RunScriptFile(path, error)) return true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  SetError(error);
  return false;
}

bool TmavArcIBStorage::CreateNewStorage(bool Remote, const std::string& Computer, const std::string& Directory,
                                        const std::string& Name, const std::vector<std::string>* Script,
                                        const std::string& FileName) {
  TmavArcMadeDatabase made;
  return CreateStorage(Remote, Computer, Directory, Name, Script, FileName, made);
}

bool TmavArcIBStorage::CreateStorage(bool Remote, const std::string& Computer, const std::string& Directory,
                                     const std::string& Name, const std::vector<std::string>* Script,
                                     const std::string& FileName, TmavArcMadeDatabase& Made) {
  if (Script && Script->empty()) return false;
  bool remote = Remote;
  std::string computer = Computer, directory = Directory;
  TakeServerOfDirectory(remote, computer, directory);
  const std::string fileName = FileName.empty() ? mavArcDefaultDatabaseFile : FileName;
  std::string dbName = StorageDatabaseName(remote, computer, directory, fileName);
  Made.name = fileName;
  // A failed creation leaves neither the database nor the folders it made.
  std::vector<fs::path> made;
  bool dbMade = false;
  mav::db::Database db;
  try {
    // The storage's folders are made here for a local storage or this computer's server.
    if (TmavArcIBStorage::IsThisComputerServer(!remote, computer)) {
      Made.folder = MakeFolders(directory);
      made = Made.folder.made;
    }
    const bool held = Made.folder.folder.valid();
    // The server is given the folder as it was reached: a "..", a relative path or a link on the
    // way would lead it elsewhere than the folder judged.
    const std::string serverDirectory = held ? Made.folder.path.string() : directory;
    dbName = StorageDatabaseName(remote, computer, serverDirectory, fileName);
    std::string scriptText;
    std::string scriptPath;
    if (Script) {
      for (const auto& line : *Script) scriptText += line + "\n";
    }
    if (held) CreateStep(mavCreateStep::FolderHeld, directory);
    // The attachment of the creation stays for the schema: it is the database the server made,
    // wherever the name leads later.
    db.Create(dbName, SysmavParams(), 16384);
    dbMade = true;
    if (held) CreateStep(mavCreateStep::DatabaseMade, directory);
    if (held && !TakeMadeFile(Made))
      throw mav::Exception("База данных хранилища создана не в папке \"" + directory +
                           "\": папку подменили во время создания; база данных, созданная по подменённому пути, "
                           "не удалена");

    std::string error;
    try {
      CheckVersionServerAndClient(&db);
      if (!Script) {
        int major = 0, minor = 0;
        db.ServerVersionNumbers(major, minor);
        scriptPath = mav::JoinPath(mavArcGetArcDir(), CreationScriptName(major, minor));
        if (!ReadFile(scriptPath, scriptText))
          throw mav::Exception("Невозможно прочитать скрипт \"" + scriptPath + "\"");
      }
      mav::db::ScriptRunner::Parse(scriptText);
      mav::db::Transaction tr(db);
      mav::db::ScriptRunner(db, tr).Run(scriptText);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      // A half-made storage is not left behind (and not looked for again when SetError raises).
      dbMade = false;
      RemoveMadeDatabase(db, Made, dbName);
      RemoveMadeFolders(made);
      SetError(error);
      return false;
    }
    db.Detach();

    try {
      mav::db::SetSweepInterval(dbName, SysmavParams(), 0);
    } catch (...) {
      // The server's own sweep interval stays.
    }

    if (Lower(Name) != Lower(mavArcMediatorName)) {
      TmavArcIBStorage created;
      created.IsCheckVersion = false;
      created.IsThrowError = false;
      created.IsMultiThread = true;  // no events needed for the first items
      bool written = created.Open(remote ? computer : "", serverDirectory, "SYSMAV",
                                  GetDefaultPasswordOverUserName("SYSMAV"), fileName) &&
                     created.getConnected();
      if (written) {
        created.IsCheckVersion = true;
        TmavArcConfigStorage* config = created.getConfigStorage();
        if (config->getVersion().empty()) written = config->setVersion(mavArcVersionStorage);
        written = written && config->setDateTimeCreate(mav::Now()) && config->setNameStorage(Name) &&
                  config->setClearStorage(true) && config->setTimeClear(mav::EncodeTime(1, 0, 0, 0)) &&
                  config->setSweepStorage(false) && config->setTimeSweep(mav::EncodeTime(2, 0, 0, 0)) &&
                  config->setCountRecordBufferOverflow(1000000) && config->setIntervalRunProcessMessages(500);
      }
      if (!written) {
        const std::string error = created.LastErrorMessage;
        if (created.getConnected()) created.Close();
        dbMade = false;
        RemoveMadeDatabase(db, Made, dbName);
        RemoveMadeFolders(made);
        SetError(error.empty() ? "Невозможно записать конфигурацию хранилища \"" + dbName + "\"" : error);
        return false;
      }
      created.Close();
    }
    // A folder that named its server keeps naming it.
    CreatedDirectory = remote && !Remote ? computer + ":" + serverDirectory : serverDirectory;
    return true;
  } catch (const std::exception& e) {
    if (dbMade)
      RemoveMadeDatabase(db, Made, dbName);
    else
      db.Detach();
    RemoveMadeFolders(made);
    SetError(e.what());
    return false;
  }
}

bool TmavArcIBStorage::CreateNewStorageAndAlias(bool Remote, const std::string& Computer,
                                                const std::string& Directory, const std::string& Name,
                                                const std::string& Alias, const std::vector<std::string>* Script) {
  // The alias is checked before anything is made.
  if (!Alias.empty()) {
    std::string refused;
    try {
      TmavArcListAliases::CheckAliasName(Alias);
    } catch (const std::exception& e) {
      refused = e.what();
    }
    if (refused.empty() && getListAliases()->GetAliasOverName(Alias))
      refused = "Псевдоним с именем \"" + Alias + "\" уже создан";
    if (!refused.empty()) {
      SetError(refused);
      return false;
    }
  }
  // The alias holds the server and the folder on it apart, the folder as the server was given it.
  bool remote = Remote;
  std::string computer = Computer, directory = Directory;
  TakeServerOfDirectory(remote, computer, directory);
  TmavArcMadeDatabase madeDatabase;
  if (!CreateStorage(remote, computer, directory, Name, Script, mavArcDefaultDatabaseFile, madeDatabase)) return false;
  if (Alias.empty()) return true;
  try {
    auto* alias = new TmavArcAlias(nullptr, Alias, "", "");
    alias->setDatabaseNamePath(CreatedDirectory);
    if (remote) alias->setComputerName(computer);
    try {
      getListAliases()->Add(alias);
    } catch (...) {
      delete alias;
      throw;
    }
    return true;
  } catch (const std::exception& e) {
    // Without its alias the new storage is not kept.
    mav::db::Database none;
    RemoveMadeDatabase(none, madeDatabase,
                       StorageDatabaseName(remote, computer, CreatedDirectory, mavArcDefaultDatabaseFile));
    RemoveMadeFolders(madeDatabase.folder.made);
    SetError(e.what());
    return false;
  }
}

bool TmavArcIBStorage::DropStorage() {
  try {
    UnRegisterEvents();
    DM->IBDatabase.Drop();
    DoDisconnect();
    if (TmavArcAlias* alias = AliasName.empty() ? nullptr : getListAliases()->GetAliasOverName(AliasName)) {
      if (alias->getComputerName().empty()) {
        std::error_code ignored;
        std::filesystem::remove(alias->getDatabaseNamePath(), ignored);  // only an empty directory goes
      }
    }
    return true;
  } catch (const std::exception&) {
    SetError("Ошибка при удалении хранилища. Возможно хранилище используется");
    return false;
  }
}

}  // namespace mavArc
