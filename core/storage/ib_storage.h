#pragma once
// The storage object: the one road to an archive storage (a Firebird database). It owns the
// connection, the shared nested transaction, the query pool, the books and the archive lists.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/timer_alarm.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/category_log_book.h"
#include "catalogue/code_error_book.h"
#include "catalogue/read_config_stg.h"
#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "catalogue/table_book.h"
#include "catalogue/task_book.h"
#include "catalogue/type_arc_book.h"
#include "db/events.h"
#include "db/query.h"
#include "platform/datetime.h"
#include "platform/log.h"
#include "storage/arc_list_int.h"
#include "storage/config_storage.h"
#include "storage/extern_dicts.h"
#include "storage/manager_link.h"
#include "storage/mem_cache_reader.h"
#include "storage/users_dic_reader.h"
#include "storage/view_read.h"
#include "storage/write_marks.h"

namespace mavArc {

class TfrmMainDM;
class TmavArcAlias;
class TmavArcListAliases;
class TmavArcListEventStates;
class TmavArcListPar;
class TmavArcListViewGroup;
class mavArcSyncWriteSwapData;
class TmavArcPar;
class TmavArcNoPeriodicDataRow;
class TmavArcListParTemplate;
class TmavArcListArcTemplate;
class TmavArcViewGroupRead;
namespace Dicts {
class TXMLGDB_Dictionaries;
}

//! What the reachability test of a host found: the server's port answered, did not answer, or the
//! host's name has no answer yet (nothing was tried).
enum class TmavArcReach { Reached, Unreached, NotAnswered };

//! How long an opening waits for the answer to its server's name (the reachability test's 2 s
//! come after it).
inline constexpr int mavArcOpenLookupWaitMs = 5000;

//! Transaction kinds of the shared transaction: 1 read, 2 write without waiting, 4 write waiting.
enum TmavArcEnumTRParams : int { trpRead = 1, trpWriteNoWait = 2, trpWriteWait = 4 };

//! The storage's books, in the order their events are registered.
enum TmavArcBookKind : int {
  bkTables,
  bkTasks,
  bkPar,
  bkViewGroup,
  bkPeriodicArc,
  bkNoPeriodicArc,
  bkTypeArc,
  bkCodeError,
  bkEventStates,
  bkReadConfigStd,
  bkReadConfigStg,
  bkReadConfigExt,
  bkReadConfigExt2,
  bkReadLastStd,
  bkReadLastStg,
  bkReadLastExt,
  bkReadLastExt2,
  bkConfigStorage,
  bkCategoryLogBookOG,
  bkCount
};

//! The database event of each book.
extern const char* const mavArcBookEventNames[bkCount];

//! What an archive freed while its storage writes (its book cleared at a disconnection, or
//! reloaded) had not written yet. The archive of the same kind and identifier that starts writing
//! later takes it over; a stop of the storage's writing reports and frees what is left.
struct TmavArcCarriedWrite {
  virtual ~TmavArcCarriedWrite() = default;
  //! Records and unsaved blob buffers held.
  virtual int Count() const = 0;
};

struct TmavArcMadeDatabase;

//! Where a creation on this computer stands, for the test seam below.
enum class mavCreateStep {
  //! The storage's folder is held; the server has not made the database yet.
  FolderHeld,
  //! The server made the database; nobody has looked where yet.
  DatabaseMade,
};
//! Test seam: called at each step of a creation with the storage's folder as given; none while
//! empty.
void mavSetCreateStepHook(std::function<void(mavCreateStep, const std::string&)> Hook);

class TmavArcIBStorage {
public:
  TmavArcIBStorage();
  virtual ~TmavArcIBStorage();
  TmavArcIBStorage(const TmavArcIBStorage&) = delete;
  TmavArcIBStorage& operator=(const TmavArcIBStorage&) = delete;

  //! The class name written as the source of log rows.
  virtual std::string className() const { return "TmavArcIBStorage"; }

  // Components of the data module.
  TfrmMainDM* getDM() const { return DM.get(); }
  mav::db::Database* GetIBDatabase() const;
  mav::db::Transaction* GetIBTransaction() const;
  mav::db::EventAlerter* GetIBEventAlerter() const;

