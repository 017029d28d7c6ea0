// The main window offscreen over a real manager core and storage: its grids, the actions enabled
// by the selection and by the operator's connect, a storage whose server went away, hiding and
// exit, the script prototype, the start at logon from the storage settings, and the dialogs the
// actions open.
#include "manager/program/main_window.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <QTest>

#include <QToolBar>

#include "app/general_helpers.h"
#include "catalogue/aliases.h"
#include "event_loop.h"
#include "manager/manager_core.h"
#include "manager/program/config_program_manager.h"
#include "manager/program/manager_program.h"
#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/local_message_bus.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/window_messages.h"
#include "runtime_env.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"
#include "tcp_forwarder.h"
#include "test_paths.h"
#include "widgets/html_help.h"

using namespace mavArc;

namespace {

constexpr char kWriter[] = "{0E1D2C3B-4A59-4687-9A8B-7C6D5E4F3A2B}";

class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved = ManagerDialogs();
    ManagerDialogs() = TmavArcManagerDialogs{};
    xdg.emplace("XDG_CONFIG_HOME", (dirs.root + "/config").c_str());
    window = std::make_unique<TfrmMain>(core, false);
  }
  void TearDown() override {
    window.reset();
    ManagerDialogs() = saved;
  }
  std::string Local() const { return "localhost:" + temp.Dir(); }
  void Select(int row) {
    window->vListStorages->selectionModel()->setCurrentIndex(window->StorageDataSource->index(row, 0),
                                                             QItemSelectionModel::ClearAndSelect);
  }
  std::vector<bool> Enabled(std::initializer_list<QAction*> actions) const {
    std::vector<bool> out;
    for (QAction* a : actions) out.push_back(a->isEnabled());
    return out;
  }
  std::vector<bool> SelectionActions() const {
    return Enabled({window->aClearStorage, window->aSweepData, window->aConfigStorage, window->aExportData,
                    window->aInformationStorage, window->aBooksStorage, window->aCreateSQLScriptPrototype});
  }
  QString Cell(QAbstractItemModel* model, int row, int column) const {
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
  }

  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  std::optional<mavtest::ScopedEnv> xdg;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier scopedNotifier{notifier};
  TmavArcManagerDialogs saved;
  TmavArcManagerCore core;
  std::unique_ptr<TfrmMain> window;
};

}  // namespace

TEST_F(MainWindowTest, CaptionsHintsAndStart) {
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Менеджер хранилища"));
  struct Row {
    QAction* action;
    const char* caption;
    const char* hint;
    bool enabled;
  };
  const Row rows[] = {
      {window->aConnectStorage, "&Подсоединить хранилище...", "Подсоединить хранилище", true},
      {window->aDisconnectStorage, "&Отсоединить", "Отсоединить хранилище", false},
      {window->aConfigStorage, "&Настройки хранилища", "Просмотр и установка настроек хранилища", false},
      {window->aBooksStorage, "&Справочники", "Справочники хранилища", false},
      {window->aInformationStorage, "&Информация", "Информация о хранилище", false},
      {window->aAddNewUser, "&Добавить пользователя SYSMAV", "Добавить пользователя SYSMAV на сервер Interbsae/Firebird",
       true},
      {window->aNewStorage, "&Создать новое...", "Создать новое архивное хранилище", true},
      {window->aCreateSQLScriptPrototype, "Создать скрипт хранилища...", "Создать SQL скрипт хранилища", false},
      {window->aExportData, "&Экспорт в другое хранилище...", "Экспорт в другое хранилище", false},
      {window->aClearStorage, "О&чистка хранилища...", "Очистка хранилища по требованию", false},
      {window->aSweepData, "Запустить \"сборку мусора\"", "Запустить \"сборку мусора\"", false},
      {window->aDeleteStorage, "&Удалить хранилище...", "Удалить архивное хранилище", true},
      {window->aConvertStorage, "Конвертирование старой версии", "Конвертирование старой версии хрвнилища", true},
      {window->aHelp, "&Справка: Менеджер хранилища", "Вызов справки: Менеджер хранилища", true},
      {window->aAbout, "&О программе", "Показать окно о программе", true},
      {window->aExit, "&Выгрузить \"Менеджер хранилища\"", "Выход из программы", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.action->text(), QString::fromUtf8(r.caption));
    EXPECT_EQ(r.action->toolTip(), QString::fromUtf8(r.hint)) << r.caption;
    EXPECT_EQ(r.action->isEnabled(), r.enabled) << r.caption;
  }
  // The first look shows the whole toolbar: nothing folded behind its extension button.
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* toolBar = window->findChild<QToolBar*>();
  ASSERT_NE(toolBar, nullptr);
  auto* folded = toolBar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
  EXPECT_TRUE(!folded || !folded->isVisible()) << window->width() << "x" << window->height();
  window->hide();
  EXPECT_EQ(window->lCountStorages->text(), QString::fromUtf8("Кол-во: 0"));
  EXPECT_EQ(window->HTMLHelp->DefaultHelpContext, 20);
  EXPECT_EQ(window->Timer1->interval(), 500);
  EXPECT_FALSE(window->Timer1->isActive());
}

