/*
 * Drives the alias list, the alias form and the dialogs that create and delete a storage through
 * their widgets and handlers, with no user present. Message boxes go to a recording notifier, so a
 * test queues its answer before the action that asks and afterwards checks the recorded texts.
 * ShowModal() returns only when its dialog closes, so the closing action is put on a zero-delay
 * timer beforehand. The storage tests work on real database files in temporary folders and reach
 * some of them through a server on 127.0.0.1.
 */
#include "admin/alias_forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "admin/storage_forms.h"
#include "admin/user_dialogs.h"
#include "admin/wait_window.h"
#include "app/general_helpers.h"
#include "catalogue/aliases.h"
#include "db/database.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;
namespace fs = std::filesystem;

namespace {

// Googletest builds a new fixture for each test, so aliases and recorded messages start afresh.
// The dialogs that create and delete storages own a storage of their own, yet their alias changes
// are expected to show up in this fixture's list.
class AliasFormsTest : public ::testing::Test {
protected:
  void SetUp() override { mav::SetApplicationTitle("Хранилища"); }
  // The title is set through a free function and outlives the fixture, so it is cleared for the
  // tests that follow.
  void TearDown() override { mav::SetApplicationTitle(""); }
  TmavArcListAliases* Aliases() { return storage.getListAliases(); }
  // An empty computer name means a local alias; the grid then shows this machine's own name.
  void AddAlias(const std::string& name, const std::string& path, const std::string& computer = "") {
    Aliases()->Add(new TmavArcAlias(Aliases(), name, path, computer));
  }
  // Reading also empties the record, so each comparison sees just the messages since the previous
  // call. A step that skips this call leaves its messages for the next one.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    notifier.Clear();
    return texts;
  }
  static void SelectRow(TmavGridView* grid, int row) {
    grid->selectionModel()->select(grid->model()->index(row, 1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Best-effort clean-up: a database that is missing or cannot be attached raises, and the
  // exception is swallowed so that tidying up does not fail a test.
  static void DropDatabase(const std::string& name) {
    try {
      mav::db::Database db;
      db.Attach(name, mav::test::SysmavParams());
      db.Drop();
    } catch (...) {
    }
  }

  mav::test::ProgramRootFixture root;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  // Must be declared after notifier: members are destroyed in reverse order, so the redirection
  // ends while the recorder it refers to is still alive.
  mav::ScopedNotifier useNotifier{notifier};
  TmavRecordingChooser chooser;
};

}  // namespace

TEST_F(AliasFormsTest, SourceColumnsAndListModes) {
  AddAlias("Местный", "/data/a");
  AddAlias("Удалённый", "/data/b", "srv7");
  TmavListArcAliasSource source(Aliases());
  ASSERT_EQ(source.GetRecordCount(), 2);
  EXPECT_EQ(source.GetValue(0, 1, -1).toString(), "Местный");
  EXPECT_EQ(source.GetValue(0, 2, -1).toString().toStdString(), mav::GetComputerNameA());
  EXPECT_EQ(source.GetValue(1, 2, -1).toString(), "srv7");
  EXPECT_EQ(source.GetValue(1, 3, -1).toString(), "/data/b");
  // The source has no column 4, and asking for it gives an invalid QVariant instead of an error.
  EXPECT_FALSE(source.GetValue(1, 4, -1).isValid());
  EXPECT_EQ(source.ObjectAt<TmavArcAlias>(1)->getName(), "Удалённый");

  TmavArcAlias* chosen = nullptr;
  TfrmListAliases connect(&storage, true, true, false, &chosen, false, nullptr);
  // isHidden() is used because the dialog has not been shown: isVisible() would be false for every
  // button here, whatever the mode.
  EXPECT_TRUE(connect.btnSelect->isHidden());
  EXPECT_FALSE(connect.btnSelect->isEnabled());
  EXPECT_TRUE(connect.btnConnect->isEnabled());
  // Same storage, but in select mode and read-only: the editing panel is hidden and adding is
  // disabled.
  TfrmListAliases select(&storage, false, false, true, &chosen, true, nullptr);
  EXPECT_TRUE(select.btnConnect->isHidden());
  EXPECT_TRUE(select.btnSelect->isDefault());
  EXPECT_TRUE(select.pEdit->isHidden());
  EXPECT_FALSE(select.btnAdd->isEnabled());
  EXPECT_TRUE(select.btnClose->isHidden());
  EXPECT_FALSE(select.btnCancel->isHidden());

  // The first row starts chosen; with nothing chosen the actions do nothing.
  EXPECT_EQ(select.GetSelectedAlias(), Aliases()->Get(0));
  select.Grid->clearSelection();
  // clearSelection() leaves the current index where it was, so that is reset too; otherwise a row
  // could still count as chosen.
  select.Grid->setCurrentIndex(QModelIndex());
  select.aSelectExecute();
  select.aDelExecute();
  EXPECT_EQ(chosen, nullptr);
  // A double click in a read-only select list chooses the row.
  SelectRow(select.Grid, 1);
  // The timer fires inside the event loop of ShowModal(). With &select as its context, it is
  // dropped if the dialog is destroyed first.
  QTimer::singleShot(0, &select, [&] { emit select.Grid->doubleClicked(select.Grid->model()->index(1, 1)); });
  EXPECT_EQ(select.ShowModal(), mrOk);
  EXPECT_EQ(chosen->getName(), "Удалённый");
  // Cancel leaves nothing chosen.
  TfrmListAliases again(&storage, false, false, true, &chosen, false, nullptr);
  SelectRow(again.Grid, 0);
  // chosen still points at "Удалённый" from the previous list, and row 0 is picked before the
  // cancel. Null at the end therefore shows that the caller's pointer is really reset, not merely
  // left alone.
  QTimer::singleShot(0, &again, [&] { again.aSelectExecute(); again.reject(); });
  again.ShowModal();
  EXPECT_EQ(chosen, nullptr);
}

TEST_F(AliasFormsTest, TheAliasFormChecksAndStores) {
  mavtest::TempDir dir;
  std::ofstream((dir.path() / "mavArcStorage.gdb").string()) << "";
  AddAlias("Главный", dir.path().string());
  struct Case {
    const char* name;
    const char* path;
    bool remote;
    const char* server;
    const char* message;
  };
  // Each row breaks one rule and satisfies those checked before it. Blanks count as empty, and
  // "ГЛАВНЫЙ" clashes with "Главный", so names are compared without regard to case. The local rows
  // also show that these checks come before the question about a path without a storage, since
  // just one message is expected.
  const Case cases[] = {
      {"  ", "/x", false, "", "Введите имя псевдонима хранилища"},
      {"ГЛАВНЫЙ", "/x", false, "", "Данное имя псевдонима уже определено. Определите другое имя псевдонима"},
      {"Второй", " ", false, "", "Введите путь к файлам хранилища архивов"},
      {"Второй", "/x", true, " ", "Определите имя удалённого сервера"},
  };
  for (const Case& c : cases) {
    // A new form for each case, so no field or result carries over from the one before.
    TfrmAlias form(Aliases(), true, nullptr);
    form.edtAliasName->setText(QString::fromUtf8(c.name));
    form.edtDatabaseNamePath->setText(QString::fromUtf8(c.path));
    (c.remote ? form.rbRemote : form.rbLocal)->setChecked(true);
    form.edtComputerName->setText(QString::fromUtf8(c.server));
    form.btnOKClick();
    EXPECT_EQ(form.ModalResult(), mrNone) << c.message;
    EXPECT_EQ(Texts(), std::vector<std::string>{c.message});
  }
  // A local path without a storage asks; "No" (the default) keeps the form open.
  {
    TfrmAlias form(Aliases(), true, nullptr);
    form.edtAliasName->setText("Второй");
    form.edtDatabaseNamePath->setText("/nowhere");
    // No answer is queued here, so the form gets the default one.
    form.btnOKClick();
    EXPECT_EQ(form.ModalResult(), mrNone);
    const auto messages = notifier.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].defaultButton, mav::IDNO);
    EXPECT_EQ(messages[0].caption, "Создание нового псевдонима");
    notifier.Clear();
  }
  // A remote name equal to this computer is stored as local.
  {
    TfrmAlias form(Aliases(), true, nullptr);
    form.edtAliasName->setText("Второй");
    form.edtDatabaseNamePath->setText("/srv/db");
    form.rbRemote->setChecked(true);
    // Lower case on purpose: where the machine name has capitals, this also shows that the
    // comparison ignores case.
    form.edtComputerName->setText(QString::fromStdString(mav::GetComputerNameA()).toLower());
    form.btnOKClick();
    EXPECT_EQ(form.ModalResult(), mrOk);
  }
  TmavArcAlias* second = Aliases()->GetAliasOverName("Второй");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getComputerName(), "");
  // Changing the path only keeps the alias; a case-only rename of itself is allowed.
  {
    TfrmAlias form(Aliases(), false, second);
    EXPECT_TRUE(form.rbLocal->isChecked());
    form.edtDatabaseNamePath->setText("/srv/other");
    form.rbRemote->setChecked(true);
    form.edtComputerName->setText("srv9");
    form.btnOKClick();
    EXPECT_EQ(form.ModalResult(), mrOk);
  }
  // The same pointer comes back, so an edit that keeps the name changes the alias in place and
  // pointers held elsewhere stay valid.
  EXPECT_EQ(Aliases()->GetAliasOverName("Второй"), second);
  EXPECT_EQ(second->getDatabaseNamePath(), "/srv/other");
  EXPECT_EQ(second->getComputerName(), "srv9");
  {
    TfrmAlias form(Aliases(), false, second);
    // "ВТОРОЙ" equals "Второй" when case is ignored, so the duplicate check has to leave out the
    // alias being edited.
    form.edtAliasName->setText("ВТОРОЙ");
    form.btnOKClick();
    EXPECT_EQ(form.ModalResult(), mrOk);
  }
  // The lookup would succeed with the old spelling too; getName() is what proves that the new one
  // was stored. From here on the alias is looked up by name, since only an edit that keeps the
  // name was shown to keep the object.
  EXPECT_EQ(Aliases()->GetAliasOverName("ВТОРОЙ")->getName(), "ВТОРОЙ");
  EXPECT_EQ(Aliases()->getCount(), 2);

  // Delete: the question names the computer when it is another one.
  TmavArcAlias* chosen = nullptr;
  TfrmListAliases list(&storage, false, false, false, &chosen, false, nullptr);
  // The list's order is not assumed: the row is 0 or 1 depending on which of the two aliases comes
  // first.
  const int row = Aliases()->GetAliasOverName("ВТОРОЙ") == Aliases()->Get(0) ? 0 : 1;
  SelectRow(list.Grid, row);
  notifier.QueueAnswer(mav::IDNO);
  list.aDelExecute();
  EXPECT_EQ(Aliases()->getCount(), 2);
  SelectRow(list.Grid, row);
  notifier.QueueAnswer(mav::IDYES);
  list.aDelExecute();
  EXPECT_EQ(Aliases()->getCount(), 1);
  // Exactly two copies of the question, one for "No" and one for "Yes". Since the record was last
  // emptied before the accepted forms above, this also shows that none of them raised a message.
  EXPECT_EQ(Texts(), (std::vector<std::string>(
                         2, "Псевдоним, настроенный на хранилище, расположенное в \"srv9:/srv/other\", будет удалён.\nПродолжить ?")));
}