  // Opening and closing.
  //! Opens host:Dir/FileName; false when it reported an error.
  bool Open(const std::string& Host, const std::string& Dir, const std::string& User, const std::string& Password,
            const std::string& FileName);
  //! Opens by the alias or path already set; returns getConnected.
  bool Open();
  //! Sets the alias name and opens; returns getConnected.
  bool Open(const std::string& AliasName);
  //! Opens by an alias (nothing for null); returns getConnected.
  bool Open(TmavArcAlias* Alias);
  //! Closes the storage (and stops the connection watch).
  void Close();
  void setConnected(bool Value);
  //! Connected and no lost connection recorded.
  bool getConnected() const;
  const std::string& getAliasName() const { return AliasName; }
  void setAliasName(const std::string& Value);
  const std::string& getDatabaseNamePath() const { return DatabaseNamePath; }
  void setDatabaseNamePath(const std::string& Value);
  const std::string& getComputerName() const { return ComputerName; }
  void setComputerName(const std::string& Value);
  bool getIsConnectToMainStorage() const { return IsConnectToMainStorage; }
  void setIsConnectToMainStorage(bool Value);
  //! True unless the database name begins with "localhost:".
  bool IsRemoteConnect() const;
  //! Client at least 6.3; on-disk structure fitting the server. Raises on the first failure.
  void CheckVersionServerAndClient(mav::db::Database* Database = nullptr);
  //! Whether the host answers on the server port within 2 seconds (names resolve; "host/port").
  static bool checkConnection(const std::string& Host);
  //! The reachability test of a host ("host", "host/port", "[IPv6]"): its name resolved away from
  //! this thread (mavArcHostAddresses), waited for LookupWaitMs at most, then each address tried
  //! within 2 seconds. Through takes the server reached as a database name writes it, by address
  //! ("10.0.0.5/3051").
  static TmavArcReach TestReach(const std::string& Host, int LookupWaitMs, std::string* Through = nullptr);
  //! 2 when the table-creating procedure knows client identifiers, else 1.
  int getMinorVersion();
  void DoFirstRead();
  void DoConnect();
  void DoDisconnect();

  // The shared transaction, the query pool and errors.
  void StartTransaction(int Kind, bool NoJournal = false);
  //! Ends one level; true unless the commit itself failed.
  bool Commit(bool NoJournal = false);
  void Rollback(bool NoJournal = false);
  void FullCommit(bool NoJournal = false);
  //! StartTransaction for callers that report their own failures: raises, never reports.
  void StartTransactionNoReport(int Kind, bool NoJournal = false);
  //! Commit for callers that report their own failures: a failed commit raises unreported and
  //! leaves the transaction for the caller's Rollback.
  void CommitNoReport(bool NoJournal = false);
  bool getInTransaction() const;
  //! A pooled query bound to the transaction (the storage's own when null); the pool owns it.
  mav::db::Query* getQuery(mav::db::Transaction* Transaction = nullptr);
  //! A new query bound to the transaction (the storage's own when null), owned by the caller.
  std::unique_ptr<mav::db::Query> GetNewQuery(mav::db::Transaction* Transaction = nullptr);
  //! Keeps the text, logs it, rolls back and raises as the flags say.
  void SetError(const std::string& Text);
  //! Keeps the text as the last error and logs it; neither rolls back nor raises.
  void RecordError(const std::string& Text);
  //! RecordError for a loss of written data: in the process's log too when the storage's own cannot
  //! take it (the server away at the stop).
  void RecordLoss(const std::string& Text);
  //! Keeps the text, logs it and shows it to the user.
  void SetMessage(const std::string& Text);
  //! Whether the open database keeps write marks; the table is made at an opening's first ask
  //! when missing (a failure is logged once and the opening writes without marks).
  bool KeepsWriteMarks();
  //! Whether a write transaction whose commit answer was lost committed: asked over a new
  //! attachment (the storage's own is gone), tried for up to waitMs.
  TmavArcWriteOutcome LostCommitOutcome(const std::string& Key, int64_t Mark, int waitMs);
  //! Writes an entry to the storage's log (a row of its table); false when closed or failed (never reports).
  bool AddLogMessage(const std::string& Source, const std::string& Text, bool IsError);
  //! The storage's log: its table "mavLogMessages" (error entries marked IsError) and the sinks a program adds.
  mav::log::Logger& getLog() { return Log; }
  //! The text of a result code of an archive write.
  std::string GetStringErrorOverHResultCode(int32_t Code) const;
  void setCountRecordBufferOverflow(int Value);
  void setIntervalRunProcessMessages(int Value);
  //! Names of the database's tables (views never; system tables when asked).
  void GetTableNames(std::vector<std::string>& List, bool WithSystem);
  //! Runs a script file (a bare name from the program root) in the shared transaction; a failing
  //! statement goes to SetError with its number and text, and the result is false.
  bool RunSQLScript(const std::string& FileName);

