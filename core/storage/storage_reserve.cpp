// Reserve copies: every changed day of the archives marked for reserve goes into a reserve
// database of its day, month or year; old reserve databases are packed; a storage opened on
// reserve copies finds them.
#include "storage/storage_reserve.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/table_book.h"
#include "catalogue/view_groups.h"
#include "db/database.h"
#include "db/transaction.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "storage/arc_program.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage/server_name.h"
#include "storage/storage_files.h"

namespace mavArc {
namespace {

// Raised wherever GetStorageMediator returns null, both when a reserve copy is looked up and when
// one is built.
constexpr char kMediatorError[] = "Ошибка соединения с хранилищем посредником";

// Runs an action when the scope ends, whichever way it ends; a failing action is logged under its name.
class ScopeExit {
public:
  ScopeExit(std::string name, std::function<void()> action) : name_(std::move(name)), action_(std::move(action)) {}
  ~ScopeExit() {
    // Calling an empty std::function raises, so a guard without an action does nothing.
    if (!action_) return;
    try {
      action_();
    } catch (...) {
      // A destructor may run while another exception is already unwinding, and a second one
      // leaving it would end the process. The failure therefore stops here and goes to the log.
      mav::log::Caught(name_, mav::log::Level::Error);
    }
  }
  // A copy would run the same action a second time, for example freeing a mediator twice.
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

private:
  std::string name_;
  std::function<void()> action_;
};

// Changes only the bytes "A" to "Z" and ignores the locale, so the bytes of Cyrillic letters in
// UTF-8 pass through unchanged and still compare exactly.
std::string LowerLatin(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Replaces the first "%s" only, and the inserted value is not searched again. A pattern without
// "%s" comes back as it is.
std::string FormatText(const char* pattern, const std::string& value) {
  std::string text = pattern;
  if (auto pos = text.find("%s"); pos != std::string::npos) text.replace(pos, 2, value);
  return text;
}

int YearOfDate(mav::TDateTime date) {
  int year = 0, month = 0, day = 0;
  mav::DecodeDate(date, year, month, day);
  return year;
}

// Reads the whole script, keeping empty lines so that their positions hold. Raises when the file
// cannot be opened.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw mav::Exception("Невозможно прочитать скрипт \"" + path + "\"");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The file is read as binary and getline removes only the line feed. Taking off a trailing
    // carriage return makes a script with Windows line ends give the same lines as one with Unix
    // ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The server of the storage's own database for reserve databases: none for this computer's
// server on its own port.
std::string OwnHost(TmavArcIBStorage& storage) {
  // Host "LOCALHOST" without a port gives an empty string, and ReserveDataStorage then passes
  // false as the first argument of CreateNewStorage. With a port, or with another host, the whole
  // server part is kept so that the port is not lost.
  const TmavArcServerName server = mavArcSplitServerName(storage.GetIBDatabase()->Name());
  return server.Port.empty() && LowerLatin(server.Host) == "localhost" ? std::string() : server.Server;
}

// Drops a mediator of its own and frees it; the storage itself stays.
void ReleaseMediator(TmavArcIBStorage* owner, TmavArcIBStorage* mediator) {
  // GetStorageMediator may hand back the storage itself. Without this comparison the storage would
  // drop its own database and delete itself.
  if (!mediator || mediator == owner) return;
  // Ownership is taken before the drop, so the object is freed even when DropStorage raises.
  std::unique_ptr<TmavArcIBStorage> held(mediator);
  if (held->getConnected()) held->DropStorage();
}

// Reads the archive's rows of the times as the export reads them; raises when the read failed.
void ReadSourceRows(TmavArcIBStorage& source, TmavArcBase* arc, TmavArcViewGroupRead* selection, mav::TDateTime begin,
                    mav::TDateTime end) {
  std::unique_ptr<TmavArcViewRead> view;
  auto* periodic = dynamic_cast<TmavArcPeriodicArc*>(arc);
  // Picks the reader that fits the archive's type. The two periodic readers also need the period
  // type and length, which only a periodic archive has, so a periodic type on another class leaves
  // the view empty.
  switch (arc->getEnumTypeArc()) {
    case taPeriodicAnalog:
      if (periodic)
        view = std::make_unique<TmavArcPeriodicAnalogViewRead>(&source, selection, periodic->getTypePeriod(),
                                                               periodic->getPeriod(), 0, false);
      break;
    case taPeriodicCounter:
      if (periodic)
        view = std::make_unique<TmavArcPeriodicCounterViewRead>(&source, selection, periodic->getTypePeriod(),
                                                                periodic->getPeriod(), 0, false);
      break;
    case taEvent: view = std::make_unique<TmavArcEventViewRead>(&source, selection, 0, false); break;
    case taNoPeriodicAnalog: view = std::make_unique<TmavArcNoPeriodicAnalogViewRead>(&source, selection, 0, false); break;
    case taNoPeriodicCounter:
      view = std::make_unique<TmavArcNoPeriodicCounterViewRead>(&source, selection, 0, false);
      break;
    case taLogBookOG: view = std::make_unique<TmavArcLogBookOGViewRead>(&source, selection, false, 0, false); break;
    default: break;
  }
  // Without a reader there is nothing to check: the function returns normally, with no error.
  if (!view) return;
  // A read that reports without raising leaves its text as the last error.
  const std::string before = source.LastErrorMessage;
  // Cleared so that a text found after the read can only come from this read and not from an
  // earlier failure.
  source.LastErrorMessage.clear();
  view->ReadBetweenDateTime(begin, end);
  if (!source.LastErrorMessage.empty()) throw mav::Exception(source.LastErrorMessage);
  // Reached only after a successful read: the earlier error text is put back, so this check does
  // not hide it from the caller.
  source.LastErrorMessage = before;
}

}  // namespace

// These words are directory names on disk, placed by GetRsrvPath between the reserve root and the
// year. Changing one would make the copies already stored under it unfindable. A value outside the
// enumeration gives an empty word.
std::string mavArcRsrvDirectoryWord(TmavArcEnumTypePeriodRsrv Type) {
  switch (Type) {
    case tprDay: return "Сутки";
    case tprMonth: return "Месяц";
    case tprYear: return "Год";
  }
  return {};
}

// An absent key, an empty value and a failed read of the registry all end in the built-in default,
// so the caller gets a directory without handling errors.
std::string mavArcMediatorDirectory() {
  try {
    if (auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::LocalMachine, mavArcRegistryKey)) {
      const std::string dir = key->ReadString(mavArcMediatorDirectoryValue, "");
      if (!dir.empty()) return dir;
    }
  } catch (...) {
    mav::log::Caught("Чтение папки хранилища посредника из реестра");
  }
  return mavArcMediatorDirectoryDefault;
}

// Builds a name that parallel runs do not share: the process number separates processes, the
// counter separates calls within one process, and the random part helps where a process number
// repeats, as on two computers using one server. Process 1234 on its first call might get the
// suffix "-1234-1-0a1b2c3d".
std::string mavArcNewMediatorFileName() {
  static std::mt19937_64 random{std::random_device{}()};
  static unsigned counter = 0;
  char suffix[64];
  // The mask keeps 32 random bits, so the last part is exactly eight hexadecimal digits and the
  // whole suffix fits the 64-byte buffer.
  std::snprintf(suffix, sizeof suffix, "-%d-%u-%08llx", static_cast<int>(getpid()), ++counter,
                static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
  return std::string(mavArcMediatorName) + suffix + ".gdb";
}

// Returns the name as the list spells it, not as it was asked for, because a later open or unpack
// on a case-sensitive file system needs the spelling on disk. The first match wins, and an empty
// string means none.
std::string mavArcFindNameNoCase(const std::vector<std::string>& List, std::string_view Name) {
  const std::string wanted = LowerLatin(Name);
  for (const auto& name : List)
    if (LowerLatin(name) == wanted) return name;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Paths, names and settings

std::string TmavArcIBStorage::GetRsrvPath(TmavArcEnumTypePeriodRsrv Type, const std::string& Path) {
  // A path given by the caller wins over the configuration. ResolveReserveCopy has to give one,
  // since its storage is closed and has no configuration to read; ReserveDataStorage passes an
  // empty path and gets the configured directory. With neither, the result has no root in front of
  // the period word.
  std::string root = Path;
  if (root.empty()) {
    TmavArcConfigStorage* config = getConnected() ? getConfigStorage() : nullptr;
    if (config) root = config->getRsrvPathStorage();
  }
  return mav::JoinPath(root, mavArcRsrvDirectoryWord(Type));
}

std::string TmavArcIBStorage::GetRsrvGDBName(TmavArcEnumTypePeriodRsrv Type, mav::TDateTime Date,
                                             const std::string& Extension) {
  // For 5 March 2024 and ".gdb" the names are "24-03-05.gdb", "24-03.gdb" and "24.gdb". The
  // longest has 12 characters, which is exactly the limit of the file list
  // (mavListFilesNameLength), so a longer form would no longer be listed. The two-digit year is
  // made definite by the four-digit year directory above the file.
  switch (Type) {
    case tprDay: return mav::FormatDateTime("yy-mm-dd", Date) + Extension;
    case tprMonth: return mav::FormatDateTime("yy-mm", Date) + Extension;
    case tprYear: return mav::FormatDateTime("yy", Date) + Extension;
  }
  return {};
}

void TmavArcIBStorage::setRsrvBeginDate(mav::TDateTime Value) {
  // Setting the same date again must not close an open copy.
  if (mav::CompareDateTime(Value, RsrvBeginDate) == 0) return;
  // An open reserve copy was chosen by the old date, so it is closed before the date changes; the
  // next opening looks for the file of the new one. A connection to the main storage does not
  // depend on the date and stays open.
  if (!IsConnectToMainStorage) Close();
  RsrvBeginDate = Value;
}

void TmavArcIBStorage::setRsrvEndDate(mav::TDateTime Value) {
  if (mav::CompareDateTime(Value, RsrvEndDate) == 0) return;
  // As with the begin date, a reserve copy opened for the old range is closed before the range
  // changes.
  if (!IsConnectToMainStorage) Close();
  RsrvEndDate = Value;
}

void TmavArcIBStorage::setRsrvTypePeriod(TmavArcEnumTypePeriodRsrv Value) {
  if (Value == RsrvTypePeriod) return;
  // The period type decides both the directory and the file name of a copy, so one opened under
  // the old type no longer fits.
  if (!IsConnectToMainStorage) Close();
  RsrvTypePeriod = Value;
}

TmavArcIBStorage* TmavArcIBStorage::GetStorageMediator(const std::string& Computer) {
  // For an empty name or "localhost" the storage does the file work itself, and the caller gets
  // this same object. Otherwise the result is a new storage on the other computer that the caller
  // owns and must give to ReleaseMediator, or null when it could not be made.
  if (Computer.empty() || Computer == "localhost") return this;
  auto mediator = std::make_unique<TmavArcIBStorage>();
  mediator->IsThrowError = false;
  mediator->IsMultiThread = true;
  const std::string dir = mavArcMediatorDirectory();
  const std::string file = mavArcNewMediatorFileName();
  try {
    const std::vector<std::string> lines = ReadLines(mav::JoinPath(mavArcGetArcDir(), mavArcScriptMediator));
    // The mediator is a temporary database built from the mediator script. Its uniquely named file
    // lets several runs use the same directory on one server.
    if (!mediator->CreateNewStorage(true, Computer, dir, mavArcMediatorName, &lines, file)) return nullptr;
  } catch (const std::exception& e) {
    mediator->LastErrorMessage = e.what();
    return nullptr;
  }
  if (!mediator->Open(Computer, dir, "SYSMAV", GetDefaultPasswordOverUserName("SYSMAV"), file) ||
      !mediator->getConnected()) {
    // Made but not opened: not left behind.
    try {
      // The mediator has no connection to drop its database through, so a separate one attaches to
      // the file by "computer:path" and drops it.
      mav::db::Database db;
      db.Attach(Computer + ":" + mav::JoinPath(dir, file),
                mav::db::ConnectParams{"SYSMAV", GetDefaultPasswordOverUserName("SYSMAV"), "", "UTF8"});
      db.Drop();
    } catch (...) {
      // A failed clean-up is only logged; the caller still gets null for the failure to open.
      mav::log::Caught("Не удалено хранилище посредник " + mav::JoinPath(dir, file), mav::log::Level::Error);
    }
    return nullptr;
  }
  // Ownership passes to the caller here; on the earlier returns the unique pointer frees the
  // object.
  return mediator.release();
}

void TmavArcIBStorage::ClearToDatabaseListRsrvModified() {
  if (!getConnected()) return;
  try {
    mav::db::Transaction tr(*GetIBDatabase());
    // Both procedures run in one transaction that is committed after the second, so the marks of
    // periodic and non-periodic archives are cleared together. The lists the archives hold in
    // memory are not reloaded here.
    tr.Start(mav::db::trWriteWait);
    mav::db::Query* query = getQuery(&tr);
    for (const char* procedure : {"mavRsrvLastPerArc_D_ALL", "mavRsrvLastNoPerArc_D_ALL"}) {
      query->Prepare(std::string("EXECUTE PROCEDURE \"") + procedure + "\"", false);
      query->Execute();
      query->Close();
    }
    tr.Commit();
  } catch (const std::exception& e) {
    SetError(e.what());
  }
}

mav::TDateTime TmavArcIBStorage::GetDateMissingArcRsrv(TmavArcEnumTypePeriodRsrv Type) {
  // The larger limit of the two archive lists is taken, because one reserve database may hold
  // archives of both kinds and must stay unpacked as long as the longest of them asks.
  const int n = std::max<int>(getListPeriodicArc()->GetMaxNumberMissingDayRsrv(Type),
                              getListNoPeriodicArc()->GetMaxNumberMissingDayRsrv(Type));
  // Zero means no limit is set. ReserveDataStorage takes a zero date as "pack nothing" for this
  // period.
  if (n == 0) return 0;
  const mav::TDateTime d = mav::DateOf(mav::Now()) - n;
  // One more period is taken off, since a month or year database also holds days later than the
  // start of its period. With today 15 March 2024 and a limit of 30 days, d is 14 February 2024;
  // the result is 13 February for days, 14 January for months and 14 February 2023 for years.
  switch (Type) {
    case tprDay: return d - 1;
    case tprMonth: return mav::IncMonth(d, -1);
    case tprYear: return mav::IncMonth(d, -12);
  }
  return 0;
}

mav::TDateTime TmavArcIBStorage::GetDateTimeMissingDay(TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod,
                                                       int Period) {
  // tpNone selects the non-periodic list, where the type alone identifies an archive; a periodic
  // one also needs its period type and length.
  TmavArcBase* arc = TypePeriod == tpNone
                         ? static_cast<TmavArcBase*>(getListNoPeriodicArc()->GetArcOverType(TypeArc))
                         : static_cast<TmavArcBase*>(getListPeriodicArc()->GetArcOverTypeAndPeriod(TypeArc, TypePeriod, Period));
  // Zero stands both for an unknown archive and for one without a limit. Otherwise a limit of 10
  // days on 15 March gives 5 March.
  if (!arc || arc->NumberMissingDay == 0) return 0;
  return mav::DateOf(mav::Now()) - arc->NumberMissingDay;
}

bool TmavArcIBStorage::IsHasStorageDataOverDate(mav::TDateTime Date, const std::set<TmavArcEnumTypeArc>& Types,
                                                TmavArcEnumTypePeriod TypePeriod, int Period) {
  // One archive with a table for the day is enough. TypePeriod and Period count only for the two
  // periodic types, and a type without an archive is passed over. The time part of Date is dropped
  // before the lookup.
  for (const TmavArcEnumTypeArc type : Types) {
    TmavArcBase* arc = type == taPeriodicAnalog || type == taPeriodicCounter
                           ? static_cast<TmavArcBase*>(getListPeriodicArc()->GetArcOverTypeAndPeriod(type, TypePeriod, Period))
                           : static_cast<TmavArcBase*>(getListNoPeriodicArc()->GetArcOverType(type));
    if (!arc) continue;
    TmavArcListTables* tables = arc->getListTables();
    if (tables && tables->GetTableOverDate(mav::DateOf(Date))) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Opening a reserve copy

void TmavArcIBStorage::ResolveReserveCopy(const std::string& AliasHost, const std::string& AliasDir, bool ByAlias,
                                          std::string& Host, std::string& Dir, std::string& FileName) {
  // Built beforehand because several failures below share this text: no reserve directory, no
  // matching file, or a main storage that did not open and left no message.
  const std::string missing =
      FormatText("Нет резервных данных для даты %s", mav::FormatDateTime("dd.mm.yy", RsrvBeginDate));
  std::string root = AliasDir, host = AliasHost;
  // With an alias, the host and directory are those of the main storage, which is opened briefly
  // to read where its reserve copies lie. Without one, AliasHost and AliasDir already name the
  // reserve computer and root.
  if (ByAlias) {
    TmavArcIBStorage main;
    main.IsMultiThread = true;
    main.Open(AliasHost, AliasDir, "SYSMAV", GetDefaultPasswordOverUserName("SYSMAV"), mavArcDefaultDatabaseFile);
    if (!main.getConnected()) throw mav::Exception(main.LastErrorMessage.empty() ? missing : main.LastErrorMessage);
    TmavArcConfigStorage* config = main.getConfigStorage();
    root = config->getRsrvPathStorage();
    host = config->getRsrvComputerName();
    // No reserve computer in the configuration means the copies lie on the main storage's own
    // host.
    if (host.empty()) host = AliasHost;
    main.Close();
  }
  if (root.empty()) throw mav::Exception(missing);
  const int year = YearOfDate(RsrvBeginDate);
  // A month copy of 2024 is looked for in "<root>/Месяц/2024", the layout in which
  // ReserveDataStorage writes it.
  const std::string yearDir = mav::JoinPath(GetRsrvPath(RsrvTypePeriod, root), std::to_string(year));
  const std::string masks = "*.gdb\n*.zip";

  TmavArcIBStorage* mediator = GetStorageMediator(host);
  if (!mediator) throw mav::Exception(kMediatorError);
  // Declared right after the null check, so the mediator's temporary database is dropped on the
  // raises below as well as on success.
  ScopeExit release("Освобождение хранилища посредника", [&] { ReleaseMediator(this, mediator); });
  // This storage is closed here: its file work runs directly under the reserve directory.
  const auto list = [&] {
    std::vector<std::string> names;
    if (mediator == this) names = mavGetListFiles(root, yearDir, masks);
    else mediator->GetListFiles(yearDir, static_cast<unsigned>(year), masks, names);
    return names;
  };
  std::vector<std::string> names = list();
  // An unpacked database is preferred, and a zip is touched only when there is none. Names are
  // compared without regard to case, but the spelling on disk is kept for opening.
  std::string found = mavArcFindNameNoCase(names, GetRsrvGDBName(RsrvTypePeriod, RsrvBeginDate, ".gdb"));
  if (found.empty()) {
    const std::string zip = mavArcFindNameNoCase(names, GetRsrvGDBName(RsrvTypePeriod, RsrvBeginDate, ".zip"));
    if (zip.empty()) throw mav::Exception(missing);
    const bool unpacked = mediator == this ? mavUnpackFile(root, mav::JoinPath(yearDir, zip))
                                           : mediator->UnpackFile(yearDir, zip);
    // The directory is listed again instead of trusting the expected name: the zip may have held a
    // differently named file, and the database's spelling on disk is needed.
    if (unpacked) found = mavArcFindNameNoCase(list(), GetRsrvGDBName(RsrvTypePeriod, RsrvBeginDate, ".gdb"));
    if (found.empty()) throw mav::Exception("Ошибка распаковки файла " + mav::JoinPath(yearDir, zip));
  }
  // The results are set only at the very end, so a raise leaves the caller's variables untouched.
  Host = host;
  Dir = yearDir;
  FileName = found;
}

// ---------------------------------------------------------------------------------------------
// The reserve copy

bool TmavArcIBStorage::ReserveDataStorage(bool ByTables, mav::TDateTime From, mav::TDateTime To, bool ClearOldMarks,
                                          bool& IsEmpty) {
  // Copies day by day for each archive marked for reserve: find, unpack or create the reserve
  // database, clear the day there, export it again, then settle its mark. A failed directory, a
  // failed unpack or refused records make the result false but let the loop go on to the next day,
  // unless reporting the error raises; other failures end the run. IsEmpty stays true until one
  // export has been carried out, even one with refused records.
  IsEmpty = true;
  if (!getConnected()) return false;
  const bool autoReload = setAutoReloadObjects(false);
  TmavArcIBStorage* mediator = nullptr;
  // The mediator is captured by reference because it is chosen further down; at exit the guard
  // sees the final value, or null when none was made.
  ScopeExit restore("Освобождение хранилища посредника", [&] {
    ReleaseMediator(this, mediator);
    setAutoReloadObjects(autoReload);
  });
  // An error this run reported through SetError: it is not reported twice when it raises.
  std::string reported;
  bool failed = false;
  // The flag and the text are stored before SetError, which may raise; the handler at the end
  // compares the text to recognise an error already reported.
  const auto report = [&](const std::string& text) {
    failed = true;
    reported = text;
    SetError(text);
  };

  try {
    TmavArcConfigStorage* config = getConfigStorage();
    const std::string computer = config->getRsrvComputerName();
    const std::string nameStorage = config->getNameStorage();
    const bool packFiles = config->getRsrvIsPackFiles();
    // Without a reserve directory no path would lie under it.
    if (config->getRsrvPathStorage().empty()) {
      report("Не задан путь к файлам резервного хранилища");
      return false;
    }
    // Reserve databases live where the directories are made: on the reserve computer, else on the
    // storage's own host.
    const std::string reserveHost = computer.empty() ? OwnHost(*this) : computer;
    if (!computer.empty()) {
      mediator = GetStorageMediator(computer);
      if (!mediator) throw mav::Exception(kMediatorError);
    } else {
      mediator = this;
    }

    std::vector<TmavArcBase*> arcs;
    for (int i = 0; i < getListNoPeriodicArc()->getCount(); ++i) arcs.push_back(getListNoPeriodicArc()->Get(i));
    for (int i = 0; i < getListPeriodicArc()->getCount(); ++i) arcs.push_back(getListPeriodicArc()->Get(i));

    // The creation script is built from this storage at the first missing database and reused for
    // the others of the run, so a run that finds all its databases does not build it.
    std::unique_ptr<std::vector<std::string>> prototype;
    const mav::TDateTime today = mav::DateOf(mav::Now());

    for (TmavArcBase* arc : arcs) {
      TmavArcListRsrvModified* marks = arc->getListRsrvModified();
      marks->Reload();
      if (!arc->Reserve) continue;
      TmavArcListTables* tables = arc->getListTables();
      if (!tables || tables->getCount() == 0) continue;
      // The days of the archive's tables, taken before anything may refill the list.
      std::set<long> tableDays;
      // Fractions of a day are cut off, so a table dated 45000.75 counts as day 45000. The set is
      // sorted, which lets its first and last elements serve as the range below.
      for (int i = 0; i < tables->getCount(); ++i) tableDays.insert(std::lround(std::floor(tables->Get(i)->getDate())));
      long first = 0, last = 0;
      if (!ByTables) {
        // Both ends are included, and the days with tables still filter this range.
        first = std::lround(std::floor(From));
        last = std::lround(std::floor(To));
      } else {
        first = *tableDays.begin();
        last = *tableDays.rbegin();
        const long todayDays = std::lround(today);
        // With today as day 45000 and a limit of 30, days before 44970 are left out because the
        // archive no longer keeps them. The end is at most 44999: today is still being written and
        // waits for the next run. When first ends up after last, the loop does not run.
        if (arc->NumberMissingDay != 0 && todayDays - arc->NumberMissingDay > first)
          first = todayDays - arc->NumberMissingDay;
        if (todayDays - 1 < last) last = todayDays - 1;
      }
      const auto period = arc->IdTypePeriodRsrv;

      for (long dayNumber = first; dayNumber <= last; ++dayNumber) {
        if (!tableDays.count(dayNumber)) continue;
        const mav::TDateTime day = static_cast<mav::TDateTime>(dayNumber);
        // Only a mark that says "not modified" skips the day; a day without a mark is copied.
        if (TmavArcRsrvModified* mark = marks->GetRsrvModifiedOverDate(day); mark && !mark->Modified) continue;

        const int year = YearOfDate(day);
        const std::string yearDir = mav::JoinPath(GetRsrvPath(period, ""), std::to_string(year));
        if (!mediator->CreateDirectoryA(yearDir)) {
          report("Ошибка создания каталога " + yearDir);
          continue;
        }
        std::vector<std::string> list;
        mediator->GetListFiles(yearDir, static_cast<unsigned>(year), "*.gdb", list);
        std::string gdb = mavArcFindNameNoCase(list, GetRsrvGDBName(period, day, ".gdb"));
        // A zip of the period has to be unpacked first. A month or year database already holds
        // other days, and a new empty one created in its place would not contain them.
        if (gdb.empty()) {
          mediator->GetListFiles(yearDir, static_cast<unsigned>(year), "*.zip", list);
          const std::string zip = mavArcFindNameNoCase(list, GetRsrvGDBName(period, day, ".zip"));
          if (!zip.empty()) {
            if (mediator->UnpackFile(yearDir, zip)) {
              mediator->GetListFiles(yearDir, static_cast<unsigned>(year), "*.gdb", list);
              gdb = mavArcFindNameNoCase(list, GetRsrvGDBName(period, day, ".gdb"));
            }
            if (gdb.empty()) {
              // No new database is started when the zip cannot be unpacked. The day's mark has not
              // been touched yet, so a later run tries the day again.
              report("Ошибка распаковки файла " + mav::JoinPath(yearDir, zip));
              continue;
            }
          }
        }

        auto reserve = std::make_unique<TmavArcIBStorage>();
        if (gdb.empty()) {
          gdb = GetRsrvGDBName(period, day, ".gdb");
          if (!prototype) {
            prototype = std::make_unique<std::vector<std::string>>();
            if (!CreateSQLScriptPrototype(*prototype)) throw mav::Exception(LastErrorMessage);
          }
          // CreateNewStorage gets true only when a host is named. A failure here ends the whole
          // run, and the guard above still releases the mediator.
          if (!reserve->CreateNewStorage(!reserveHost.empty(), reserveHost, yearDir, nameStorage, prototype.get(), gdb))
            return false;
        }

        reserve->Open(reserveHost, yearDir, "SYSMAV", GetDefaultPasswordOverUserName("SYSMAV"), gdb);
        // Open can fail without raising, so the connection itself is checked and the storage's own
        // message is preferred.
        if (!reserve->getConnected())
          throw mav::Exception(reserve->LastErrorMessage.empty() ? "Ошибка открытия " + mav::JoinPath(yearDir, gdb)
                                                                  : reserve->LastErrorMessage);
        reserve->getListPar()->ClearMarkDeletePars();
        reserve->getConfigStorage()->setNameStorage(nameStorage + mavArcRsrvNameSuffix);
        reserve->getConfigStorage()->setRsrvIsBuild(false);
        reserve->setAutoReloadObjects(false);
        // Counted up for as long as the copy is being filled; the guard below takes it back.
        ++reserve->WriteDataCount;
        TmavArcListParTemplate pars(false);
        // Guards run in reverse order of declaration. This one closes the copy after the
        // re-marking guard below has run and before the parameter list and the storage are
        // destroyed.
        ScopeExit closeReserve("Закрытие резервной копии", [&] {
          if (reserve->WriteDataCount > 0) --reserve->WriteDataCount;
          reserve->setAutoReloadObjects(true);
          reserve->Close();
        });

        TmavArcListPar* book = getListPar();
        // The selection covers the whole parameter book, so the day is copied for all parameters.
        // They are brought into the reserve copy before the archive and its rows.
        for (int i = 0; i < book->getCount(); ++i) pars.Add(book->Get(i));
        TmavArcViewGroupRead selection(&pars);
        selection.IsReload = false;
        selection.Name = mavArcNameGroupAllPar;
        ExportCheckCreateListPar(reserve.get(), &pars, false);
        TmavArcBase* destArc = ExportCheckCreateArc(reserve.get(), arc);
        if (!destArc) throw mav::Exception("Ошибка создания архива " + arc->Name + " в " + mav::JoinPath(yearDir, gdb));

        // Marked before the read: a write landing during the copy marks the day modified again.
        marks->SetRsrvLastModified(day, false);
        bool copied = false;
        // Once the mark is cleared, a raise or a refused record would leave the day looking
        // copied. Unless the copy is completed, this guard marks it modified again for a later
        // run.
        ScopeExit remark("Отметка суток для повторного резервирования", [&] {
          if (!copied) marks->SetRsrvLastModified(day, true);
        });
        // Called between clearing the mark and reading the rows, the moment at which a write must
        // mark the day again.
        if (OnReserveDayMarked) OnReserveDayMarked(arc, day);
        const mav::TDateTime begin = ShiftDateTimeToDateTime(day, tpNone, true);
        // The end is one millisecond before the next midnight: for 5 March, before the shift, the
        // range is 00:00:00.000 to 23:59:59.999. The first record of 6 March thus stays with its
        // own day.
        const mav::TDateTime end = ShiftDateTimeToDateTime(mav::DateOf(day) + 1 - mav::OneMillisecond, tpNone, true);

        // The reserve table the day already has goes only after the day was read.
        TmavArcListTables* destTables = destArc->getListTables();
        // A trial read whose rows are not used: it raises when the source cannot be read, before
        // the existing copy of the day is cleared. A day not yet in the copy has nothing to lose
        // and skips it.
        if (destTables && destTables->GetTableOverDate(day)) ReadSourceRows(*this, arc, &selection, begin, end);
        // The clearing is committed by itself before the export, so exporting a day again replaces
        // its rows instead of adding to them.
        reserve->StartTransaction(trpWriteNoWait);
        destArc->ClearData(day, day, {}, true);
        reserve->Commit();
        reserve->getListTables()->SetEventModified(nullptr);
        reserve->DoModifiedListTables();

        int32_t code = 0;
        // Returns how many records the reserve database refused and puts the first error code into
        // code.
        const int refused = ExportDataArc(reserve.get(), destArc, arc, &selection, begin, end, &code);
        IsEmpty = false;
        if (refused > 0) {
          char text[160];
          std::snprintf(text, sizeof text, "%d records not written, first code 0x%08X", refused,
                        static_cast<uint32_t>(code));
          // Set by hand, since this path records the error without going through report. Leaving
          // the iteration with copied still false marks the day modified again.
          failed = true;
          RecordError(std::string(text) + " (" + mav::JoinPath(yearDir, gdb) + ")");
          continue;
        }
        copied = true;
        // The bound is the first day of the range, not the day just copied.
        if (ClearOldMarks) marks->ClearUpDate(static_cast<mav::TDateTime>(first));
      }
    }

    // Packing waits until the copying is over, so a database needed by several archives or days is
    // not packed between them. Old databases unpacked above are packed again here.
    if (packFiles) {
      const int thisYear = YearOfDate(today);
      for (const auto period : {tprDay, tprMonth, tprYear}) {
        const mav::TDateTime before = GetDateMissingArcRsrv(period);
        // No limit is set for this period, so its databases stay unpacked.
        if (std::trunc(before) == 0) continue;
        // Only the directories of the previous and the current year are looked through; databases
        // of earlier years are left as they are.
        for (const int year : {thisYear - 1, thisYear}) {
          const std::string yearDir = mav::JoinPath(GetRsrvPath(period, ""), std::to_string(year));
          std::vector<std::string> list;
          mediator->GetListFiles(yearDir, static_cast<unsigned>(year), "*.gdb", list);
          for (auto it = list.rbegin(); it != list.rend(); ++it) {
            // Without at least one character before ".gdb" there is no date to read.
            if (it->size() <= 4) continue;
            mav::TDateTime date = 0;
            // "24-02-12.gdb" is read as "24-02-12". With a bound of 13 February 2024 it is packed,
            // while "24-02-13.gdb" is not, as the date must be strictly earlier. Files whose names
            // give no date are left alone.
            if (mavArcGetDateOverNameRsrv(it->substr(0, it->size() - 4), date) &&
                mav::CompareDateTime(date, before) < 0)
              mediator->PackFile(yearDir, *it);
          }
        }
      }
    }
  } catch (const std::exception& e) {
    // An exception carrying the text just reported comes from SetError itself and is passed on to
    // the caller. A different one has not been reported yet and goes through SetError now, which
    // may raise in turn; if it returns, the result is false.
    if (reported.empty() || reported != e.what()) SetError(e.what());
    else throw;
    return false;
  }
  return !failed;
}

}  // namespace mavArc