TEST_F(AliasFormsTest, ConnectModeOpensTheStorageOrLeavesNothingChosen) {
  mav::test::TempStorage temp;
  AddAlias("Рабочий", temp.Dir());
  AddAlias("Пропавший", "/nowhere/at/all");
  // With throwing off, a failed connection ends in a message; an exception would escape from the
  // direct call below and end the test.
  storage.IsThrowError = false;
  TmavArcAlias* chosen = nullptr;
  TfrmListAliases list(&storage, true, true, false, &chosen, false, nullptr);
  const int missing = Aliases()->Get(0)->getName() == "Пропавший" ? 0 : 1;
  SelectRow(list.Grid, missing);
  // Called without ShowModal(), because a failed connection does not close the dialog. The
  // successful one further down does, so it runs from a timer.
  list.aConnectExecute();
  EXPECT_EQ(chosen, nullptr);
  EXPECT_FALSE(storage.getConnected());
  // The failure is said, with the alias's name.
  const auto said = Texts();
  ASSERT_FALSE(said.empty());
  // rfind() from position 0 tests for a prefix, leaving the rest of the text free to carry the
  // reason. Only the last message is looked at, as others may precede it.
  EXPECT_EQ(said.back().rfind("Не удалось подсоединиться к хранилищу псевдонима \"Пропавший\"", 0), 0u) << said.back();
  // With two rows, 1 - missing is the other one: 0 gives 1 and 1 gives 0.
  SelectRow(list.Grid, 1 - missing);
  QTimer::singleShot(0, &list, [&] { list.aConnectExecute(); });
  EXPECT_EQ(list.ShowModal(), mrOk);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->getName(), "Рабочий");
  EXPECT_TRUE(storage.getConnected());

  TmavArcAliasPopupEdit editor;
  editor.setTextNoSet("<не выбран>");
  EXPECT_EQ(editor.text(), "<не выбран>");
  editor.setStorage(&storage);
  // The text comes from the alias the storage is connected through; until a storage is set, the
  // text for no alias is shown.
  EXPECT_EQ(editor.text(), "Рабочий");
  EXPECT_TRUE(editor.ConnectProcess);
  EXPECT_FALSE(editor.ReadOnlyProcess);
  EXPECT_TRUE(editor.IsGoConnect);
  // storage belongs to the fixture and outlives temp, so it is closed before temp goes away with
  // the database still open.
  storage.Close();
}