  // Writing start and stop.
  //! Starts writing under a writer GUID (counted; only the first start acts).
  bool StartWriteData(const std::string& Guid, bool IsAsync, bool RegisterWithManager);
  //! Stops writing (counted; only the last stop acts; nothing at count 0).
  bool StopWriteData(const std::string& Guid);
  //! Registers the writer with the storage manager (or starts it for synchronisation).
  void StartManager(const std::string& SyncDir);
  //! The ping alarm's handler.
  void PingStartWrite(mav::TDateTime FireTime);
  //! Fills the write-task list of a writer GUID.
  void mavArcCreateWriteListTasks(const std::string& Guid);
  TmavArcListInt* getListWriteTasks() const { return ListWriteTasks.get(); }
  //! Why the storage is not connected, for the line under a message that says so: the database
  //! server's own words with the database's host and path as the last opening or the connection
  //! watch met them; "" when nothing is known (a storage closed on purpose).
  std::string getConnectionFailureReason() const;
  //! The held manager object or null.
  ImavArcManager* getManager() const { return Manager.get(); }
  //! Lets go of the manager object without calling or freeing it, for a process that is ending:
  //! the link's own objects may be gone by then. The manager keeps the writer registered until it
  //! ends, as it does for any writer that ends without stopping.
  void LeaveManager();
  //! Directory part of the database name, host prefix kept, no trailing separator.
  std::string getPathToStorage() const;
  //! Stores the recorder mode in the storage and every archive.
  void setRecorderMode(bool Value);
  //! The period of a period text, from the periodic and then the non-periodic archives.
  bool GetPeriodOverStrPeriod(const std::string& Text, TmavArcEnumTypePeriod& Type, int& Count);
  //! Server part of a database name, port kept ("" for none; mavArcSplitServerName reads it).
  static std::string HostOfDatabaseName(const std::string& Name);
  //! Splits a storage path that names its server as a database name does (mavArcSplitServerName);
  //! false for a path of this computer.
  static bool SplitServerOfPath(const std::string& Path, std::string& Host, std::string& Folder);

  // Upkeep.
  //! Drops the data tables older than each archive's storage period (today and PeriodStorage days
  //! before it stay; 0 or less keeps all), then ClearParBook. False, rolled back, on a failure.
  bool ClearDataStorage();
  //! Removes the parameters marked deleted that no data table but the logbook's still uses.
  bool ClearParBook();
  //! Starts a sweep of the database on a thread of its own (one per database in the program, however
  //! its storages name it; a request while it runs starts nothing and answers true); false when it could not
  //! start. The outcome goes into the storage's log.
  bool SweepDataStorage();
  //! Runs on a sweep's own thread before it sweeps (tests hold a sweep there).
  static std::function<void()> OnSweepStarting;
  //! Whether a user change reaches the server of this computer: Local, or Computer (a host, with
  //! "/port" or not) naming this computer in any way, on whatever port.
  static bool IsThisComputerServer(bool Local, const std::string& Computer);
  //! Adds a database user on the server of this computer (Local) or of Computer, through the
  //! security service as the administrator; errors go to SetError.
  bool AddNewUser(const std::string& AdminUser, const std::string& AdminPassword, bool Local,
                  const std::string& Computer, const std::string& User, const std::string& Password);
  //! Sets the password of an existing user, as AddNewUser.
  bool MofifyUser(const std::string& AdminUser, const std::string& AdminPassword, bool Local,
                  const std::string& Computer, const std::string& User, const std::string& Password);

  // Export into another open storage.
  //! Makes the tasks of this storage (by name) and the parameters of the list (with their decoding
  //! groups, by name) exist in Dest; parameters marked deleted only WithDeleted.
  void ExportCheckCreateListPar(TmavArcIBStorage* Dest, TmavArcListParTemplate* Pars, bool WithDeleted);
  //! The archive of Dest that corresponds to an archive of this storage (created or updated).
  TmavArcBase* ExportCheckCreateArc(TmavArcIBStorage* Dest, TmavArcBase* Arc);
  //! Copies the records of the archive's kind between the times for the selection into DestArc;
  //! the number of records Dest refused (FirstCode receives the first refusal's code).
  int ExportDataArc(TmavArcIBStorage* Dest, TmavArcBase* DestArc, TmavArcBase* SrcArc,
                    TmavArcViewGroupRead* Selection, mav::TDateTime Begin, mav::TDateTime End,
                    int32_t* FirstCode = nullptr);
  //! Copies the archives for the parameters and the times; refused records are kept as the last
  //! error and logged ("N records not written, first code 0x…"), not raised.
  void ExportData(TmavArcIBStorage* Dest, mav::TDateTime Begin, mav::TDateTime End, TmavArcListArcTemplate* Arcs,
                  TmavArcListParTemplate* Pars, bool AllParams);

