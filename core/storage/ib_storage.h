#pragma once
// The storage object: the one road to an archive storage (a Firebird database). It owns the
// connection, the shared nested transaction, the query pool, the books and the archive lists.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/arc_lists.h"
#include "catalogue/category_log_book.h"
#include "catalogue/table_book.h"
#include "catalogue/task_book.h"
#include "catalogue/type_arc_book.h"
#include "db/events.h"
#include "db/query.h"
#include "platform/datetime.h"
#include "storage/clients_view_read.h"
#include "storage/config_storage.h"

namespace mavArc {

class TfrmMainDM;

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
  bool getInTransaction() const;
  //! A pooled query bound to the transaction (the storage's own when null); the pool owns it.
  mav::db::Query* getQuery(mav::db::Transaction* Transaction = nullptr);
  //! A new query bound to the transaction (the storage's own when null), owned by the caller.
  std::unique_ptr<mav::db::Query> GetNewQuery(mav::db::Transaction* Transaction = nullptr);
  //! Keeps the text, logs it, rolls back and raises as the flags say.
  void SetError(const std::string& Text);
  //! Keeps the text, logs it and shows it to the user.
  void SetMessage(const std::string& Text);
  //! Writes a row of the storage log; false when closed or failed (never reports).
  bool AddLogMessage(const std::string& Source, const std::string& Text, bool IsError);
  //! The text of a result code of an archive write.
  std::string GetStringErrorOverHResultCode(int32_t Code) const;
  void setCountRecordBufferOverflow(int Value);
  void setIntervalRunProcessMessages(int Value);
  //! Names of the database's tables (views never; system tables when asked).
  void GetTableNames(std::vector<std::string>& List, bool WithSystem);
  //! Runs a script file of the program root in the shared transaction; false when it failed.
  bool RunSQLScript(const std::string& FileName);

  // Books.
  TmavArcConfigStorage* getConfigStorage();
  TmavArcListTypesArc* getListTypeArc();
  TmavArcListTasks* getListTasks();
  TmavArcListTables* getListTables();
  TmavArcListCategoryLogBookOG* getListCategoryLogBookOG();
  TmavArcListPeriodicArc* getListPeriodicArc();
  TmavArcListNoPeriodicArc* getListNoPeriodicArc();
  //! The view-read clients, created at the first call.
  TmavArcClientsViewRead* getClientsViewRead();
  void setClientsViewRead(std::unique_ptr<TmavArcClientsViewRead> clients);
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
  //! The host the connection test checks, from a database name.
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
  int32_t PingAlarmId = -1;
  std::string GuidProgram;
  bool IsRegisteringEvents = false;
  int32_t CountRecordBufferOverflow = 1000000;
  int32_t WriteTimeLimit = 500;
  mav::TDateTime RsrvBeginDate = 0;
  mav::TDateTime RsrvEndDate = 0;
  int RsrvTypePeriod = 1;
  bool IsLogMessages = true;
  bool IsLostConnect = false;
  bool IsMultiThread = false;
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
  void CommitRaw();
  void ReportConnectError(const std::string& Text);
  bool OpenDatabase(const std::string& Name, const std::string& User, const std::string& Password,
                    const std::string& FileName, bool Remote);
  void ExtendLogBookTable();

  std::unique_ptr<TfrmMainDM> DM;
  std::string AliasName;
  std::string DatabaseNamePath;
  std::string ComputerName;
  bool IsConnectToMainStorage = true;
  mavListTemplate2::TmavListTemplate2<mav::db::Query> QueryPool{true, {}, false};
  std::unique_ptr<TmavArcListTypesArc> ListTypeArc;
  std::unique_ptr<TmavArcListPeriodicArc> ListPeriodicArc;
  std::unique_ptr<TmavArcListNoPeriodicArc> ListNoPeriodicArc;
  std::unique_ptr<TmavArcListTasks> ListTasks;
  std::unique_ptr<TmavArcListTables> ListTables;
  std::unique_ptr<TmavArcListCategoryLogBookOG> ListCategoryLogBookOG;
  std::unique_ptr<TmavArcConfigStorage> ConfigStorage;
  std::unique_ptr<TmavArcClientsViewRead> ClientsViewRead;
  bool Destroying = false;
  bool RollingBackForError = false;
  // Closed by the program: the connection watch stays off until the next opening.
  bool WatchStopped = true;
  TmavArcListReloadBase* Books[bkCount] = {};
};

}  // namespace mavArc