TEST_F(AliasFormsTest, TheFirstRowIsChosenAsItLooks) {
  mav::test::TempStorage temp;
  AddAlias("Единственный", temp.Dir());
  storage.IsThrowError = false;
  TmavArcAlias* chosen = nullptr;
  TfrmListAliases list(&storage, true, true, false, &chosen, false, nullptr);
  // No row clicked: "Подсоединиться к хранилищу" takes the row shown chosen.
  QTimer::singleShot(0, &list, [&] { list.btnConnect->click(); });
  // This also relies on the button being enabled: click() does nothing on a disabled button, and
  // the modal loop would then not end.
  EXPECT_EQ(list.ShowModal(), mrOk);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->getName(), "Единственный");
  EXPECT_TRUE(storage.getConnected());
  storage.Close();
}

TEST_F(AliasFormsTest, NewStorageChecksCreatesAndRegistersItsAlias) {
  mav::test::ServerWritableDir place;
  // Starts non-empty so that the check below can see the constructor clearing it.
  std::string alias = "старое";
  TfrmNewStorage dialog(alias);
  EXPECT_EQ(alias, "");
  // The same dialog is pressed again and again, so its fields keep their values and each step
  // removes one complaint to reach the next check.
  const auto ok = [&] {
    dialog.btnOKClick();
    return dialog.ModalResult();
  };
  EXPECT_EQ(ok(), mrNone);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Имя псевдонима не задано"});
  // The blanks around the name must be trimmed: the alias is later looked up, and returned to the
  // caller, as "Новое".
  dialog.edtAliasName->setText("  Новое  ");
  EXPECT_EQ(ok(), mrNone);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Директория файлов хранилища не задана"});
  dialog.rbRemote->setChecked(true);
  dialog.cbDatabaseNamePath->setText(QString::fromStdString(place.Path() + "/remote"));
  EXPECT_EQ(ok(), mrNone);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Имя сервера не задано"});
  dialog.rbLocal->setChecked(true);
  // Neither "local" nor "storage" exists yet, so a "Yes" has to create both levels.
  const std::string local = place.Path() + "/local/storage";
  dialog.cbDatabaseNamePath->setText(QString::fromStdString(local));
  notifier.QueueAnswer(mav::IDNO);
  EXPECT_EQ(ok(), mrNone);
  EXPECT_FALSE(fs::exists(local));
  dialog.cbFromScriptStorage->setChecked(true);
  dialog.edtFileScriptStorage->setText(" ");
  notifier.QueueAnswer(mav::IDYES);
  EXPECT_EQ(ok(), mrNone);
  // The folder is made before the script is checked, so it exists although this attempt is
  // refused.
  EXPECT_TRUE(fs::is_directory(local));
  auto texts = Texts();
  // The "No" step did not empty the record, so it holds the question twice, then the complaint
  // about the script.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Директория \"" + local + "\" не создана. Создать ?");
  EXPECT_EQ(texts[2], "Файл скрипта хранилища не задан");
  dialog.edtFileScriptStorage->setText("/no/such.sql");
  EXPECT_EQ(ok(), mrNone);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Файл скрипта хранилища \"/no/such.sql\" не найден"});
  // Nothing is registered by the refused attempts; the alias appears only together with a created
  // storage.
  EXPECT_EQ(Aliases()->GetAliasOverName("Новое"), nullptr);
  dialog.cbFromScriptStorage->setChecked(false);
  EXPECT_EQ(ok(), mrOk);
  EXPECT_EQ(alias, "Новое");
  EXPECT_EQ(Texts(), std::vector<std::string>{"Хранилище успешно создано в папке \"" + local + "\""});
  TmavArcAlias* made = Aliases()->GetAliasOverName("Новое");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getDatabaseNamePath(), local);
  EXPECT_TRUE(fs::exists(local + "/mavArcStorage.gdb"));

  // Again in the same folder: refused; through the server: no local checks, computer in the text.
  std::string second;
  TfrmNewStorage remote(second);
  remote.edtAliasName->setText("Удалённое");
  remote.cbDatabaseNamePath->setText(QString::fromStdString(local));
  // The local mode is in force without being chosen, and the database made above is found in the
  // folder.
  remote.btnOKClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"В директории \"" + local + "\" уже создано хранилище"});
  remote.rbRemote->setChecked(true);
  remote.cbComputerName->setText("127.0.0.1");
  const std::string far = place.Path() + "/far";
  // The remote mode makes no local checks and offers no folder, so the test prepares one. Group
  // rights are added because the server, not this process, writes the file there.
  fs::create_directory(far);
  fs::permissions(far, fs::perms::owner_all | fs::perms::group_all);
  remote.cbDatabaseNamePath->setText(QString::fromStdString(far));
  remote.btnOKClick();
  EXPECT_EQ(remote.ModalResult(), mrOk);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Хранилище успешно создано в папке \"127.0.0.1:" + far + "\""});
  EXPECT_EQ(Aliases()->GetAliasOverName("Удалённое")->getComputerName(), "127.0.0.1");
  // Both databases are dropped through the server, including the one made locally, while the
  // temporary folder still exists.
  DropDatabase("127.0.0.1:" + local + "/mavArcStorage.gdb");
  DropDatabase("127.0.0.1:" + far + "/mavArcStorage.gdb");
}