  // Creation and removal.
  //! Creates a storage database and its schema (from script lines, or from the creation script
  //! the server's version asks for), switches automatic sweeping off and writes the first
  //! configuration items; a failed creation drops the half-made database.
  bool CreateNewStorage(bool Remote, const std::string& Computer, const std::string& Directory,
                        const std::string& Name, const std::vector<std::string>* Script, const std::string& FileName);
  //! Appends to Lines a script that rebuilds the open storage's schema and reference data (no
  //! archive data tables, last-read marks or log), headed by the storage's name and the time.
  bool CreateSQLScriptPrototype(std::vector<std::string>& Lines);
  //! Creates "mavArcStorage.gdb" and, with a name given, an alias for it.
  bool CreateNewStorageAndAlias(bool Remote, const std::string& Computer, const std::string& Directory,
                                const std::string& Name, const std::string& Alias,
                                const std::vector<std::string>* Script);
  //! The folder the last creation that succeeded put its database in: on this computer as the
  //! database server was given it (absolute, with no "." or ".." and no link on it), else as given.
  std::string CreatedDirectory;
  //! Drops the open storage's database and, for a local alias, its empty directory.
  bool DropStorage();
  //! The creation script for a server version.
  static std::string CreationScriptName(int ServerMajor, int ServerMinor);
  // Reserve files: on this computer the file functions under the configuration item
  // RsrvPathStorage, on a storage of another computer its procedures.
  //! Fills List with the reserve files (".gdb", ".zip") of Path that match Mask (one pattern per
  //! line, the last line's first); false when an error was reported. Year is passed on, not used.
  bool GetListFiles(const std::string& Path, unsigned Year, const std::string& Mask, std::vector<std::string>& List);
  //! Packs Path/Name into a zip file of the same base name beside it and deletes it.
  bool PackFile(const std::string& Path, const std::string& Name);
  //! Unpacks the zip file Path/Name into Path and deletes it.
  bool UnpackFile(const std::string& Path, const std::string& Name);
  //! Creates the directory with all missing levels; an existing directory counts as success.
  bool CreateDirectoryA(const std::string& Path);

  // Reserve copies (storage_reserve.cpp).
  //! Copies every changed day of every archive marked for reserve into its reserve database and
  //! then packs the old ones; IsEmpty becomes false when a day was copied. False when closed or
  //! when an error was reported without raising.
  bool ReserveDataStorage(bool ByTables, mav::TDateTime From, mav::TDateTime To, bool ClearOldMarks, bool& IsEmpty);
  //! Path (RsrvPathStorage when empty) joined with the directory word of the period.
  std::string GetRsrvPath(TmavArcEnumTypePeriodRsrv Type, const std::string& Path);
  //! The reserve database's name of a date ("yy-mm-dd", "yy-mm", "yy") and the extension.
  static std::string GetRsrvGDBName(TmavArcEnumTypePeriodRsrv Type, mav::TDateTime Date, const std::string& Extension);
  //! This storage for an empty computer or "localhost"; else a new storage on a mediator database
  //! of its own on that computer (the caller drops and frees it), or null.
  TmavArcIBStorage* GetStorageMediator(const std::string& Computer);
  //! Removes every reserve mark, so that the next reserve copy copies every day again.
  void ClearToDatabaseListRsrvModified();
  //! The date before which reserve databases of the period no longer change; 0 when none looks back.
  mav::TDateTime GetDateMissingArcRsrv(TmavArcEnumTypePeriodRsrv Type);
  //! Today less the archive's NumberMissingDay; 0 without the archive or with 0 days.
  mav::TDateTime GetDateTimeMissingDay(TmavArcEnumTypeArc TypeArc, TmavArcEnumTypePeriod TypePeriod, int Period);
  //! Whether one of the archives of the kinds has a data table of the date.
  bool IsHasStorageDataOverDate(mav::TDateTime Date, const std::set<TmavArcEnumTypeArc>& Types,
                                TmavArcEnumTypePeriod TypePeriod, int Period);
  //! The reserve day to open; a change closes a storage opened on reserve copies.
  void setRsrvBeginDate(mav::TDateTime Value);
  void setRsrvEndDate(mav::TDateTime Value);
  void setRsrvTypePeriod(TmavArcEnumTypePeriodRsrv Value);
  //! Called in a reserve copy after a day's mark is written and before its data is read.
  std::function<void(TmavArcBase* Arc, mav::TDateTime Day)> OnReserveDayMarked;