// Names, locations, clearing times and writers; the selection follows the storage through
// refreshes and goes with it.
TEST_F(MainWindowTest, GridsAndSelection) {
  ASSERT_TRUE(core.StartWriteStorage(kWriter, "", Local()));
  ASSERT_TRUE(core.StartWriteStorage(mavArcGuidSyncStart, "", Local()));
  QAbstractItemModel* storages = window->vListStorages->model();
  QAbstractItemModel* clients = window->vListClients->model();
  ASSERT_EQ(storages->rowCount(), 1);
  EXPECT_EQ(window->lCountStorages->text(), QString::fromUtf8("Кол-во: 1"));
  EXPECT_EQ(storages->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Имя"));
  EXPECT_EQ(storages->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Расположение"));
  EXPECT_EQ(storages->headerData(2, Qt::Horizontal).toString(), QString::fromUtf8("Очистка"));
  EXPECT_EQ(clients->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Текущие клиенты"));
  TmavArcWriteStorage* listed = core.Storages().Get(0);
  TmavArcConfigStorage* config = listed->Storage->getConfigStorage();
  ASSERT_TRUE(config->setNameStorage("Цех 1"));
  ASSERT_TRUE(config->setClearStorage(false));
  window->RefreshViews();
  EXPECT_EQ(Cell(storages, 0, 0), QString::fromUtf8("Цех 1"));
  EXPECT_EQ(Cell(storages, 0, 1), QString::fromStdString(Local()));
  EXPECT_EQ(Cell(storages, 0, 2), QString::fromUtf8("<не производится>"));
  ASSERT_TRUE(config->setClearStorage(true));
  ASSERT_TRUE(config->setTimeClear(mav::EncodeTime(3, 7, 9, 0)));
  window->RefreshViews();
  EXPECT_EQ(Cell(storages, 0, 2), QString::fromUtf8("в 03:07:09"));
  // A computer name goes before the path.
  TmavArcWriteStorage remote("HOSTX", "/data/a");
  EXPECT_EQ(TmavArcWriteStorageDataSource::CellText(&remote, 2), "HOSTX:/data/a");

  // No master row, no writers; the focused row shows its writers.
  EXPECT_EQ(clients->rowCount(), 0);
  EXPECT_EQ(SelectionActions(), std::vector<bool>(7, false));
  Select(0);
  EXPECT_EQ(window->getSelectedStorage(), listed);
  EXPECT_EQ(SelectionActions(), std::vector<bool>(7, true));
  ASSERT_EQ(clients->rowCount(), 2);
  EXPECT_EQ(Cell(clients, 0, 0), QString::fromUtf8("<Неизвестно>"));
  EXPECT_EQ(Cell(clients, 1, 0), QString::fromUtf8("Модель"));
  // A refresh keeps the selection; the storage leaving with its last writer takes it along.
  core.StopWriteStorage(kWriter, "", Local());
  EXPECT_EQ(window->getSelectedStorage(), listed);
  EXPECT_EQ(clients->rowCount(), 1);
  core.StopWriteStorage(mavArcGuidSyncStart, "", Local());
  EXPECT_EQ(window->getSelectedStorage(), nullptr);
  EXPECT_EQ(SelectionActions(), std::vector<bool>(7, false));
  EXPECT_EQ(clients->rowCount(), 0);
  EXPECT_EQ(window->lCountStorages->text(), QString::fromUtf8("Кол-во: 0"));
}

// A connected storage's name and location show whole at the first size, with the cell's text as
// its hint; "Очистка" stays in view.
TEST_F(MainWindowTest, StorageColumnsShowNameAndLocationWhole) {
  ASSERT_TRUE(core.StartWriteStorage(kWriter, "", Local()));
  ASSERT_TRUE(core.Storages().Get(0)->Storage->getConfigStorage()->setNameStorage("mavArcStorage цеха №2 котельной"));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->RefreshViews();
  QApplication::processEvents();
  QTableView* grid = window->vListStorages;
  const QFontMetrics metrics(grid->font());
  for (int column : {0, 1}) {
    const QModelIndex cell = grid->model()->index(0, column);
    const QString text = cell.data().toString();
    EXPECT_GE(grid->columnWidth(column), metrics.horizontalAdvance(text) + 6) << text.toStdString();
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), text);
  }
  // "Очистка" in view, its caption and its text.
  EXPECT_LE(grid->columnViewportPosition(2) + std::max(grid->horizontalHeader()->sectionSizeHint(2), static_cast<QAbstractItemView*>(grid)->sizeHintForColumn(2)),
            grid->viewport()->width());
  window->hide();
  core.StopWriteStorage(kWriter, "", Local());
}

// A storage whose server goes away keeps its name and clearing in the grid, marked as without a
// connection, greyed, with the reason as the name's hint; back on the server, it shows as before.
TEST_F(MainWindowTest, LostConnectionKeepsNameAndClearing) {
  mav::test::ForwardedServer server("127.0.0.53");
  const std::string path = server.Host() + ":" + temp.Dir();
  ASSERT_TRUE(core.StartWriteStorage(kWriter, "", path));
  TmavArcWriteStorage* listed = core.Storages().Get(0);
  TmavArcConfigStorage* config = listed->Storage->getConfigStorage();
  ASSERT_TRUE(config->setNameStorage("Цех 1"));
  ASSERT_TRUE(config->setClearStorage(true));
  ASSERT_TRUE(config->setTimeClear(mav::EncodeTime(3, 7, 9, 0)));
  window->RefreshViews();
  QAbstractItemModel* storages = window->vListStorages->model();
  const auto row = [&] {
    return std::vector<std::string>{Cell(storages, 0, 0).toStdString(), Cell(storages, 0, 1).toStdString(),
                                    Cell(storages, 0, 2).toStdString()};
  };
  const auto grey = [&] { return storages->index(0, 0).data(Qt::ForegroundRole).isValid(); };
  const std::vector<std::string> shown = {"Цех 1", path, "в 03:07:09"};
  const std::vector<std::string> lost = {"Цех 1 (нет соединения)", path, "в 03:07:09"};
  ASSERT_EQ(row(), shown);
  ASSERT_FALSE(grey());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

  // The watch's tick finds the server gone; the window is told and reads the grid again.
  int resets = 0;
  QObject counting;
  QObject::connect(storages, &QAbstractItemModel::modelReset, &counting, [&] { ++resets; });
  server.Stop();
  listed->Storage->tTestConnectTimer();
  ASSERT_FALSE(listed->IsConnected());
  EXPECT_TRUE(mav::test::WaitFor([&] { return resets > 0; }, mav::test::kEventWaitMs));
  EXPECT_EQ(row(), lost);
  EXPECT_TRUE(grey());
  const QString hint = storages->index(0, 0).data(Qt::ToolTipRole).toString();
  EXPECT_TRUE(hint.startsWith(QString::fromUtf8("Цех 1 (нет соединения)\n"))) << hint.toStdString();
  EXPECT_TRUE(hint.contains(QString::fromStdString(listed->Storage->LastErrorMessage))) << hint.toStdString();
  window->grab().save((QString::fromUtf8(MAV_MANAGER_SHOT_DIR) + "/manager_lost_connection.png"));
  // A tick whose reopening fails keeps the row as it is.
  listed->Storage->tTestConnectTimer();
  ASSERT_FALSE(listed->IsConnected());
  QApplication::processEvents();
  EXPECT_EQ(row(), lost);

  // The server back: the next tick reopens and the row shows as before.
  resets = 0;
  server.Start();
  listed->Storage->tTestConnectTimer();
  ASSERT_TRUE(listed->IsConnected()) << listed->Storage->LastErrorMessage;
  EXPECT_TRUE(mav::test::WaitFor([&] { return resets > 0; }, mav::test::kEventWaitMs));
  EXPECT_EQ(row(), shown);
  EXPECT_FALSE(grey());
  window->grab().save((QString::fromUtf8(MAV_MANAGER_SHOT_DIR) + "/manager_connection_back.png"));
  window->hide();
  core.StopWriteStorage(kWriter, "", path);
  EXPECT_EQ(storages->rowCount(), 0);
}

// The operator's connect and disconnect switch the two actions; a window command "4" that
// destroys the connected storage clears it too.
TEST_F(MainWindowTest, OperatorConnectAndDisconnect) {
  std::vector<std::tuple<bool, bool, bool>> asked;
  // As the dialog does: the chosen alias of the storage's book, and the storage opened by it.
  ManagerDialogs().ShowListAliases = [&](bool connect, bool go, bool readOnly, TmavArcIBStorage* storage) {
    asked.emplace_back(connect, go, readOnly);
    TmavArcListAliases* aliases = storage->getListAliases();
    TmavArcAlias* alias = aliases->GetAliasOverName("test");
    if (!alias) {
      alias = new TmavArcAlias(aliases, "test", temp.Dir(), "");
      aliases->Add(alias);
    }
    storage->Open(alias);
    return alias;
  };
  window->aConnectStorage->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_tuple(true, true, false));
  ASSERT_NE(window->getConnectedStorage(), nullptr) << (notifier.Messages().empty() ? "" : notifier.Messages().back().text);
  EXPECT_EQ(window->getConnectedStorage()->Path, Local());
  ASSERT_NE(window->getConnectedStorage()->ListClient->GetClientOverGuid(mavArcGuidManagerWindow), nullptr);
  EXPECT_EQ(Enabled({window->aConnectStorage, window->aDisconnectStorage}), (std::vector<bool>{false, true}));
  // Its row is chosen: the storage's actions are there without a click.
  EXPECT_EQ(window->vListStorages->selectionModel()->currentIndex().row(), 0);
  EXPECT_EQ(Enabled({window->aClearStorage, window->aConfigStorage, window->aBooksStorage, window->aInformationStorage}),
            (std::vector<bool>{true, true, true, true}));

  window->aDisconnectStorage->trigger();
  EXPECT_EQ(window->getConnectedStorage(), nullptr);
  EXPECT_EQ(core.Storages().getCount(), 0);
  EXPECT_EQ(Enabled({window->aConnectStorage, window->aDisconnectStorage}), (std::vector<bool>{true, false}));

  window->aConnectStorage->trigger();
  ASSERT_NE(window->getConnectedStorage(), nullptr);
  mav::LocalMessage command;
  command.data = "4\n" + std::string(mavArcGuidManagerWindow) + "\n" + Local();
  core.HandleCommand(command);
  EXPECT_EQ(core.Storages().getCount(), 0);
  EXPECT_EQ(window->getConnectedStorage(), nullptr);
  EXPECT_EQ(Enabled({window->aConnectStorage, window->aDisconnectStorage}), (std::vector<bool>{true, false}));
  window->aDisconnectStorage->trigger();  // nothing left to disconnect

  // A cancelled dialog connects nothing.
  ManagerDialogs().ShowListAliases = [](bool, bool, bool, TmavArcIBStorage*) -> TmavArcAlias* { return nullptr; };
  window->aConnectStorage->trigger();
  EXPECT_EQ(window->getConnectedStorage(), nullptr);
  EXPECT_EQ(core.Storages().getCount(), 0);
}

