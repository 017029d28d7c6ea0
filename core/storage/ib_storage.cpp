/*
 * Runs one Firebird archive database for the program: opening, closing, the shared transaction,
 * the books read from it and the watch over its connection. The ways of opening end in
 * OpenDatabase, which attaches, brings the format up to date and marks the books for loading;
 * their getters then load them on demand through GetBook. Nested callers share a single counted
 * transaction, whose start and end are also told to SwapData when a journal is set. Database
 * events mark books as modified. A lost connection sets IsLostConnect, and the timer keeps trying
 * to reopen until Close stops the watch.
 */
#include "storage/ib_storage.h"

#include <QThread>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <thread>

#include "archive/arc_result_codes.h"
#include "catalogue/aliases.h"
#include "catalogue/event_states.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "db/script.h"
#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "storage/arc_common.h"
#include "storage/arc_program.h"
#include "storage/list_book.h"
#include "storage/main_dm.h"
#include "storage/server_name.h"
#include "storage/sync_journal_writer.h"

namespace mavArc {
namespace {

using mav::db::DbError;

// One step of the format conversion: a storage whose version item equals `version` gets `script`
// run on it, and `message` is what SetError receives when the script fails.
struct ConversionStep {
  const char* version;
  const char* script;
  const char* message;
};

// The rows must stay in ascending order. OpenDatabase walks them once and asks for the version
// item again at each row, so a storage at 6.05 reaches 6.15 in one opening only if each script
// raises the version to that of the next row. A row placed before its predecessor would be passed
// over.
constexpr ConversionStep kConversionChain[] = {
    {"6.05", "mavArcScriptStorageConv6.06.sql", "Ошибка конвертации хранилища до версии 6.06"},
    {"6.06", "mavArcScriptStorageConv6.07.sql", "Ошибка конвертации хранилища до версии 6.07"},
    {"6.07", "mavArcScriptStorageConv6.08.sql", "Ошибка конвертации хранилища до версии 6.08"},
    {"6.08", "mavArcScriptStorageConv6.09.sql", "Ошибка конвертации хранилища до версии 6.09"},
    {"6.09", "mavArcScriptStorageConv6.10.sql", "Ошибка конвертации хранилища до версии 6.10"},
    {"6.10", "mavArcScriptStorageConv6.11.sql", "Ошибка конвертации хранилища до версии 6.11"},
    {"6.11", "mavArcScriptStorageConv6.12.sql", "Ошибка конвертации хранилища до версии 6.12"},
    {"6.12", "mavArcScriptStorageConv6.13.sql", "Ошибка конвертации хранилища до версии 6.13"},
    {"6.13", "mavArcScriptStorageConv6.14.sql", "Ошибка конвертации хранилища до версии 6.14"},
    {"6.14", "mavArcScriptStorageConv6.15.sql", "Ошибка конвертации хранилища до версии 6.15"},
};

std::string Lower(std::string text) {
  // The cast matters: tolower is undefined for a negative char, which bytes of UTF-8 text outside
  // ASCII can be.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Replaces only the first "%s" and does not look into the inserted value, so a host or alias name
// that itself contains a percent sign cannot disturb the text. A pattern without "%s" comes back
// unchanged.
std::string Format1(const char* pattern, const std::string& value) {
  std::string text = pattern;
  if (auto pos = text.find("%s"); pos != std::string::npos) text.replace(pos, 2, value);
  return text;
}

// A connection whose name and password are set at once (no text is parsed).
mav::db::ConnectParams Params(const std::string& user, const std::string& password) {
  return mav::db::ConnectParams{user, password, "", "UTF8"};
}

// Closes a storage database that must not stay open after a failed opening.
class CloseOnFailure {
public:
  // Create it only once the database is attached. Until Release is called, each way out of the
  // scope, by return or by exception, detaches the database.
  explicit CloseOnFailure(mav::db::Database& db) : db_(db) {}
  ~CloseOnFailure() {
    if (armed_) db_.Detach();
  }
  void Release() { armed_ = false; }

private:
  mav::db::Database& db_;
  bool armed_ = true;
};

}  // namespace

// The index of a name is the book kind: DoEventAlert compares an event with entry k and then uses
// Books[k]. The order must therefore follow TmavArcBookKind, and a new kind needs its name at the
// same position; an entry left out would be a null pointer, from which RegisterEvents builds a
// string.
const char* const mavArcBookEventNames[bkCount] = {
    "mavMODIFIED_ListTables",      "mavMODIFIED_TaskBook",       "mavMODIFIED_ParBook",
    "mavMODIFIED_ListViewGroup",   "mavMODIFIED_PeriodicArcBook", "mavMODIFIED_NoPeriodicArcBook",
    "mavMODIFIED_TypesArc",        "mavMODIFIED_CodeError",      "mavMODIFIED_ListEventStates",
    "mavMODIFIED_ReadConfigStd",   "mavMODIFIED_ReadConfigStg",  "mavMODIFIED_ReadConfigExt",
    "mavMODIFIED_ReadConfigExt2",  "mavMODIFIED_ReadLastStd",    "mavMODIFIED_ReadLastStg",
    "mavMODIFIED_ReadLastExt",     "mavMODIFIED_ReadLastExt2",   "mavMODIFIED_ConfigStorage",
    "mavMODIFIED_mavCategoryLogOGBook",
};

namespace book_detail {
bool Connected(TmavArcIBStorage* storage) { return storage->getConnected(); }
mav::db::Query* Query(TmavArcIBStorage* storage) { return storage->getQuery(); }
void StartTransaction(TmavArcIBStorage* storage, int kind) { storage->StartTransaction(kind); }
bool Commit(TmavArcIBStorage* storage) { return storage->Commit(); }
// Goes through the storage's full error path, so a book that reports an error here may roll back
// the shared transaction and get an exception, depending on IsRollbackOnError and IsThrowError.
void SetError(TmavArcIBStorage* storage, const std::string& text) { storage->SetError(text); }
}  // namespace book_detail

TmavArcIBStorage::TmavArcIBStorage() {
  Log.AddSink(
      std::make_shared<mav::log::HookSink>([this](const mav::log::Entry& Entry) { return WriteLogRow(Entry); }));
  DM = std::make_unique<TfrmMainDM>(this);
  // Runs inside whatever database call met the failure. The early return makes one loss count
  // once, however many calls run into it. LastErrorMessage has to be set before LostConnect, which
  // copies it into LostReason for the log line written after a reopening.
  DM->IBDatabase.SetLostConnectionHandler([this](const DbError& error) {
    // The layer found the connection gone during a call: record it; the watch closes it.
    if (IsLostConnect) return;
    // Why, for whoever tells the user: the database, and the words the call met.
    LastErrorMessage = mav::db::NoConnectionText(DM->IBDatabase.Name()) + ": " + error.what();
    LostConnect();
    if (OnLostConnect) OnLostConnect(this);
    UpdateTestConnectTimer();
  });
  DM->IBEventAlerter.SetCallback([this](const std::string& name, int) { DoEventAlert(name); });
  // The timer is sender and context at once, so the connection ends with the timer and the tick
  // runs on the thread the timer belongs to.
  QObject::connect(&DM->tTestConnect, &QTimer::timeout, &DM->tTestConnect, [this] { tTestConnectTimer(); });
  ListTypeArc = std::make_unique<TmavArcListTypesArc>(this);
  ListCodeError = std::make_unique<TmavArcListCodeError>(this);
  ListPeriodicArc = std::make_unique<TmavArcListPeriodicArc>(this);
  ListNoPeriodicArc = std::make_unique<TmavArcListNoPeriodicArc>(this);
  ListTasks = std::make_unique<TmavArcListTasks>(this);
  ListPar = std::make_unique<TmavArcListPar>(this);
  ListViewGroup = std::make_unique<TmavArcListViewGroup>(this);
  ListTables = std::make_unique<TmavArcListTables>(this, true);
  ListCategoryLogBookOG = std::make_unique<TmavArcListCategoryLogBookOG>(this);
  ConfigStorage = std::make_unique<TmavArcConfigStorage>(this);
  ListAliases = std::make_unique<TmavArcListAliases>(this);
  ListEventStates = std::make_unique<TmavArcListEventStates>(this);
  ListReadConfigStd = std::make_unique<TmavArcListReadConfigStd>(this);
  ListReadConfigExt = std::make_unique<TmavArcListReadConfigExt>(this);
  ListReadConfigExt2 = std::make_unique<TmavArcListReadConfigExt2>(this);
  ListReadConfigStg = std::make_unique<TmavArcListReadConfigStg>(this);
  ListReadLastStd = std::make_unique<TmavArcListReadLastStd>(this);
  ListReadLastExt = std::make_unique<TmavArcListReadLastExt>(this);
  ListReadLastExt2 = std::make_unique<TmavArcListReadLastExt2>(this);
  ListReadLastStg = std::make_unique<TmavArcListReadLastStg>(this);
  // Books holds plain pointers; the unique_ptr members stay the owners. Load marks, clearing at
  // disconnect and event handling walk this array, so a book that is not registered gets none of
  // them. ListAliases is not in it, which is why DoFirstRead, DoDisconnect and RestoreConnect name
  // it separately.
  RegisterBook(bkTypeArc, ListTypeArc.get());
  RegisterBook(bkCodeError, ListCodeError.get());
  RegisterBook(bkPeriodicArc, ListPeriodicArc.get());
  RegisterBook(bkNoPeriodicArc, ListNoPeriodicArc.get());
  RegisterBook(bkTasks, ListTasks.get());
  RegisterBook(bkPar, ListPar.get());
  RegisterBook(bkViewGroup, ListViewGroup.get());
  RegisterBook(bkTables, ListTables.get());
  RegisterBook(bkCategoryLogBookOG, ListCategoryLogBookOG.get());
  RegisterBook(bkConfigStorage, ConfigStorage.get());
  RegisterBook(bkEventStates, ListEventStates.get());
  RegisterBook(bkReadConfigStd, ListReadConfigStd.get());
  RegisterBook(bkReadConfigExt, ListReadConfigExt.get());
  RegisterBook(bkReadConfigExt2, ListReadConfigExt2.get());
  RegisterBook(bkReadConfigStg, ListReadConfigStg.get());
  RegisterBook(bkReadLastStd, ListReadLastStd.get());
  RegisterBook(bkReadLastExt, ListReadLastExt.get());
  RegisterBook(bkReadLastExt2, ListReadLastExt2.get());
  RegisterBook(bkReadLastStg, ListReadLastStg.get());
  ArchiveTypeEventNames = [this] { return getListTypeArc()->GetEventNames(); };
}

TmavArcIBStorage::~TmavArcIBStorage() {
  // Set before anything is taken down: it makes UpdateTestConnectTimer stop the timer and makes
  // setConnected log a failure instead of calling OnErrorConnect or SetError, which could throw
  // out of the destructor.
  Destroying = true;
  // A reader still running after this holds only its request and the shared users map.
  if (UsersRequest) {
    UsersRequest->Cancel = true;
    UsersRequest->WaitDone(50);
  }
  // No alarm may call a storage that is gone.
  mav::GlobalListTimerAlarm().DeleteAlarm(PingAlarmId);
  if (Manager) Manager->SetOnLost(nullptr);
  Manager.reset();
  ListWriteTasks.reset();
  try {
    Close();
  } catch (...) {
    mav::log::Caught("Закрытие хранилища");
  }
  // The readers leave while the books they may still ask for exist.
  if (ClientsViewRead) {
    try {
      ClientsViewRead->DoDropStorage();
    } catch (...) {
      mav::log::Caught("Отключение читателей от хранилища");
    }
    ClientsViewRead.reset();
  }
  // A journal held for a server name answered by now is written; then the current journal file is
  // closed into a numbered one.
  if (WriteDataCount != 0) JudgeSyncAgain(true);
  SwapData.reset();
  ListPeriodicArc.reset();
  ListNoPeriodicArc.reset();
  // Freed while writing (no stop): what could not be written is reported as a stop reports it.
  if (WriteDataCount != 0)
    DropCarriedWrites("При закрытии хранилища не записаны данные архивов, ожидавшие восстановления связи: ");
  ListTypeArc.reset();
  ListCodeError.reset();
  ListTasks.reset();
  ListPar.reset();
  ListViewGroup.reset();
  ListAliases.reset();
  ListTables.reset();
  ListEventStates.reset();
  ListCategoryLogBookOG.reset();
  ListReadLastStd.reset();
  ListReadLastExt.reset();
  ListReadLastExt2.reset();
  ListReadLastStg.reset();
  ListReadConfigStd.reset();
  ListReadConfigExt.reset();
  ListReadConfigExt2.reset();
  ListReadConfigStg.reset();
  ConfigStorage.reset();
  // Pooled queries are tied to transactions, the shared one among them, so they go before DM,
  // which owns that transaction and the database.
  QueryPool.Clear();
  DM.reset();
}

mav::db::Database* TmavArcIBStorage::GetIBDatabase() const { return &DM->IBDatabase; }

mav::db::Transaction* TmavArcIBStorage::GetIBTransaction() const { return &DM->IBTransaction; }

mav::db::EventAlerter* TmavArcIBStorage::GetIBEventAlerter() const { return &DM->IBEventAlerter; }

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool TmavArcIBStorage::Open(const std::string& Host, const std::string& Dir, const std::string& User,
                            const std::string& Password, const std::string& FileName) {
  bool Allow = true;
  if (OnBeforeConnect) OnBeforeConnect(this, Allow);
  if (!Allow) return true;

  const std::string user = User.empty() ? "SYSMAV" : User;
  const std::string password = Password.empty() ? GetDefaultPasswordOverUserName("SYSMAV") : Password;
  const std::string fileName = FileName.empty() ? mavArcDefaultDatabaseFile : FileName;

  // A path without a host may name its server itself ("host/port:folder").
  std::string host = Host, dir = Dir;
  if (host.empty()) SplitServerOfPath(Dir, host, dir);
  std::string name, through;
  if (host.empty()) {
    name = "localhost:" + mav::JoinPath(dir, fileName);
  } else {
    // The client library is given the address reached: it looks no name up on this thread.
    std::string server;
    // A reopening from the timer passes a wait of 0, so a tick never sits waiting for the name
    // service; a name without an answer yet ends as NotAnswered and is tried at the next tick. An
    // opening asked for by the program may wait up to mavArcOpenLookupWaitMs.
    const TmavArcReach reach = TestReach(host, WatchReopening ? 0 : mavArcOpenLookupWaitMs, &server);
    if (reach == TmavArcReach::NotAnswered) {
      SetError(
          Format1("Невозможно установить соединение с хранилищем: имя хоста %s не получило ответа службы имён", host));
      return false;
    }
    if (reach != TmavArcReach::Reached) {
      SetError(
          Format1("Невозможно установить соединение с хранилищем. Проверьте доступность хоста %s в сети и "
                  "сервера Firebird",
                  host));
      return false;
    }
    name = host + ":" + mav::JoinPath(dir, fileName);
    through = server + ":" + mav::JoinPath(dir, fileName);
  }
  // Two names travel on. `name` keeps the host as the caller wrote it and identifies the storage,
  // for instance when CarriedDatabase is compared; `through` has the address that answered and is
  // used only for attaching. For a local database it is empty and `name` serves both purposes.
  return OpenDatabase(name, user, password, fileName, !host.empty(), dir, through);
}

bool TmavArcIBStorage::OpenDatabase(const std::string& Name, const std::string& User, const std::string& Password,
                                    const std::string& FileName, bool Remote, const std::string& Dir,
                                    const std::string& Through) {
  mav::db::Database& db = DM->IBDatabase;
  bool wasLost = IsLostConnect;
  try {
    if (db.IsAttached()) db.Detach();
    db.Attach(Name, Params(User, Password), Through.empty() ? Name : Through);
    OpenedName = Name;
    OpenedThrough = Through;
    OpenedUser = User;
    OpenedPassword = Password;
    // From here on a refused version, a failed conversion or an exception must not leave the
    // database attached. Only the end of the try block releases the guard.
    CloseOnFailure guard(db);
    if (IsCheckVersion) CheckVersionServerAndClient(&db);
    // Read a second time because the lost-connection handler can set the flag during the calls
    // above. The flag must be cleared before the books are used: getConnected stays false while it
    // is set, even on a fresh attachment.
    wasLost = IsLostConnect;
    IsLostConnect = false;
    // Unwritten data of another database's archives never goes into this one.
    if (Name != CarriedDatabase)
      DropCarriedWrites("Не записаны данные архивов хранилища " + CarriedDatabase +
                        ", ожидавшие восстановления связи: ");
    CarriedDatabase = Name;
    DoFirstRead();

    // Each reserve run names its mediator file "mavArcMediator" with a suffix of its own.
    const bool isMediator = Lower(FileName).rfind(Lower(mavArcMediatorName), 0) == 0;
    // The test above is a prefix test without regard to case, so "MAVARCMEDIATOR_2" counts as a
    // mediator too. Such a file gets no conversion, no repair scripts, no format check and no
    // event registration, and MinorVersion and CountRecordBufferOverflow are not read from it.
    if (!isMediator) {
      if (IsCheckVersion) {
        bool first = true;
        for (const auto& step : kConversionChain) {
          // Asked anew at each row, because the script of the row before may have changed the
          // version item.
          const bool matches = ConfigStorage->GetConfigItem(ciVersion) == step.version;
          if (matches && first && Remote) {
            db.Detach();
            SetError("Невозможно произвести удаленную конвертацию хранилища");
            return false;
          }
          first = false;
          std::string error;
          if (matches && !RunScriptFile(mav::JoinPath(mavArcGetArcDir(), step.script), error)) {
            db.Detach();
            SetError(step.message);
            return false;
          }
        }
      }
      // Repairs within the format: run at every opening, failures only logged.
      for (const char* script : {mavArcScriptsStorageConv[10], mavArcScriptsStorageConv[11]}) {
        std::string error;
        if (!RunScriptFile(mav::JoinPath(mavArcGetArcDir(), script), error))
          AddLogMessage(className(), std::string(script) + ": " + error, true);
      }
      ExtendLogBookTable();
      // After the conversion chain only an exact match with mavArcVersionStorage is accepted, so a
      // newer format is refused as well as an older one. The guard is still armed here and
      // detaches the database on return.
      if (IsCheckVersion && ConfigStorage->GetConfigItem(ciVersion) != mavArcVersionStorage) {
        const std::string text = "Формат хранилища(" + Name +
                                 "). не поддерживется данной версией ПО \"Хронолит\". Требуется обновление ПО.";
        LastErrorMessage = text;
        mav::ShowMessage(text, mav::ApplicationTitle(), mav::MessageKind::Error);
        return false;
      }
      MinorVersion = static_cast<int16_t>(getMinorVersion());
      CountRecordBufferOverflow = getConfigStorage()->getCountRecordBufferOverflow();
      WriteTimeLimit = 100;
      RegisterEvents();
    }
    guard.Release();
  } catch (const DbError& error) {
    // Detached before OnErrorConnect or SetError runs, so that a handler sees a closed storage.
    // SetError is used only when the handler did not claim the error, and it may throw instead of
    // letting this return false.
    if (db.IsAttached()) db.Detach();
    // A reopening that failed leaves the storage lost, so the watch goes on trying.
    IsLostConnect = wasLost;
    bool Handled = false;
    if (OnErrorConnect) OnErrorConnect(this, error.what(), Handled);
    if (!Handled) SetError(error.what());
    return false;
  }

  if (getConnected()) {
    // A successful opening lifts the stop that Close put on the watch, so a later loss is followed
    // by reopening again.
    WatchStopped = false;
    UpdateTestConnectTimer();
    checkForXmlModifications(Dir, true);
    DoConnect();
    if (wasLost && LostAt != 0) {
      // The reopening of a lost connection: what happened goes to the log now that it can be written.
      AddLogMessage(className(), "Соединение с хранилищем восстановлено; потеряно " +
                                     mav::FormatDateTime("dd.mm.yyyy hh:nn:ss", LostAt) +
                                     (LostReason.empty() ? std::string() : ": " + LostReason),
                    false);
      // Cleared once logged, so that an ordinary opening later does not report the same loss
      // again, and the next loss records its own time.
      LostAt = 0;
      LostReason.clear();
    }
    if (WriteDataCount != 0 && !CarriedWrites.empty()) TakeOverCarriedWrites();
    if (OnAfterConnect) OnAfterConnect(this);
  }
  return true;
}

void TmavArcIBStorage::TakeOverCarriedWrites() {
  // The archives of the database opened again take over what their predecessors held, whether or
  // not the program asks for them again: their writers' next pass writes it.
  try {
    // The getters are called for their side effect: after an opening the books are marked
    // NeedsLoad, so asking for them reads the archives again. The second result is not needed, as
    // only periodic archives are flushed below.
    TmavArcListPeriodicArc* periodic = getListPeriodicArc();
    getListNoPeriodicArc();
    // Writing record by record there is no flusher: the blobs taken over are saved now.
    if (!IsAsyncWriteData)
      for (int i = 0; i < periodic->getCount(); ++i) periodic->Get(i)->FlushBuffers();
  } catch (const std::exception&) {
    // Kept as the storage's error by the book; what was not taken waits for the next opening or
    // is reported by the stop.
  }
}

// The answer is worked out once for each value of the database's Generation and then remembered,
// failure included. The generation is stored before the attempt, so an unavailable table is tried
// and logged once and not at each call.
bool TmavArcIBStorage::KeepsWriteMarks() {
  if (!getConnected()) return false;
  mav::db::Database& db = DM->IBDatabase;
  if (WriteMarksGeneration == db.Generation()) return WriteMarksKept;
  WriteMarksGeneration = db.Generation();
  try {
    mavArcEnsureWriteMarks(db);
    WriteMarksKept = true;
  } catch (const std::exception& e) {
    WriteMarksKept = false;
    AddLogMessage(className(), std::string("Таблица отметок записи недоступна: ") + e.what(), true);
  }
  return WriteMarksKept;
}

// Finds out whether a commit whose connection broke did reach the server. It opens a connection of
// its own with the name and credentials of the last successful attach, because the storage's own
// connection is the one that failed, and asks for the mark stored under Key. Unknown means that no
// answer came within waitMs.
TmavArcWriteOutcome TmavArcIBStorage::LostCommitOutcome(const std::string& Key, int64_t Mark, int waitMs) {
  const std::string name = OpenedName;
  if (name.empty()) return TmavArcWriteOutcome::Unknown;
  const uint32_t start = mav::GetTickCount();
  for (;;) {
    try {
      mav::db::Database db;
      db.Attach(name, Params(OpenedUser, OpenedPassword), OpenedThrough.empty() ? name : OpenedThrough);
      // The wait is passed on in whole seconds, at least one: 2500 ms gives 2, and 300 ms gives 1.
      const auto outcome = TmavArcWriteMarker::Outcome(db, Key, Mark, std::max(1, waitMs / 1000));
      db.Detach();
      if (outcome != TmavArcWriteOutcome::Unknown) return outcome;
    } catch (const std::exception& e) {
      mav::DebugLog(e.what());
    }
    // The time is checked after an attempt, so even waitMs 0 makes one try. With 1000 ms and
    // attempts that fail at once, tries come at about 0, 500 and 1000 ms. The unsigned difference
    // stays right when the tick counter wraps past zero.
    if (static_cast<uint32_t>(mav::GetTickCount() - start) >= static_cast<uint32_t>(waitMs))
      return TmavArcWriteOutcome::Unknown;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

std::string TmavArcIBStorage::getConnectionFailureReason() const {
  if (!LastErrorMessage.empty()) return LastErrorMessage;
  // A storage closed on purpose has nothing to explain.
  const std::string name = DM && IsLostConnect ? DM->IBDatabase.Name() : std::string();
  return name.empty() ? std::string() : mav::db::NoConnectionText(name);
}

void TmavArcIBStorage::ExtendLogBookTable() {
  const std::string table = "mavD_OG_" + mav::FormatDateTime("dd_mm_yy", mav::Now());
  try {
    // The raw start and commit raise DbError instead of calling SetError, so the failure expected
    // on most days after the first opening ends in the catch below and does not become the
    // storage's last error.
    StartTransactionRaw(trpWriteNoWait, false);
    mav::db::Query* query = getQuery();
    // One statement adds the three columns together, so a table that already has one of them gets
    // none and the statement fails as a whole.
    query->Prepare("ALTER TABLE \"" + table +
                       "\" ADD \"ObjectId\" \"mavInteger\" default 0, ADD \"GroupId\" \"mavInteger\" default 0, "
                       "ADD \"Value\" \"mavInteger\" default -1000",
                   false);
    query->Execute();
    query->Unprepare();
    CommitRaw(false);
  } catch (const DbError&) {
    // The columns are there already, or there is no logbook table today.
    try {
      Rollback();
    } catch (...) {
      // Rollback has logged its own failure.
    }
  }
}

bool TmavArcIBStorage::Open() {
  setConnected(true);
  return getConnected();
}

bool TmavArcIBStorage::Open(const std::string& Alias) {
  // A different alias closes the current database first. With the same alias on an attached
  // database nothing happens, as setConnected returns at once.
  setAliasName(Alias);
  setConnected(true);
  return getConnected();
}

void TmavArcIBStorage::Close() {
  // Set before disconnecting: a storage that is lost but not stopped would keep its timer and open
  // itself again. The timer is updated once more at the end because setConnected returns early
  // when the database is already detached, as it is between two reopening attempts.
  WatchStopped = true;
  setConnected(false);
  UpdateTestConnectTimer();
}

bool TmavArcIBStorage::getConnected() const { return !IsLostConnect && DM->IBDatabase.IsAttached(); }

void TmavArcIBStorage::setConnected(bool Value) {
  // Compares with the attachment, not with getConnected. A lost storage that is still attached can
  // therefore be closed by false, while true does nothing for it until it has been detached.
  if (Value == DM->IBDatabase.IsAttached()) return;
  try {
    if (!Value) {
      bool Allow = true;
      if (OnBeforeDisconnect) OnBeforeDisconnect(this, Allow);
      if (!Allow) return;
      // Records taken while writing reach the tables before the archives go with the books.
      if (WriteDataCount != 0 && getConnected()) ForEachLoadedArc([](TmavArcBase* arc) { arc->WriteBeforeClose(); });
      // Committing and unregistering need the attachment, so they come before Detach; the books
      // are emptied only after it. On a lost connection FullCommit returns without trying, since
      // getConnected is already false.
      FullCommit(false);
      UnRegisterEvents();
      DM->IBDatabase.Detach();
      UpdateTestConnectTimer();
      DoDisconnect();
      if (OnAfterDisconnect) OnAfterDisconnect(this);
      return;
    }
    // Thrown inside the outer try, so the missing name, like an unknown alias below, reaches
    // OnErrorConnect or SetError and not the caller directly. When both are given, the alias wins
    // over DatabaseNamePath and ComputerName.
    if (AliasName.empty() && DatabaseNamePath.empty())
      throw mav::Exception(
          "Имя псевдонима или путь к хранилищу не заданы. Выберите псевдоним хранилиша или укажите путь к нему.");
    std::string directory = DatabaseNamePath, host = ComputerName;
    if (!AliasName.empty()) {
      TmavArcAlias* alias = getListAliases()->GetAliasOverName(AliasName);
      if (!alias)
        throw mav::Exception(Format1("Имя псевдонима хранилища \"%s\" не найдено. Задайте другое имя псевдонима.",
                                     AliasName));
      directory = alias->getDatabaseNamePath();
      host = alias->getComputerName();
    }
    if (host.empty()) SplitServerOfPath(directory, host, directory);
    std::string fileName = mavArcDefaultDatabaseFile;
    // May replace host, directory and file name together, so that the opening goes to a reserve
    // copy. With IsConnectToMainStorage the configured place and the default file name are used as
    // they are.
    if (!IsConnectToMainStorage) ResolveReserveCopy(host, directory, !AliasName.empty(), host, directory, fileName);
    try {
      Open(host, directory, "SYSMAV", GetDefaultPasswordOverUserName("SYSMAV"), fileName);
    } catch (const std::exception& e) {
      if (IsConnectToMainStorage) SetError(e.what());
    }
  } catch (const std::exception& e) {
    if (Destroying) {
      mav::log::Caught("Отключение хранилища");
      return;
    }
    bool Handled = false;
    if (OnErrorConnect) OnErrorConnect(this, e.what(), Handled);
    if (!Handled) SetError(e.what());
  }
}

void TmavArcIBStorage::setAliasName(const std::string& Value) {
  // Setting the same value keeps an open database open. A new value closes it and stops the watch
  // before the member changes, so the timer cannot reopen with half-changed settings; the caller
  // has to open again. The two setters below work alike.
  if (Value == AliasName) return;
  Close();
  AliasName = Value;
}

void TmavArcIBStorage::setDatabaseNamePath(const std::string& Value) {
  if (Value == DatabaseNamePath) return;
  Close();
  DatabaseNamePath = Value;
}

void TmavArcIBStorage::setComputerName(const std::string& Value) {
  if (Value == ComputerName) return;
  Close();
  ComputerName = Value;
}

void TmavArcIBStorage::setIsConnectToMainStorage(bool Value) {
  if (Value == IsConnectToMainStorage) return;
  IsConnectToMainStorage = Value;
  // Reconnects at once so that the choice between main storage and reserve copy takes effect. It
  // uses setConnected and not Close, which leaves WatchStopped as it was. A storage that was
  // closed is opened by this as well.
  setConnected(false);
  setConnected(true);
}

// Judged by the text of the name: Open puts "localhost:" in front when no host is given.
bool TmavArcIBStorage::IsRemoteConnect() const { return DM->IBDatabase.Name().rfind("localhost:", 0) != 0; }

void TmavArcIBStorage::CheckVersionServerAndClient(mav::db::Database* Database) {
  mav::db::Database& db = Database ? *Database : DM->IBDatabase;
  const int clientMajor = mav::db::Database::ClientMajorVersion();
  const int clientMinor = mav::db::Database::ClientMinorVersion();
  // Client versions below 6.3 are refused: 6.2 throws, while 6.3 and 7.0 pass.
  if (clientMajor < 6 || (clientMajor == 6 && clientMinor < 3))
    throw mav::Exception("Устаревшая версия клиентской библиотеки gds32.dll");
  int serverMajor = 0, serverMinor = 0, odsMajor = 0, odsMinor = 0;
  db.ServerVersionNumbers(serverMajor, serverMinor);
  db.OdsVersion(odsMajor, odsMinor);
  // Only three server versions have a fixed on-disk structure here: 1.5 needs ODS 10, 2.0 needs 11
  // and 3.0 needs 12. Another server version, such as 2.5, passes without a comparison. Only the
  // major ODS number is compared.
  const bool odsMismatch = (serverMajor == 1 && serverMinor == 5 && odsMajor != 10) ||
                           (serverMajor == 2 && serverMinor == 0 && odsMajor != 11) ||
                           (serverMajor == 3 && serverMinor == 0 && odsMajor != 12);
  if (odsMismatch) throw mav::Exception("Версия ОДС базы данных не соответствует версии сервера");
}

bool TmavArcIBStorage::checkConnection(const std::string& Host) {
  // Both a name without an answer and a server that does not accept connections give false;
  // callers that need the difference use TestReach.
  return TestReach(Host, mavArcOpenLookupWaitMs) == TmavArcReach::Reached;
}

// Tries a plain TCP connection to find out quickly whether a server accepts one, before the
// database client is involved. NotAnswered means the name has not been resolved in time, which
// says nothing about the server; Unreached means no address took the connection. Through, if
// given, is written only on success.
TmavArcReach TmavArcIBStorage::TestReach(const std::string& Host, int LookupWaitMs, std::string* Through) {
  // "host" or Firebird's "host/port"; the server's port otherwise.
  std::string host = Host, port = "3050";
  const auto slash = Host.find('/');
  if (slash != std::string::npos) {
    host = Host.substr(0, slash);
    port = Host.substr(slash + 1);
  }
  // The brackets of an IPv6 literal belong to the written form only; the numeric lookup below
  // needs the bare address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return TmavArcReach::Unreached;
  const std::optional<std::vector<std::string>> addresses = mavArcHostAddresses(host, LookupWaitMs);
  if (!addresses) return TmavArcReach::NotAnswered;
  // The 2 seconds are the server's: they start once the addresses are known.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The addresses are tried in turn under one common deadline, so several dead addresses together
  // cost about 2 seconds, not 2 seconds each.
  for (const std::string& address : *addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The text is an address already, and this flag keeps getaddrinfo from asking the name
    // service, which could block beyond the deadline.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), port.c_str(), &hints, &found) != 0 || !found) continue;
    bool reached = false;
    // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the wait;
    // a blocking connect would last as long as the system allows. SOCK_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0) {
      if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        reached = true;
      } else if (errno == EINPROGRESS) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLOUT, 0};
        // A ready socket only means that the attempt has ended, and a refusal makes it ready too.
        // SO_ERROR tells which: 0 is a real connection.
        if (left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) == 1) {
          int error = 0;
          socklen_t len = sizeof error;
          reached = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
      }
      close(fd);
    }
    freeaddrinfo(found);
    if (reached) {
      if (Through) {
        const bool named = address != host;
        // An IPv6 address is bracketed so that its colons are not taken for the one before the
        // path. The port is carried over: for "srv/3051" the result is the reached address
        // followed by "/3051". If Host was a literal address already, it is returned as written.
        const std::string written = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        *Through = named ? written + (slash != std::string::npos ? Host.substr(slash) : "") : Host;
      }
      return TmavArcReach::Reached;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return TmavArcReach::Unreached;
}

// Tells the format's minor version from the source text of a stored procedure: 2 if it mentions
// "ClientId", with that exact case, otherwise 1, also when the procedure does not exist. It uses
// its own transaction, so the shared one and its count are untouched.
int TmavArcIBStorage::getMinorVersion() {
  mav::db::Transaction tr(DM->IBDatabase);
  tr.Start(mav::db::trRead);
  mav::db::Query query(tr);
  query.Prepare("SELECT RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = :Name");
  query.ParamByName("Name").SetString("mav$CreateTable_A");
  query.Execute();
  const bool hasClient = query.Fetch() && query.Fields(0).AsString().find("ClientId") != std::string::npos;
  query.Close();
  tr.Commit();
  return hasClient ? 2 : 1;
}

void TmavArcIBStorage::DoFirstRead() {
  // Only marks the books; nothing is read here. Each is loaded when its getter is next called.
  for (TmavArcListReloadBase* book : Books)
    if (book) book->NeedsLoad = true;
  ListAliases->NeedsLoad = true;
}

void TmavArcIBStorage::DoConnect() {
  if (ClientsViewRead) ClientsViewRead->DoConnect();
}

void TmavArcIBStorage::DoDisconnect() {
  // The configuration items keep their values after closing.
  for (int k = 0; k < bkCount; ++k) {
    // Skipping a book here leaves its old items visible after the database is gone, which is
    // wanted for the configuration alone. The client views are told last, when the books are
    // already empty.
    if (!Books[k] || k == bkConfigStorage) continue;
    Books[k]->ClearItems();
    Books[k]->DoDisconnect();
  }
  ListAliases->ClearItems();
  ListAliases->DoDisconnect();
  if (ClientsViewRead) ClientsViewRead->DoDisconnect();
}

// ---------------------------------------------------------------------------------------------
// The shared transaction, the query pool and errors

void TmavArcIBStorage::StartTransactionRaw(int Kind, bool NoJournal) {
  mav::db::Transaction& tr = DM->IBTransaction;
  // Only the outermost call starts a transaction; inner calls raise the count, and their Kind has
  // no effect. For example, two starts give a count of 2, the first commit brings it to 1 and the
  // second to 0, which commits. A count left over from a transaction that ended by other means is
  // dropped first, or the new one would never reach 0.
  if (TransactionCount != 0 && !tr.Active()) TransactionCount = 0;
  if (TransactionCount == 0 && !tr.Active()) {
    tr.Start(Kind);
    WrittenBooks = 0;
    if (!NoJournal && SwapData) {
      try {
        SwapData->writeStartTransaction();
      } catch (...) {
        // Not counted, so it must not stay open.
        try {
          tr.Rollback();
        } catch (...) {
          // The journal's failure raised below is the one to report.
        }
        throw;
      }
    }
  }
  // Counted only after the start and its journal record succeeded, so a caller that got an
  // exception owes no commit.
  ++TransactionCount;
}

void TmavArcIBStorage::CommitRaw(bool NoJournal) {
  // Raises failures to the caller where Commit reports them through SetError. The books are
  // settled only after the database commit went through, because a caller that then rolls back
  // still needs WrittenBooks.
  --TransactionCount;
  if (TransactionCount <= 0) {
    TransactionCount = 0;
    if (DM->IBTransaction.Active()) {
      DM->IBTransaction.Commit();
      EndWrittenBooks(false);
      if (!NoJournal && SwapData) SwapData->writeCommit();
    }
  }
}

void TmavArcIBStorage::EndWrittenBooks(bool RolledBack) {
  // After a rollback a book changed in that transaction holds items the database no longer has, so
  // it is marked for reading again. After a commit memory and database agree, and only the marks
  // are cleared.
  if (RolledBack)
    for (int k = 0; k < bkCount; ++k)
      if ((WrittenBooks & (1u << k)) && Books[k]) Books[k]->NeedsLoad = true;
  WrittenBooks = 0;
}

void TmavArcIBStorage::DoBookWritten(TmavArcBookKind Kind) {
  // One bit for each book kind, so kinds must stay below 32. Without an active transaction there
  // is nothing that a rollback could undo, so nothing is noted.
  if (DM->IBTransaction.Active()) WrittenBooks |= 1u << Kind;
}

// The storage becomes the owner and a previous journal is destroyed. A null value switches journal
// writing off, since each use tests the pointer.
void TmavArcIBStorage::setSwapData(std::unique_ptr<mavArcSyncWriteSwapData> Value) { SwapData = std::move(Value); }

void TmavArcIBStorage::StartTransaction(int Kind, bool NoJournal) {
  try {
    StartTransactionRaw(Kind, NoJournal);
  } catch (const std::exception& e) {
    SetError(e.what());
  }
}

bool TmavArcIBStorage::Commit(bool NoJournal) {
  mav::db::Transaction& tr = DM->IBTransaction;
  // True is also returned for an inner level, where the data is not committed yet. A surplus call
  // is held at 0, so it cannot make the count negative and unbalance the next transaction.
  --TransactionCount;
  if (TransactionCount < 0) TransactionCount = 0;
  if (TransactionCount == 0 && tr.Active()) {
    try {
      tr.Commit();
    } catch (const std::exception& e) {
      SetError(e.what());
      return false;
    }
    EndWrittenBooks(false);
    // The commit stands even when its record cannot be written.
    if (!NoJournal && SwapData) {
      try {
        SwapData->writeCommit();
      } catch (const std::exception& e) {
        SetError(e.what());
      }
    }
  }
  return true;
}

void TmavArcIBStorage::Rollback(bool NoJournal) {
  // Ends the whole transaction whatever the nesting: a count of 3 drops to 0 at once. Outer
  // callers that still call Commit afterwards find nothing active and a count held at 0. The first
  // failure, of the database or else of the journal, is the one reported at the end.
  TransactionCount = 0;
  EndWrittenBooks(true);
  mav::db::Transaction& tr = DM->IBTransaction;
  std::string error;
  if (tr.Active()) {
    try {
      tr.Rollback();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  // A failed rollback still releases the transaction, so the copy must roll back as well.
  if (!NoJournal && SwapData) {
    try {
      SwapData->writeRollback();
    } catch (const std::exception& e) {
      if (error.empty()) error = e.what();
    }
  }
  if (error.empty()) return;
  // SetError must not roll back once more.
  const bool previous = RollingBackForError;
  RollingBackForError = true;
  try {
    SetError(error);
  } catch (...) {
    // SetError throws when IsThrowError is set. Without putting the flag back, later errors would
    // no longer roll back.
    RollingBackForError = previous;
    throw;
  }
  RollingBackForError = previous;
}

void TmavArcIBStorage::FullCommit(bool NoJournal) {
  // Commits at once regardless of open levels, for closing and for restoring the connection. The
  // count is reset only after the commit succeeded, so a failure leaves it as it was for the error
  // handling.
  if (TransactionCount == 0) return;
  mav::db::Transaction& tr = DM->IBTransaction;
  if (!getConnected() || !tr.Active()) return;
  try {
    tr.Commit();
    TransactionCount = 0;
    EndWrittenBooks(false);
    if (!NoJournal && SwapData) SwapData->writeCommit();
  } catch (const std::exception& e) {
    SetError(e.what());
  }
}

void TmavArcIBStorage::StartTransactionNoReport(int Kind, bool NoJournal) { StartTransactionRaw(Kind, NoJournal); }

// Counts like Commit but raises a failed database commit to the caller, with no SetError and so no
// rollback or log row. A journal failure is merely recorded, because raising it would make
// committed data look unwritten.
void TmavArcIBStorage::CommitNoReport(bool NoJournal) {
  mav::db::Transaction& tr = DM->IBTransaction;
  --TransactionCount;
  if (TransactionCount < 0) TransactionCount = 0;
  if (TransactionCount != 0 || !tr.Active()) return;
  tr.Commit();
  EndWrittenBooks(false);
  // The commit stands even when its record cannot be written.
  if (!NoJournal && SwapData) {
    try {
      SwapData->writeCommit();
    } catch (const std::exception& e) {
      RecordError(e.what());
    }
  }
}

bool TmavArcIBStorage::getInTransaction() const { return DM->IBTransaction.Active(); }

mav::db::Query* TmavArcIBStorage::getQuery(mav::db::Transaction* Transaction) {
  mav::db::Transaction* tr = Transaction ? Transaction : &DM->IBTransaction;
  // Queries whose transaction object is gone are removed first, as the loop below asks each
  // remaining query for its transaction. Going backwards keeps the indexes right while entries are
  // deleted.
  for (int i = QueryPool.getCount() - 1; i >= 0; --i)
    if (!QueryPool.Get(i)->TransactionAlive()) QueryPool.Delete(i);
  for (int i = QueryPool.getCount() - 1; i >= 0; --i) {
    mav::db::Query* query = QueryPool.Get(i);
    // A cursor left open by a transaction that ended is closed; the query is free again.
    if (query->IsOpen() && !query->GetTransaction().Active()) query->Close();
    // Only an open cursor marks a query as taken within its transaction. A query handed out but
    // not yet executed can be handed out again by the next call, so finish with one before asking
    // for another, and close it so that it can be reused.
    if (query->IsOpen()) continue;
    // A query of another live transaction may still be in its user's hands.
    if (&query->GetTransaction() != tr && query->GetTransaction().Active()) continue;
    if (&query->GetTransaction() != tr) query->SetTransaction(*tr);
    return query;
  }
  auto query = GetNewQuery(tr);
  // Ownership passes to the pool here; callers get a borrowed pointer and must not delete it.
  // GetNewQuery is the way to a query the caller owns.
  mav::db::Query* raw = query.release();
  QueryPool.Add(raw);
  return raw;
}

std::unique_ptr<mav::db::Query> TmavArcIBStorage::GetNewQuery(mav::db::Transaction* Transaction) {
  return std::make_unique<mav::db::Query>(Transaction ? *Transaction : DM->IBTransaction);
}

void TmavArcIBStorage::SetError(const std::string& Text) {
  // The rollback comes before the log row: WriteLogRow joins an active transaction, so a row
  // written first would be undone together with the failed work. RollingBackForError stops the
  // recursion when Rollback itself reports an error.
  if (IsRollbackOnError && !RollingBackForError) {
    RollingBackForError = true;
    try {
      Rollback(false);
    } catch (...) {
      // Rollback has logged its own failure; the error below is the caller's.
    }
    RollingBackForError = false;
  }
  // Set after the rollback, which may have put its own failure here; the caller's error is the one
  // to keep.
  LastErrorMessage = Text;
  AddLogMessage(className(), Text, true);
  if (IsThrowError) throw mav::Exception(Text);
}

void TmavArcIBStorage::RecordError(const std::string& Text) {
  // For places where the work stands despite the error: unlike SetError it neither rolls back nor
  // throws.
  LastErrorMessage = Text;
  AddLogMessage(className(), Text, true);
}

void TmavArcIBStorage::SetMessage(const std::string& Text) {
  LastMessage = Text;
  if (IsLogMessages) AddLogMessage(className(), Text, false);
  mav::ShowMessage(Text, "Сообщение", mav::MessageKind::Information);
}

bool TmavArcIBStorage::AddLogMessage(const std::string& Source, const std::string& Text, bool IsError) {
  // The row reaches the database through the sink set in the constructor, which calls WriteLogRow.
  return Log.Write(IsError ? mav::log::Level::Error : mav::log::Level::Info, Text, Source);
}

bool TmavArcIBStorage::WriteLogRow(const mav::log::Entry& Entry) {
  if (!getConnected()) return false;
  // Decides what a failure may undo. If a caller's transaction is already running, the row joins
  // it and is committed or lost with it, and a failure here may only take back its own count.
  const bool startedHere = TransactionCount == 0 || !DM->IBTransaction.Active();
  bool counted = false;
  try {
    StartTransactionRaw(trpWriteNoWait, false);
    // Stays false if the start itself raised, since the count was not increased then and must not
    // be taken back below.
    counted = true;
    mav::db::Query* query = getQuery();
    query->Prepare("EXECUTE PROCEDURE \"mavLogMessages_I\"(?, ?, ?, ?)", false);
    query->Params(0).SetDateTime(Entry.time);
    query->Params(1).SetString(Entry.text);
    query->Params(2).SetString(Entry.source);
    query->Params(3).SetInt(Entry.level >= mav::log::Level::Error ? 1 : 0);
    query->Execute();
    query->Close();
    CommitRaw(false);
    return true;
  } catch (...) {
    // Undo only this call's own step, and never report: a failing log must not loop.
    try {
      if (counted && startedHere) {
        TransactionCount = 0;
        if (DM->IBTransaction.Active()) {
          DM->IBTransaction.Rollback();
          // The journal holds this call's start: close it there too.
          if (SwapData) SwapData->writeRollback();
        }
      } else if (counted && TransactionCount > 0) {
        --TransactionCount;
      }
    } catch (...) {
      TransactionCount = 0;
    }
    return false;
  }
}

std::string TmavArcIBStorage::GetStringErrorOverHResultCode(int32_t Code) const {
  using namespace ArcWriteResult;
  // Only the low 16 bits select the text, so codes that differ in their high word alone give the
  // same message. An unknown code is shown whole as eight hex digits, together with the last
  // error.
  switch (LowWord(Code)) {
    case LowWord(NoConnection): return "Соединение с хранилищем не установлено";
    case LowWord(Write): return "Ошибка добавления/изменени/ данных в хранилище";
    case LowWord(OverflowPeriodic): return "Переполнение буфера записи при добавлении данных в хранилище для периодичного архива аналогов";
    case LowWord(OverflowPeriodicCounter): return "Переполнение буфера записи при добавлении данных в хранилище для периодичного архива счетчиков";
    case LowWord(OverflowNoPeriodic): return "Переполнение буфера записи при добавлении данных в хранилище для архива дискретов";
    case LowWord(OverflowNoPeriodicAnalog):
      return "Переполнение буфера записи при добавлении данных в хранилище для непериодичного архива аналогов";
    case LowWord(OverflowNoPeriodicCounter):
      return "Переполнение буфера записи при добавлении данных в хранилище для непериодичного архива счетчиков";
    case LowWord(NoPar): return "Параметр не определен в хранилище";
    case LowWord(OutOfWindow): return "Дата данных не актуальна";
    case LowWord(NoTable): return "Ошибка создания таблицы в БД";
    case LowWord(NotWriting): return "Запись в хранилище не инициализирована";
    default: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(Code));
      return std::string("Неизвестный код ошибки в HRESULT = 0x") + hex + " LastErrorMsg=\"" + LastErrorMessage + "\"";
    }
  }
}

void TmavArcIBStorage::setCountRecordBufferOverflow(int Value) { ConfigStorage->setCountRecordBufferOverflow(Value); }

void TmavArcIBStorage::setIntervalRunProcessMessages(int Value) {
  ConfigStorage->setIntervalRunProcessMessages(Value);
}

void TmavArcIBStorage::GetTableNames(std::vector<std::string>& List, bool WithSystem) {
  List.clear();
  // Its own read transaction leaves the shared one and its count alone.
  mav::db::Transaction tr(DM->IBDatabase);
  tr.Start(mav::db::trRead);
  mav::db::Query query(tr);
  // A relation with a view definition is left out. A null system flag counts as a user table, and
  // TRIM removes the padding of the system table's name column.
  query.Prepare(std::string("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS NULL") +
                (WithSystem ? "" : " AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0") + " ORDER BY RDB$RELATION_NAME");
  query.Execute();
  while (query.Fetch()) List.push_back(query.Fields(0).AsString());
  tr.Commit();
}

// ---------------------------------------------------------------------------------------------
// Books

TmavArcListAliases* TmavArcIBStorage::getListAliases() {
  // Calls Reload at each request and does not go through GetBook, so neither Modified nor
  // AutoReloadObjects plays a part for aliases.
  ListAliases->Reload();
  return ListAliases.get();
}

TmavArcAlias* TmavArcIBStorage::getAlias() { return AliasName.empty() ? nullptr : ListAliases->GetAliasOverName(AliasName); }

bool TmavArcIBStorage::Open(TmavArcAlias* Alias) {
  // A null alias changes nothing and only tells whether the storage is connected.
  if (Alias) {
    setAliasName(Alias->getName());
    setConnected(true);
  }
  return getConnected();
}

TmavArcConfigStorage* TmavArcIBStorage::getConfigStorage() {
  // This getter and the ones below follow one pattern: GetBook reloads the book if that is due,
  // then the typed pointer is returned. The book object stays the same for the storage's life, but
  // its items may be replaced by the reload.
  GetBook(bkConfigStorage);
  return ConfigStorage.get();
}

TmavArcListTypesArc* TmavArcIBStorage::getListTypeArc() {
  GetBook(bkTypeArc);
  return ListTypeArc.get();
}

TmavArcListCodeError* TmavArcIBStorage::getListCodeError() {
  GetBook(bkCodeError);
  return ListCodeError.get();
}

TmavArcListTasks* TmavArcIBStorage::getListTasks() {
  GetBook(bkTasks);
  return ListTasks.get();
}

TmavArcListPar* TmavArcIBStorage::getListPar() {
  GetBook(bkPar);
  return ListPar.get();
}

TmavArcListViewGroup* TmavArcIBStorage::getListViewGroup() {
  GetBook(bkViewGroup);
  return ListViewGroup.get();
}

TmavArcListTables* TmavArcIBStorage::getListTables() {
  GetBook(bkTables);
  return ListTables.get();
}

TmavArcListCategoryLogBookOG* TmavArcIBStorage::getListCategoryLogBookOG() {
  GetBook(bkCategoryLogBookOG);
  return ListCategoryLogBookOG.get();
}

TmavArcListPeriodicArc* TmavArcIBStorage::getListPeriodicArc() {
  // A reload here can free archives, so code that runs inside an archive's own call must use the
  // ListPeriodicArc member directly, as ForEachLoadedArc does. The same holds for the non-periodic
  // book below.
  GetBook(bkPeriodicArc);
  return ListPeriodicArc.get();
}

TmavArcListNoPeriodicArc* TmavArcIBStorage::getListNoPeriodicArc() {
  GetBook(bkNoPeriodicArc);
  return ListNoPeriodicArc.get();
}

TmavArcListEventStates* TmavArcIBStorage::getListEventStates() {
  GetBook(bkEventStates);
  return ListEventStates.get();
}

TmavArcListReadConfigStd* TmavArcIBStorage::getListReadConfigStd() {
  GetBook(bkReadConfigStd);
  return ListReadConfigStd.get();
}

TmavArcListReadConfigExt* TmavArcIBStorage::getListReadConfigExt() {
  GetBook(bkReadConfigExt);
  return ListReadConfigExt.get();
}

TmavArcListReadConfigExt2* TmavArcIBStorage::getListReadConfigExt2() {
  GetBook(bkReadConfigExt2);
  return ListReadConfigExt2.get();
}

TmavArcListReadConfigStg* TmavArcIBStorage::getListReadConfigStg() {
  GetBook(bkReadConfigStg);
  return ListReadConfigStg.get();
}

TmavArcListReadLastStd* TmavArcIBStorage::getListReadLastStd() {
  GetBook(bkReadLastStd);
  return ListReadLastStd.get();
}

TmavArcListReadLastExt* TmavArcIBStorage::getListReadLastExt() {
  GetBook(bkReadLastExt);
  return ListReadLastExt.get();
}

TmavArcListReadLastExt2* TmavArcIBStorage::getListReadLastExt2() {
  GetBook(bkReadLastExt2);
  return ListReadLastExt2.get();
}

TmavArcListReadLastStg* TmavArcIBStorage::getListReadLastStg() {
  GetBook(bkReadLastStg);
  return ListReadLastStg.get();
}

void TmavArcIBStorage::RegisterBook(TmavArcBookKind Kind, TmavArcListReloadBase* Book) { Books[Kind] = Book; }

TmavArcListReloadBase* TmavArcIBStorage::GetBook(TmavArcBookKind Kind) {
  TmavArcListReloadBase* book = Books[Kind];
  if (!book) return nullptr;
  // NeedsLoad forces a load for each kind of book. Otherwise Modified decides: alone for the
  // configuration, with IsReload for the table list, and with IsReload and AutoReloadObjects for
  // the rest. So with AutoReloadObjects off, a modified parameter book keeps its old items, while
  // a modified configuration is still read again.
  bool reload = book->NeedsLoad;
  if (Kind == bkConfigStorage) reload = reload || book->Modified;
  else if (Kind == bkTables) reload = reload || (book->Modified && book->IsReload);
  else reload = reload || (book->Modified && book->IsReload && AutoReloadObjects);
  if (!reload) return book;
  book->Reload();
  // Selections refer to parameters: view groups follow a reload of the parameter book.
  if (Kind == bkPar && Books[bkViewGroup] && Books[bkViewGroup]->IsReload) {
    Books[bkViewGroup]->DoModified();
    if (ClientsViewRead) ClientsViewRead->DoModifiedGroups();
  }
  return book;
}

TmavArcClientsViewRead* TmavArcIBStorage::getClientsViewRead() {
  if (!ClientsViewRead) ClientsViewRead = std::make_unique<TmavArcClientsViewRead>();
  return ClientsViewRead.get();
}

void TmavArcIBStorage::setClientsViewRead(std::unique_ptr<TmavArcClientsViewRead> clients) {
  ClientsViewRead = std::move(clients);
}

bool TmavArcIBStorage::setAutoReloadObjects(bool Value) {
  // The old value is returned so that a caller can switch reloading off for a while and then put
  // it back.
  const bool previous = AutoReloadObjects;
  AutoReloadObjects = Value;
  return previous;
}

void TmavArcIBStorage::RegisterEvents() {
  // Gathering the names can load the archive types from the database, and the flag turns away a
  // registration that arrives during that work. It is reset on the exception path too, or no later
  // registration would take place.
  if (IsRegisteringEvents || IsMultiThread) return;
  IsRegisteringEvents = true;
  try {
    // The set is replaced as a whole: the old registration goes first, then the book names and the
    // archive types' own names are registered together. The connection is tested last, because
    // loading those types can find it lost.
    UnRegisterEvents();
    std::vector<std::string> names(std::begin(mavArcBookEventNames), std::end(mavArcBookEventNames));
    if (ArchiveTypeEventNames)
      for (auto& name : ArchiveTypeEventNames()) names.push_back(std::move(name));
    if (getConnected()) DM->IBEventAlerter.Register(names);
  } catch (...) {
    IsRegisteringEvents = false;
    throw;
  }
  IsRegisteringEvents = false;
}

void TmavArcIBStorage::UnRegisterEvents() {
  if (DM->IBEventAlerter.Registered()) DM->IBEventAlerter.Unregister();
}

void TmavArcIBStorage::DoEventAlert(const std::string& EventName) {
  // A name of the table above gives the book kind; another name is treated as an archive event.
  // Books are marked here and, apart from a watched configuration, read at their next getter call,
  // so a burst of events does not cause a reload for each one.
  int kind = -1;
  for (int k = 0; k < bkCount; ++k)
    if (EventName == mavArcBookEventNames[k]) kind = k;
  if (kind == bkTables) {
    DoModifiedListTables();
  } else if (kind >= 0) {
    if (Books[kind]) Books[kind]->DoModified();
    // A listener of the configuration items sees them reloaded.
    if (kind == bkConfigStorage && ConfigStorage && ConfigStorage->OnChange) {
      // A copy is called, so the function stays alive even if the reload or the listener itself
      // replaces OnChange.
      auto onChange = ConfigStorage->OnChange;
      getConfigStorage();
      onChange();
    }
  } else if (AutoReloadObjects) {
    // Only the first archive of type taLogBookOG is told. A change refreshes its data; a deletion
    // also renews the table lists first, as the archive's reload depends on which tables there
    // are.
    TmavArcListNoPeriodicArc* list = getListNoPeriodicArc();
    for (int i = 0; i < list->getCount(); ++i) {
      TmavArcNoPeriodicArc* arc = list->Get(i);
      if (arc->getEnumTypeArc() != taLogBookOG) continue;
      if (EventName == "mavMODIFIED_OG") {
        arc->DoModifiedData();
      } else if (EventName == "mavDELETE_OG") {
        DoModifiedListTables();
        arc->DoReloadData();
      }
      break;
    }
  }
  if (AutoReloadObjects && (kind == bkCategoryLogBookOG || kind == bkNoPeriodicArc)) getClientsViewRead()->DoRefresh();
}

void TmavArcIBStorage::ForEachLoadedArc(const std::function<void(TmavArcBase*)>& Action) {
  // Uses the members and not the getters, so no reload can free an archive in the middle of the
  // loop. Action must not add or remove archives.
  for (int i = 0; i < ListPeriodicArc->getCount(); ++i) Action(ListPeriodicArc->Get(i));
  for (int i = 0; i < ListNoPeriodicArc->getCount(); ++i) Action(ListNoPeriodicArc->Get(i));
}

void TmavArcIBStorage::DoModifiedListTables() {
  if (Books[bkTables]) Books[bkTables]->DoModified();
  // The archives as they are: a reload here would free the archive that is writing (an archive
  // that makes a table tells this), and a reloaded book's archives read their tables anew anyway.
  ForEachLoadedArc([](TmavArcBase* arc) { arc->DoModifiedListTables(); });
}

// ---------------------------------------------------------------------------------------------
// Connection watch

void TmavArcIBStorage::setTestConnectInterval(int Value) {
  if (Value == TestConnectInterval) return;
  // In milliseconds, as the timer takes it; 0 switches the watch off, including the reopening of a
  // storage that is already lost.
  TestConnectInterval = Value;
  UpdateTestConnectTimer();
}

void TmavArcIBStorage::UpdateTestConnectTimer() {
  // Only the storage's own thread can start or stop its timer (another one stops its writing when
  // the flat library ends an idle host on a signal).
  if (DM->tTestConnect.thread() != QThread::currentThread()) return;
  // A lost storage keeps its watch, so that a later tick reopens it.
  const bool wanted = TestConnectInterval != 0 && !Destroying &&
                      (getConnected() || (IsLostConnect && !WatchStopped));
  if (wanted) {
    DM->tTestConnect.setInterval(TestConnectInterval);
    if (!DM->tTestConnect.isActive()) DM->tTestConnect.start();
  } else {
    DM->tTestConnect.stop();
  }
}

void TmavArcIBStorage::LostConnect() {
  // The first loss keeps its time and reason: failed reopenings while the storage is lost pass
  // here without changing them, so the later log line tells when the trouble began.
  if (!IsLostConnect || LostAt == 0) {
    LostAt = mav::Now();
    LostReason = LastErrorMessage;
  }
  IsLostConnect = true;
  try {
    UnRegisterEvents();
  } catch (...) {
    // The connection is gone already, and its events with it.
  }
}

std::string TmavArcIBStorage::TestHostOfDatabaseName(const std::string& Name) {
  const TmavArcServerName server = mavArcSplitServerName(Name);
  if (!server.Server.empty() && Lower(server.Host) != "localhost") return server.Server;
  return server.Port.empty() ? "127.0.0.1" : "127.0.0.1/" + server.Port;
}

void TmavArcIBStorage::tTestConnectTimer() {
  // One tick does one thing: a detached storage is reopened, an attached one is tested. The TCP
  // test runs before Ping because it is bounded in time. Only Unreached counts as a loss there; a
  // name without an answer leaves the decision to Ping. Errors are kept from throwing for the
  // length of the tick.
  const bool throwError = IsThrowError;
  IsThrowError = false;
  try {
    if (!DM->IBDatabase.IsAttached()) {
      // No wait for a name's answer: one not answered yet is tried again at the next tick.
      WatchReopening = true;
      setConnected(true);
      WatchReopening = false;
    } else if (const std::string host = TestHostOfDatabaseName(DM->IBDatabase.Name());
               TestReach(host, 0) == TmavArcReach::Unreached || !DM->IBDatabase.Ping()) {
      // Why, for whoever tells the user: the next tick's reopening puts the server's own words here.
      LastErrorMessage = mav::db::NoConnectionText(DM->IBDatabase.Name()) + ": сервер " + host + " не отвечает";
      LostConnect();
      // Detaches without setting WatchStopped, as Close would. With IsLostConnect set by the line
      // above, the timer therefore keeps running and the next tick takes the reopening branch.
      setConnected(false);
    }
  } catch (...) {
    // A tick never raises: failures are in LastErrorMessage.
  }
  // Repeated here for the case that the reopening threw; left set, it would make later openings by
  // the program skip their wait for the name service.
  WatchReopening = false;
  IsThrowError = throwError;
  UpdateTestConnectTimer();
}

void TmavArcIBStorage::RestoreConnect() {
  FullCommit(false);
  // Cleared before RegisterEvents, which registers nothing while getConnected is false.
  IsLostConnect = false;
  RegisterEvents();
  // The archives already loaded are told first, through the members. The getters further down may
  // reload the books just marked as modified, and the data refresh then goes to the archives that
  // exist after that reload.
  ListPeriodicArc->RestoreConnect();
  ListNoPeriodicArc->RestoreConnect();
  if (AutoReloadObjects) {
    for (TmavArcListReloadBase* book : Books)
      if (book) book->DoModified();
    ListAliases->DoModified();
  }
  TmavArcListPeriodicArc* periodic = getListPeriodicArc();
  for (int i = 0; i < periodic->getCount(); ++i) periodic->Get(i)->DoModifiedData();
  TmavArcListNoPeriodicArc* noPeriodic = getListNoPeriodicArc();
  for (int i = 0; i < noPeriodic->getCount(); ++i) noPeriodic->Get(i)->DoModifiedData();
  getClientsViewRead()->DoReloadData(0);
  UpdateTestConnectTimer();
}

}  // namespace mavArc