  // The synchronisation journal.
  //! Whether the storage keeps a journal writer; books and archives journal their changes then.
  bool syncIsBuild() const { return SwapData != nullptr; }
  //! The journal writer, or null.
  mavArcSyncWriteSwapData* swapData() const { return SwapData.get(); }
  //! Takes a journal writer (null frees the one held, which closes its current file).
  void setSwapData(std::unique_ptr<mavArcSyncWriteSwapData> Value);
  //! Notes that a book changed its items inside the shared transaction: a rollback makes it load again.
  void DoBookWritten(TmavArcBookKind Kind);

  // Books.
  //! The aliases, read again from the registry at every call (in place).
  TmavArcListAliases* getListAliases();
  //! The alias of AliasName as the book holds it now, or null.
  TmavArcAlias* getAlias();
  TmavArcConfigStorage* getConfigStorage();
  TmavArcListTypesArc* getListTypeArc();
  //! The error codes, from the task-module file of the task directory or from the storage.
  TmavArcListCodeError* getListCodeError();
  TmavArcListTasks* getListTasks();
  TmavArcListPar* getListPar();
  TmavArcListViewGroup* getListViewGroup();
  TmavArcListTables* getListTables();
  TmavArcListCategoryLogBookOG* getListCategoryLogBookOG();
  TmavArcListPeriodicArc* getListPeriodicArc();
  TmavArcListNoPeriodicArc* getListNoPeriodicArc();
  TmavArcListEventStates* getListEventStates();
  TmavArcListReadConfigStd* getListReadConfigStd();
  TmavArcListReadConfigExt* getListReadConfigExt();
  TmavArcListReadConfigExt2* getListReadConfigExt2();
  TmavArcListReadConfigStg* getListReadConfigStg();
  TmavArcListReadLastStd* getListReadLastStd();
  TmavArcListReadLastExt* getListReadLastExt();
  TmavArcListReadLastExt2* getListReadLastExt2();
  TmavArcListReadLastStg* getListReadLastStg();
  //! The view-read clients, created at the first call.
  TmavArcClientsViewRead* getClientsViewRead();
  void setClientsViewRead(std::unique_ptr<TmavArcClientsViewRead> clients);
  //! The memory-cache reader of the view reads.
  HulcMemCacheReader& cacheReader() { return CacheReader; }
  //! Registers the books' database events (none while multi-threaded or already registering).
  void RegisterEvents();
  void UnRegisterEvents();
  //! Marks the book an event names modified (the data tables also in every archive).
  void DoEventAlert(const std::string& EventName);
  //! Marks the data tables book and the table lists of every archive modified.
  void DoModifiedListTables();
  //! Stores whether books reload on their next use after an event; returns the previous value.
  bool setAutoReloadObjects(bool Value);
  //! The book of a kind (null while it does not exist), reloaded first when its rule says so.
  TmavArcListReloadBase* GetBook(TmavArcBookKind Kind);
  //! Makes a book part of the storage's event dispatch and reload rules (not owned).
  void RegisterBook(TmavArcBookKind Kind, TmavArcListReloadBase* Book);
  //! "mavMODIFIED_"/"mavDELETE_" names of the archive types' tables, registered after the books.
  std::function<std::vector<std::string>()> ArchiveTypeEventNames;