// Closing only hides; aExit ends, and in service mode asks systemd to stop without waiting.
TEST_F(MainWindowTest, CloseHidesAndExitEnds) {
  int exits = 0;
  window->OnExit = [&] { ++exits; };
  window->show();
  EXPECT_FALSE(window->close());
  EXPECT_FALSE(window->isVisible());
  window->ShowMainForm();
  EXPECT_TRUE(window->isVisible());
  window->Timer1->start();
  ASSERT_TRUE(mav::test::WaitFor([&] { return !window->isVisible(); }, mav::test::kEventWaitMs));
  EXPECT_FALSE(window->Timer1->isActive());
  window->show();
  window->aExit->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(exits, 1);

  mav::ScriptedServiceControl services;
  mav::ScopedServiceControl scoped(services);
  TfrmMain service(core, true);
  service.OnExit = [&] { ++exits; };
  service.show();
  service.aExit->trigger();
  EXPECT_EQ(exits, 2);
  EXPECT_FALSE(service.isVisible());
  EXPECT_EQ(services.Calls(), std::vector<std::string>{"stop mavArcManagerService"});
  // Closing hides again once the exit is over.
  service.show();
  EXPECT_FALSE(service.close());
}

// The script prototype goes to the chosen file and says so; a file that cannot be written
// gives the error box; a cancelled dialog does nothing.
TEST_F(MainWindowTest, ScriptPrototype) {
  ASSERT_TRUE(core.StartWriteStorage(kWriter, "", Local()));
  Select(0);
  mav::ManualClock clock(mav::EncodeDateTime(2026, 3, 5, 10, 0, 0, 0));
  mav::ScopedClock scopedClock(clock);
  QString proposed;
  QString chosen = QString::fromStdString(dirs.root + "/script.sql");
  ManagerDialogs().SaveScriptFile = [&](QWidget*, const QString& name) {
    proposed = name;
    return chosen;
  };
  mav::SetApplicationTitle(mavArcManagerTitle);
  window->aCreateSQLScriptPrototype->trigger();
  EXPECT_EQ(proposed, "mavArcScriptStorage_05-03-26.sql");
  QFile file(chosen);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_GT(file.size(), 100);
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, "Скрипт хранилища успешно создан в файле \"" + chosen.toStdString() + "\"");
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Information);
  EXPECT_EQ(notifier.Messages()[0].caption, "Менеджер хранилища");

  notifier.Clear();
  chosen = QString::fromStdString(dirs.root + "/no/such/folder/script.sql");
  window->aCreateSQLScriptPrototype->trigger();
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, "Ошибка создания скрипта хранилища");
  EXPECT_EQ(notifier.Messages()[0].kind, mav::MessageKind::Error);

  notifier.Clear();
  chosen.clear();
  window->aCreateSQLScriptPrototype->trigger();
  EXPECT_TRUE(notifier.Messages().empty());
}