TEST_F(AliasFormsTest, NewStorageWithoutTheProgramRootSaysWhichSettingAndLeavesNoFolder) {
  mav::test::ServerWritableDir place;
  // Points the program root at a folder that does not exist, which makes the creation fail after
  // the questions have been answered.
  root.SetRoot(place.Path() + "/no program root");
  std::string alias;
  TfrmNewStorage dialog(alias);
  dialog.edtAliasName->setText("Без корня");
  const std::string local = place.Path() + "/new/storage";
  dialog.cbDatabaseNamePath->setText(QString::fromStdString(local));
  notifier.QueueAnswer(mav::IDYES);
  dialog.btnOK->click();  // as the user does: a failure becomes an error box
  EXPECT_EQ(dialog.ModalResult(), mrNone);
  // Checks the upper of the two missing levels: after the "Yes", neither "new" nor "new/storage"
  // may be left behind.
  EXPECT_FALSE(fs::exists(place.Path() + "/new"));
  // The texts are joined, so the test does not depend on how many messages there are or in which
  // order they come.
  std::string all;
  for (const auto& text : Texts()) all += text + "|";
  EXPECT_NE(all.find("Ошибка в установке программы\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\"RootPath\""), std::string::npos) << all;
  EXPECT_EQ(Aliases()->GetAliasOverName("Без корня"), nullptr);
}