  // External dictionaries of the storage's directory.
  //! Reloads the dictionaries when a file changed, or when forced for another directory, or when
  //! the last load stopped at a file that could not be read.
  void checkForXmlModifications(const std::string& Dir, bool Force);
  //! Checks the remembered directory without force.
  void checkForXmlModifications();
  //! Loads the files of Dir (What: bit 0 the dictionaries, bit 1 the clients). A file that cannot
  //! be read stops the load and goes to the storage's log; it is tried again at the next check.
  void LoadExternDictsFiles(const std::string& Dir, bool& UsersThreadStarted, int What);
  //! Takes the contents of one document into the maps (nothing for null).
  void parseExternDict(Dicts::TXMLGDB_Dictionaries* Root);
  //! 0 unless the main dictionary is loaded; then the mode + 1.
  int ExternDictsIsLoaded() const;
  //! The dictionary number after "e:" (events) or "a:" (periodic analog) in the code, or -1.
  int extractBaseParamNumFromPar(const TmavArcPar* Par, TmavArcEnumTypeArc TypeArc) const;
  //! The text (What 0) or colour (What 1) of an event row's state.
  std::string GetEventState_FromExternDictionary(const TmavArcPar* Par, const TmavArcNoPeriodicDataRow* Row,
                                                 int What) const;
  //! The colour of an event row from the colour dictionaries, by pattern.
  std::string GetEventColor(const TmavArcPar* Par, const TmavArcNoPeriodicDataRow* Row) const;
  std::string GetEventPrefix_FromExternDictionary(unsigned long ParamNum, unsigned short SourceValue) const;
  std::string GetEventAlarmClass_FromExternDictionary(const TmavArcPar* Par) const;
  std::string GetAnalogUnits_FromExternDictionary(const TmavArcPar* Par) const;
  bool isEventStateIsBitValue(const TmavArcPar* Par) const;
  bool HideUndefValue(const TmavArcPar* Par) const;
  //! Whether the event belongs to a process-control object (a diagnostic state does not).
  bool isAsutpEvent(const TmavArcPar* Par, unsigned short Value) const;
  bool isAsutpEvent(int IdPar, unsigned short Value);
  //! The configured parameter of an event parameter, or null.
  const stParamData* getASUTP_Event(const TmavArcPar* Par) const;
  std::string GetEventSubstation_ASUTP(const TmavArcPar* Par) const;
  std::string GetEventConnection_ASUTP(const TmavArcPar* Par) const;
  std::string GetEventSubGroup_ASUTP(const TmavArcPar* Par) const;
  std::string GetEventLongName_ASUTP(const TmavArcPar* Par) const;
  //! The client's name (bit 15 cleared; 1 is the administrator); the number without dictionaries.
  std::string GetClientNameByClientID(unsigned int ClientId) const;
  //! Starts the users-dictionary reader when the dictionaries are loaded or Force is set (Force
  //! cancels a running one) and waits up to 150 ms for it; true when it has ended.
  bool runUserDicThread(bool Force);
  //! The users map the readers fill.
  const TmavArcUsersMap& usersMap() const { return *UsersMap; }
  //! What the dictionaries hold now.
  const TmavArcExternDicts& externDicts() const { return ExternDicts; }

  // Connection watch.
  //! Period of the connection test in milliseconds (0 switches it off).
  void setTestConnectInterval(int Value);
  //! Records a lost connection: marked lost, events unregistered.
  void LostConnect();
  //! Brings a storage whose connection came back into working order.
  void RestoreConnect();
  //! One tick of the connection test.
  void tTestConnectTimer();
  //! Starts or stops the test timer as the state asks.
  void UpdateTestConnectTimer();
  //! The host the connection test checks, from a database name ("localhost" or none: 127.0.0.1).
  static std::string TestHostOfDatabaseName(const std::string& Name);