// Settings confirmed on a replicated storage enter "-sync <dir>" into the start at logon (the
// Run value and the desktop's autostart entry); on a storage without replication they go.
TEST_F(MainWindowTest, StorageSettingsSetTheStartAtLogon) {
  ASSERT_TRUE(core.StartWriteStorage(kWriter, "", Local()));
  Select(0);
  TmavArcConfigStorage* config = core.Storages().Get(0)->Storage->getConfigStorage();
  int answer = 1;
  int shown = 0;
  ManagerDialogs().ShowConfigStorage = [&](TmavArcIBStorage* storage) {
    EXPECT_EQ(storage, core.Storages().Get(0)->Storage.get());
    ++shown;
    return answer;
  };
  const auto runValue = [] {
    auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser,
                                              "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    return key ? key->ReadString("HulmManager", "") : std::string();
  };
  const QString entry = TConfigProgramManager::AutostartEntryPath();
  EXPECT_TRUE(entry.startsWith(QString::fromStdString(dirs.root + "/config/autostart/")));

  ASSERT_TRUE(config->setSyncIsBuild(true));
  answer = 2;  // cancelled: nothing written
  window->aConfigStorage->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(runValue(), "");
  EXPECT_FALSE(QFile::exists(entry));

  answer = 1;
  window->aConfigStorage->trigger();
  const std::string program = TConfigProgramManager::ProgramPath().toStdString();
  EXPECT_EQ(runValue(), "\"" + program + "\" -sync " + temp.Dir());
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains(("Exec=\"" + program + "\" -sync \"" + temp.Dir() + "\"").c_str()));
  file.close();

  ASSERT_TRUE(config->setSyncIsBuild(false));
  window->aConfigStorage->trigger();
  EXPECT_EQ(runValue(), "");
  EXPECT_FALSE(QFile::exists(entry));
}