namespace {

// A closed window may still be among the top-level widgets, so finding one is not enough; it must
// also be visible.
bool WaitWindowShown() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (qobject_cast<TmavArcWaitWindow*>(window) && window->isVisible()) return true;
  return false;
}

// The wait window each time it is painted, and whether any of the wait is left when a message comes.
class WaitWatch : public mav::RecordingNotifier, public QObject {
public:
  // Values copied at the moment of painting, because the wait window is gone by the time the test
  // looks at them.
  struct Painted {
    bool waitCursor, visible, modal;
    QString title, text;
  };
  std::vector<Painted> painted;
  std::vector<bool> waitAtMessage;

  int Message(const mav::NotifyMessage& message) override {
    // Noted before the message is passed on, so it tells what was on screen when the box was about
    // to appear.
    waitAtMessage.push_back(QApplication::overrideCursor() || WaitWindowShown());
    return RecordingNotifier::Message(message);
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* window = qobject_cast<TmavArcWaitWindow*>(object);
    // Only a paint event counts. A window that was shown but not drawn while the creation kept the
    // thread busy would leave painted empty and fail the test.
    if (window && event->type() == QEvent::Paint) {
      const QCursor* cursor = QApplication::overrideCursor();
      painted.push_back({cursor && cursor->shape() == Qt::WaitCursor, window->isVisible(), window->isModal(),
                         window->windowTitle(), window->lblText->text()});
    }
    // False lets the event go on to its receiver; the filter just watches.
    return false;
  }
};

}  // namespace