  // State (initial values as a new storage has them).
  std::string LastErrorMessage;
  std::string LastMessage;
  bool AutoReloadObjects = true;
  bool IsCheckVersion = true;
  bool IsThrowError = true;
  bool IsRollbackOnError = true;
  int32_t TransactionCount = 0;
  uint32_t WriteDataCount = 0;
  bool IsAsyncWriteData = false;
  //! Unwritten data of freed archives, by a key of archive kind and identifier.
  std::map<std::string, std::unique_ptr<TmavArcCarriedWrite>> CarriedWrites;
  //! Runs an action on every archive the books hold now, without reloading them (the getters
  //! would, freeing archives that may be at work).
  void ForEachLoadedArc(const std::function<void(TmavArcBase*)>& Action);
  //! Frees the carried data, when there are any, reporting the message followed by their count
  //! (in the process's log too when the storage's own cannot take it).
  void DropCarriedWrites(const std::string& Message);
  //! The database whose archives the carried data belong to (the last one opened).
  std::string CarriedDatabase;
  //! The carried data of a key, made (empty) when there is none of that kind.
  template <class T>
  T& CarriedWriteOf(const std::string& Key) {
    std::unique_ptr<TmavArcCarriedWrite>& slot = CarriedWrites[Key];
    if (auto* held = dynamic_cast<T*>(slot.get())) return *held;
    auto made = std::make_unique<T>();
    T& result = *made;
    slot = std::move(made);
    return result;
  }
  mav::TmavTimerAlarmHandle PingAlarmId;
  std::string GuidProgram;
  bool IsRegisteringEvents = false;
  int32_t CountRecordBufferOverflow = 1000000;
  int32_t WriteTimeLimit = 500;
  mav::TDateTime RsrvBeginDate = 0;
  mav::TDateTime RsrvEndDate = 0;
  TmavArcEnumTypePeriodRsrv RsrvTypePeriod = tprDay;
  bool IsLogMessages = true;
  bool IsLostConnect = false;
  bool IsMultiThread = false;
  //! The process is ending on a termination signal: a stop writes what the storage takes now,
  //! without the pause and the reopening of a synchronous commit that did not save everything.
  bool IsEnding = false;
  bool RecorderMode = false;
  bool IsReadBufferData = true;
  int32_t TestConnectInterval = 10000;
  int16_t MinorVersion = 0;

  std::function<void(TmavArcIBStorage*)> OnAfterConnect;
  std::function<void(TmavArcIBStorage*, bool& Allow)> OnBeforeConnect;
  std::function<void(TmavArcIBStorage*)> OnAfterDisconnect;
  std::function<void(TmavArcIBStorage*, bool& Allow)> OnBeforeDisconnect;
  std::function<void(TmavArcIBStorage*, const std::string& Message, bool& Handled)> OnErrorConnect;
  std::function<void(TmavArcIBStorage*)> OnLostConnect;
  std::function<void(TmavArcIBStorage*)> OnAfterRestoreConnect;

private:
  // Starts the shared transaction, raising on failure.
  void StartTransactionRaw(int Kind, bool NoJournal);
  // Ends one level of the shared transaction, raising on failure.
  void CommitRaw(bool NoJournal);
  // The running transaction ended: forget or reload the books written in it.
  void EndWrittenBooks(bool RolledBack);
  void ReportConnectError(const std::string& Text);
  // Points Host, Dir and FileName at the reserve copy of RsrvBeginDate (unpacked when only its zip
  // file is there); raises when there is none.
  void ResolveReserveCopy(const std::string& AliasHost, const std::string& AliasDir, bool ByAlias, std::string& Host,
                          std::string& Dir, std::string& FileName);
  // Through: the database name the connection is made by (the server's address), "" for Name.
  bool OpenDatabase(const std::string& Name, const std::string& User, const std::string& Password,
                    const std::string& FileName, bool Remote, const std::string& Dir, const std::string& Through = "");
  // Has the archives of the database just opened take over the data carried for them.
  void TakeOverCarriedWrites();
  // The login of the last opening (a lost commit is looked up with it) and the attachment whose
  // write marks were asked for.
  std::string OpenedName;
  std::string OpenedThrough;
  std::string OpenedUser;
  std::string OpenedPassword;
  // The connection watch is reopening the storage: it waits for no name's answer.
  bool WatchReopening = false;
  // When the connection was lost and why, for the log of the reopening.
  double LostAt = 0;
  std::string LostReason;
  uint64_t WriteMarksGeneration = 0;
  bool WriteMarksKept = false;
  void ExtendLogBookTable();
  // Runs a script text in the shared transaction; false with the error text when it failed.
  bool RunScriptText(const std::string& Text, std::string& Error);
  //! CreateNewStorage, keeping in Made what it made (the folder held and which file), which a
  //! failure after it removes.
  bool CreateStorage(bool Remote, const std::string& Computer, const std::string& Directory, const std::string& Name,
                     const std::vector<std::string>* Script, const std::string& FileName, TmavArcMadeDatabase& Made);
  bool RunScriptFile(const std::string& Path, std::string& Error);

  // A row of the log table in the shared transaction, undoing only its own step on failure.
  bool WriteLogRow(const mav::log::Entry& Entry);