// The dialogs get the selected storage and the passwords in force; actions whose dialog is not
// there do nothing.
TEST_F(MainWindowTest, DialogsOfTheActions) {
  ASSERT_TRUE(core.StartWriteStorage(kWriter, "", Local()));
  Select(0);
  TmavArcIBStorage* selected = core.Storages().Get(0)->Storage.get();
  std::vector<std::string> calls;
  auto& d = ManagerDialogs();
  d.ViewBooksStorage = [&](int page, TmavArcIBStorage* s) { calls.push_back("books " + std::to_string(page) + (s == selected ? " selected" : "")); };
  d.ShowInormationStorage = [&](TmavArcIBStorage* s) {
    calls.push_back(std::string("information") + (s == selected ? " selected" : ""));
    return 1;
  };
  d.AddNewUser = [&](TmavArcIBStorage* s, const std::string& admin, const std::string& adminPassword,
                     const std::string& user, const std::string& password) {
    calls.push_back("user " + admin + " " + user + (s && s != selected ? " temporary" : "") +
                    (adminPassword == mav::SysdbaPassword() && password == mav::SysmavPassword() ? " passwords" : ""));
  };
  d.CreateNewStorage = [&](std::string& alias) {
    calls.push_back("new" + alias);
    return 2;
  };
  d.ExportData = [&](TmavArcIBStorage* s) { calls.push_back(std::string("export") + (s == selected ? " selected" : "")); };
  d.ClearDataStorage = [&](TmavArcIBStorage* s) { calls.push_back(std::string("clear") + (s == selected ? " selected" : "")); };
  d.SweepDataStorage = [&](TmavArcIBStorage* s) { calls.push_back(std::string("sweep") + (s == selected ? " selected" : "")); };
  d.DropStorage = [&] {
    calls.push_back("drop");
    return 2;
  };
  d.ConvertStorage = [&] { calls.push_back("convert"); };
  d.ShowAbout = [&](QWidget* parent) { calls.push_back(parent == window.get() ? "about window" : "about"); };
  for (QAction* a : {window->aBooksStorage, window->aInformationStorage, window->aAddNewUser, window->aNewStorage,
                     window->aExportData, window->aClearStorage, window->aSweepData, window->aDeleteStorage,
                     window->aConvertStorage, window->aAbout})
    a->trigger();
  EXPECT_EQ(calls, (std::vector<std::string>{"books 0 selected", "information selected", "user SYSDBA SYSMAV temporary passwords",
                                             "new", "export selected", "clear selected", "sweep selected", "drop",
                                             "convert", "about window"}));

  // An error raised by a dialog is shown, not thrown out of the event loop.
  d.ShowInormationStorage = [](TmavArcIBStorage*) -> int { throw std::runtime_error("нет ответа"); };
  window->aInformationStorage->trigger();
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, "нет ответа");

  ManagerDialogs() = TmavArcManagerDialogs{};
  notifier.Clear();
  for (QAction* a : {window->aBooksStorage, window->aExportData, window->aClearStorage, window->aConfigStorage,
                     window->aConvertStorage, window->aConnectStorage, window->aCreateSQLScriptPrototype})
    a->trigger();
  EXPECT_TRUE(notifier.Messages().empty());
}