// The creation takes seconds: meanwhile the wait cursor and a wait window show; both are gone
// before the message that ends it, whether the storage was made, refused or the creation raised.
TEST_F(AliasFormsTest, NewStorageShowsThatItWorksUntilTheEnd) {
  mav::test::ServerWritableDir place;
  const std::string badScript = place.Path() + "/bad.sql";
  // A CREATE TABLE without a name, so running the script fails with a syntax error.
  std::ofstream(badScript) << "CREATE TABLE (;\n";
  struct Case {
    const char* name;
    bool script, raise;
    const char* message;
  };
  // The last two rows run the same bad script and differ in IsThrowError: off, the dialog gives
  // its own refusal; on, the exception's text reaches the user.
  const Case cases[] = {
      {"made", false, true, "Хранилище успешно создано в папке \""},
      {"refused", true, false, "Ошибка создания хранилища"},
      {"raised", true, true, "Token unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitWatch watch;
    // Takes the place of the fixture's notifier for this case, so the messages are read from watch
    // and not through Texts().
    mav::ScopedNotifier useWatch{watch};
    QApplication::instance()->installEventFilter(&watch);
    std::string alias;
    TfrmNewStorage dialog(alias);
    dialog.Storage()->IsThrowError = c.raise;
    dialog.show();
    dialog.edtAliasName->setText(QString::fromUtf8(c.name));
    const std::string dir = place.Path() + "/" + c.name;
    // The folder already exists, so no question about creating it adds to the single message
    // expected below.
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all);
    dialog.cbDatabaseNamePath->setText(QString::fromStdString(dir));
    dialog.cbFromScriptStorage->setChecked(c.script);
    // The path is filled in for each case but matters only where the check box is set.
    dialog.edtFileScriptStorage->setText(QString::fromStdString(badScript));
    // click() runs the handler before it returns, so the whole creation is over on the next line.
    // It goes through the button because the "raised" case needs the exception turned into an
    // error box.
    dialog.btnOK->click();
    // Removed before the first ASSERT, which could leave the test early with the filter still
    // installed.
    QApplication::instance()->removeEventFilter(&watch);

    ASSERT_FALSE(watch.painted.empty());
    for (const auto& seen : watch.painted) {
      EXPECT_TRUE(seen.waitCursor);
      EXPECT_TRUE(seen.visible);
      EXPECT_TRUE(seen.modal);
      EXPECT_EQ(seen.title, "Создание хранилища");
      EXPECT_EQ(seen.text, "Создание хранилища, подождите...");
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(WaitWindowShown());
    const auto messages = watch.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].text.find(c.message), std::string::npos) << messages[0].text;
    // One message, and at that moment neither the wait cursor nor the wait window was left.
    EXPECT_EQ(watch.waitAtMessage, std::vector<bool>{false});
    // Only the "made" case ends with OK and has a database to drop.
    if (dialog.ModalResult() == mrOk) DropDatabase("127.0.0.1:" + dir + "/mavArcStorage.gdb");
  }
}