  mav::log::Logger Log;
  std::unique_ptr<TfrmMainDM> DM;
  std::string AliasName;
  std::string DatabaseNamePath;
  std::string ComputerName;
  bool IsConnectToMainStorage = true;
  mavListTemplate2::TmavListTemplate2<mav::db::Query> QueryPool{true, {}, false};
  std::unique_ptr<TmavArcListTypesArc> ListTypeArc;
  std::unique_ptr<TmavArcListCodeError> ListCodeError;
  std::unique_ptr<TmavArcListPeriodicArc> ListPeriodicArc;
  std::unique_ptr<TmavArcListNoPeriodicArc> ListNoPeriodicArc;
  std::unique_ptr<TmavArcListTasks> ListTasks;
  std::unique_ptr<TmavArcListPar> ListPar;
  std::unique_ptr<TmavArcListViewGroup> ListViewGroup;
  std::unique_ptr<TmavArcListTables> ListTables;
  std::unique_ptr<TmavArcListCategoryLogBookOG> ListCategoryLogBookOG;
  std::unique_ptr<TmavArcConfigStorage> ConfigStorage;
  std::unique_ptr<TmavArcListAliases> ListAliases;
  std::unique_ptr<TmavArcListInt> ListWriteTasks;
  std::shared_ptr<ImavArcManager> Manager;
  // The writer asked to be registered with the storage manager.
  bool RegisteredWithManager = false;
  // Registers anew after the link to the manager went, and tries again while no manager of this
  // computer has the writer (the alarm that does it: RelinkAlarmId).
  void RelinkManager();
  // Has RelinkManager run at the alarm list's next check, unless it is due already.
  void ArmRelink();
  // The link being made to the manager (the event loop makes it), and whether it is under way.
  std::shared_ptr<void> ManagerPending;
  bool ManagerLinking = false;
  // Lives as long as this storage's interest in a link being made: its outcome is dropped after.
  std::shared_ptr<char> ManagerInterest;
  // The link made, or none: registers the writer, or arms the next try.
  void ManagerLinked(std::shared_ptr<ImavArcManager> Linked, const std::string& Reason, bool Starting);
  // Forgets the link being made.
  void DropManagerPending();
  mav::TmavTimerAlarmHandle RelinkAlarmId;
  // The database name whose server was not judged at the writing start (its name not answered
  // yet): the journal is held meanwhile; "" once judged.
  std::string SyncJudgeName;
  mav::TmavTimerAlarmHandle SyncJudgeAlarmId;
  // Has JudgeSyncAgain run at the alarm list's next check.
  void ArmSyncJudge();
  // Judges the server's name again without waiting: this computer's gets the held journal written
  // into its folder and the replication start, another's drops it; one not answered is asked again
  // later, or, Final (the stop, or the storage freed while writing), loses it with a report.
  void JudgeSyncAgain(bool Final);
  // Since when no manager has had the writer (steady milliseconds; -1 while one has it), and
  // whether the log was told.
  int64_t ManagerMissedSince = -1;
  bool ManagerMissTold = false;
  std::unique_ptr<TmavArcListEventStates> ListEventStates;
  std::unique_ptr<TmavArcListReadConfigStd> ListReadConfigStd;
  std::unique_ptr<TmavArcListReadConfigExt> ListReadConfigExt;
  std::unique_ptr<TmavArcListReadConfigExt2> ListReadConfigExt2;
  std::unique_ptr<TmavArcListReadConfigStg> ListReadConfigStg;
  std::unique_ptr<TmavArcListReadLastStd> ListReadLastStd;
  std::unique_ptr<TmavArcListReadLastExt> ListReadLastExt;
  std::unique_ptr<TmavArcListReadLastExt2> ListReadLastExt2;
  std::unique_ptr<TmavArcListReadLastStg> ListReadLastStg;
  std::unique_ptr<mavArcSyncWriteSwapData> SwapData;
  // Bits (1 << kind) of the books whose items changed inside the running shared transaction.
  uint32_t WrittenBooks = 0;
  std::unique_ptr<TmavArcClientsViewRead> ClientsViewRead;
  bool Destroying = false;
  bool RollingBackForError = false;
  // Closed by the program: the connection watch stays off until the next opening.
  bool WatchStopped = true;
  TmavArcListReloadBase* Books[bkCount] = {};
  HulcMemCacheReader CacheReader;
  TmavArcExternDicts ExternDicts;
  std::shared_ptr<TmavArcUsersMap> UsersMap = std::make_shared<TmavArcUsersMap>();
  //! The request of the last reader started.
  std::shared_ptr<UsersDictThreadData_t> UsersRequest;
};

}  // namespace mavArc