// A registered message wParam 2 shows the hidden window.
TEST_F(MainWindowTest, ShowCommandShowsTheWindow) {
  ASSERT_TRUE(core.ListenCommands());
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(mav::LocalMessageBus::Send(mav::RegisterWindowMessage(mavArcManagerMessageName), 2, 0).ok);
  EXPECT_TRUE(mav::test::WaitFor([&] { return window->isVisible(); }, mav::test::kEventWaitMs));
}

// The program object: the replication start registers after its pause and hides the window half
// a second later; a forwarded one waits the same way; a start by the database server or by a
// storage shows no window.
TEST(ManagerProgramTest, ReplicationStartAndHiddenStarts) {
  ScopedRuntimeDirs dirs;
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  mavtest::ScopedEnv delay("MAV_MANAGER_SYNC_DELAY_MS", "0");
  const std::string local = "localhost:" + temp.Dir();
  {
    TManagerSwitches switches;
    switches.SyncPath = temp.Dir();
    TmavArcManagerProgram program(switches, false, true);
    ASSERT_TRUE(program.Start());
    ASSERT_NE(program.Window(), nullptr);
    EXPECT_TRUE(program.Window()->isVisible());
    ASSERT_TRUE(mav::test::WaitFor([&] { return program.Core().Storages().getCount() == 1; }, mav::test::kEventWaitMs));
    TmavArcWriteStorage* storage = program.Core().Storages().GetStorageOverPath("", local);
    ASSERT_NE(storage, nullptr);
    EXPECT_NE(storage->ListClient->GetClientOverGuid(mavArcGuidSyncStart), nullptr);
    EXPECT_TRUE(mav::test::WaitFor([&] { return !program.Window()->isVisible(); }, mav::test::kEventWaitMs));
    program.Core().StopWriteStorage(mavArcGuidSyncStart, "", local);

    // Handed on by a second start: registered after the pause too.
    mav::LocalMessage command;
    command.data = ManagerSyncCommand(temp.Dir());
    program.Core().HandleCommand(command);
    EXPECT_EQ(program.Core().Storages().getCount(), 0) << "not at once";
    EXPECT_TRUE(mav::test::WaitFor([&] { return program.Core().Storages().getCount() == 1; }, mav::test::kEventWaitMs));
    program.Core().StopWriteStorage(mavArcGuidSyncStart, "", local);
  }
  for (const auto& set : {&TManagerSwitches::IbServer, &TManagerSwitches::Embedding, &TManagerSwitches::Automation}) {
    TManagerSwitches switches;
    switches.*set = true;
    TmavArcManagerProgram program(switches, false, true);
    ASSERT_TRUE(program.Start());
    EXPECT_FALSE(program.Window()->isVisible());
  }
  TmavArcManagerProgram headless(TManagerSwitches{}, false, false);
  ASSERT_TRUE(headless.Start());
  EXPECT_EQ(headless.Window(), nullptr);
}