TEST_F(AliasFormsTest, DeleteByAliasOrByLocation) {
  mav::test::TempStorage first;
  mav::test::TempStorage second;
  AddAlias("Первое", first.Dir());
  AddAlias("Второе", second.Dir());
  {
    // Not found through the text shown for no alias; "No" ends with Cancel.
    TfrmDeleteStorage dialog;
    // The refusal leaves the dialog usable: the next step just types an alias and presses again.
    dialog.btnOKClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Псевдоним хранилища не найден"});
    dialog.edtAlias->Edit->setText("Первое");
    notifier.QueueAnswer(mav::IDNO);
    dialog.btnOKClick();
    EXPECT_EQ(dialog.ModalResult(), mrCancel);
    // Both switches must stand at true once the declined deletion is over.
    EXPECT_TRUE(dialog.Storage()->IsCheckVersion);
    EXPECT_TRUE(dialog.Storage()->AutoReloadObjects);
  }
  {
    // A second attachment keeps the drop from happening.
    mav::db::Database held;
    held.Attach("127.0.0.1:" + first.Path(), mav::test::SysmavParams());
    TfrmDeleteStorage dialog;
    dialog.edtAlias->Edit->setText("Первое");
    // With throwing off, the failed drop ends the dialog with Cancel and does not raise out of
    // btnOKClick().
    dialog.Storage()->IsThrowError = false;
    notifier.QueueAnswer(mav::IDYES);
    dialog.btnOKClick();
    EXPECT_EQ(dialog.ModalResult(), mrCancel);
    EXPECT_TRUE(fs::exists(first.Path()));
    // Releases the database so that the next block can drop the same file.
    held.Detach();
    notifier.Clear();
  }
  {
    TfrmDeleteStorage dialog;
    dialog.edtAlias->Edit->setText("Первое");
    notifier.QueueAnswer(mav::IDYES);
    dialog.btnOKClick();
    EXPECT_EQ(dialog.ModalResult(), mrOk);
    EXPECT_FALSE(fs::exists(first.Path()));
    // Deleting by alias removes the alias along with the database file.
    EXPECT_EQ(Aliases()->GetAliasOverName("Первое"), nullptr);
  }
  {
    TfrmDeleteStorage dialog;
    dialog.rbOvetDatabaseNamePath->setChecked(true);
    dialog.edtDatabaseNamePath->setText(QString::fromStdString(second.Dir()));
    notifier.QueueAnswer(mav::IDYES);
    dialog.btnOKClick();
    EXPECT_EQ(dialog.ModalResult(), mrOk);
    EXPECT_FALSE(fs::exists(second.Path()));
    // Deleting by location drops just the database; the alias that points there stays registered.
    EXPECT_NE(Aliases()->GetAliasOverName("Второе"), nullptr);
  }
}
