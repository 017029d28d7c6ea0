/*
 * Drives the view-group windows against a temporary database and checks what they show, what they
 * report and what they store. Each test fills the storage with one task and its parameters, adds
 * groups, then operates a window through its widgets and actions. Messages go to a recording
 * notifier, which also supplies queued answers to questions. Results are read in the in-memory
 * lists and, over a second connection, in the tables. The parameter book must exist before a group
 * can be made.
 */
#include "admin/view_group_forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "admin/user_dialogs.h"
#include "catalogue/task_book.h"
#include "catalogue/view_groups.h"
#include "db/query.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;

namespace {

// GoogleTest builds a new fixture per test, so each one starts with its own storage, an empty
// parameter list and an empty message record.
class ViewGroupWindowsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
    mav::SetApplicationTitle("Группы");
  }
  // The application title is set through a free function and outlives the fixture, so it is reset
  // here.
  void TearDown() override {
    mav::SetApplicationTitle("");
    storage.Close();
  }
  void MakeBook() {
    const int boiler = storage.getListTasks()->AddToStorage("Котельная");
    for (const char* name : {"Давление", "Уровень", "Расход"})
      pars.push_back(storage.getListPar()->AddToStorage(name, name, boiler, 0, 0, 0, false, ""));
  }
  // Needs MakeBook first, because it reads pars[0]. That parameter is also the group's only
  // reference, so the group is not empty.
  TmavArcViewGroup* MakeGroup(const std::string& name, int order) {
    TmavArcViewGroup* group = nullptr;
    storage.getListViewGroup()->AddToStorageGroup(0, name, pars[0]->Id, order, true, &group);
    group->AddToStorageRefPar(0, pars[0], 0xFF, 1, true);
    return group;
  }
  // Uses its own connection and transaction, so the answer comes from the database and not from
  // the storage's objects. First-column values are joined with "|": rows 1, 2, 3 give "1|2|3", and
  // no rows give an empty string.
  std::string Scalar(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    std::string all;
    while (q.Fetch()) all += (all.empty() ? "" : "|") + q.Fields(0).AsString();
    return all;
  }
  // Runs code on the window that opens modally next.
  template <class W>
  static void OnModal(std::function<void(W*)> act) {
    // Must be queued before the call that opens the window, since that call blocks. The zero timer
    // then fires inside the dialog's own event loop, when the dialog is already the active modal
    // widget.
    QTimer::singleShot(0, [act] {
      auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
      if (window) act(window);
    });
  }
  static QStringList TopTexts(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
  }

  // Members are destroyed in reverse order: the notifier hook goes before the notifier it refers
  // to, and the storage before the temporary place it was opened in.
  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  std::vector<TmavArcPar*> pars;
};

}  // namespace

TEST_F(ViewGroupWindowsTest, EntryPointsReportToTheStorageAndKeepTheCallersValues) {
  // With throwing off, the refusals below can be read from LastErrorMessage. The flag is set back
  // at the end.
  storage.IsThrowError = false;
  std::string name = "как было";
  User_ShowListGroups(&storage, name, true, false, true, true);
  EXPECT_EQ(storage.LastErrorMessage, "Справочник параметров пустой");
  EXPECT_EQ(name, "как было");
  // Starts as true so that a call resetting the flag to false would be noticed.
  bool added = true;
  User_ShowAddNewGroup("", &storage, added);
  EXPECT_TRUE(added);

  MakeBook();
  MakeGroup("Котлы", 1);
  bool changed = true;
  User_ShowGroup("Нет такой", &storage, changed, true);
  EXPECT_EQ(storage.LastErrorMessage, "Группа \"Нет такой\" не нйдена");
  EXPECT_TRUE(changed);

  // Cancel leaves the name; choosing a row and "Выбрать" hands it back.
  OnModal<TfrmViewGroups>([](TfrmViewGroups* w) { w->BtnCancel->click(); });
  User_ShowListGroups(&storage, name, true, false, true, true);
  EXPECT_EQ(name, "как было");
  OnModal<TfrmViewGroups>([](TfrmViewGroups* w) {
    // Checked inside the callback because isVisible is true only while the window is actually
    // shown.
    EXPECT_TRUE(w->BottomPanel->isVisible());
    EXPECT_FALSE(w->BtnClose->isVisible());
    w->setSelectedNameGroup("Котлы");
    w->BtnSelect->click();
  });
  User_ShowListGroups(&storage, name, true, false, true, true);
  EXPECT_EQ(name, "Котлы");
  storage.IsThrowError = true;
}

TEST_F(ViewGroupWindowsTest, TheGroupsWindowSortsChangesDeletesAndWritesTheUserOrder) {
  MakeBook();
  // Both the backslash and the colon split a name into folder and group: these three groups make
  // the folders "Котлы" and "Насосы".
  TmavArcViewGroup* b = MakeGroup("Котлы\\Б-давление", 1);
  TmavArcViewGroup* a = MakeGroup("Котлы\\а-уровень", 2);
  TmavArcViewGroup* c = MakeGroup("Насосы:Mixed Case", 0);
  TfrmViewGroups window(&storage, storage.getListViewGroup(), false, true, false, true);
  window.show();
  // Three groups made here plus the "Все параметры" row.
  EXPECT_EQ(window.Footer->text(), "Кол-во: 4");
  window.Pages->setCurrentIndex(1);
  EXPECT_EQ(TopTexts(window.Tree), (QStringList{"Все параметры", "Котлы", "Насосы"}));
  QTreeWidgetItem* boilers = window.Tree->topLevelItem(1);
  // Alphabet mode: by group name, case-sensitive ("Б" before "а"); user mode: by index order.
  EXPECT_EQ(boilers->child(0)->text(0), "Б-давление");
  window.SetUserSort(true);
  // "Насосы" moves ahead because its group has index 0, while those in "Котлы" have 1 and 2.
  EXPECT_EQ(TopTexts(window.Tree), (QStringList{"Все параметры", "Насосы", "Котлы"}));
  window.SetUserSort(false);

  // Refusals on the all-parameters row.
  window.setSelectedNameGroup("Все параметры");
  window.ActionChange();
  window.ActionDelete();
  auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Группа \"Все параметры\" не может быть изменена");
  EXPECT_EQ(messages[1].text, "Группа \"Все параметры\" не может быть удалена");
  EXPECT_EQ(messages[0].caption, "Группы параметров просмотра");

  // A drop among siblings is taken; onto another folder's group it is refused.
  window.SetUserSort(true);
  EXPECT_EQ(TopTexts(window.Tree), (QStringList{"Все параметры", "Насосы", "Котлы"}));
  // Fetched again because user order moved this folder from row 1 to row 2.
  boilers = window.Tree->topLevelItem(2);
  QTreeWidgetItem* pumps = window.Tree->topLevelItem(1);
  EXPECT_FALSE(window.DropNode(boilers->child(0), pumps->child(0)));
  ASSERT_EQ(boilers->child(0)->text(0), "Б-давление");
  // The dropped row lands before its target. The same holds for the folder drop below, which
  // carries both boiler groups along.
  ASSERT_TRUE(window.DropNode(boilers->child(1), boilers->child(0)));
  EXPECT_EQ(boilers->child(0)->text(0), "а-уровень");
  ASSERT_TRUE(window.DropNode(boilers, pumps));
  window.Pages->setCurrentIndex(0);  // writes the order back
  // Groups are renumbered from 0 in tree order across folders: "а-уровень" goes from 2 to 0,
  // "Б-давление" stays at 1 and the pump group goes from 0 to 2. The "Все параметры" row is not in
  // the table.
  EXPECT_EQ(Scalar("SELECT \"Name\" || '=' || \"IndexOrder\" FROM \"mavViewGroups\" ORDER BY \"IndexOrder\""),
            "Котлы\\а-уровень=0|Котлы\\Б-давление=1|Насосы:Mixed Case=2");
  EXPECT_EQ(storage.TransactionCount, 0);
  EXPECT_EQ(a->IndexOrder, 0);
  EXPECT_EQ(c->Name, "Насосы:Mixed Case");

  // Delete: "no" keeps the group, "yes" removes it.
  notifier.Clear();
  window.setSelectedNameGroup(QString::fromStdString(b->Name));
  // The answer must be queued before the action, which asks its question while running.
  notifier.QueueAnswer(mav::IDNO);
  window.ActionDelete();
  EXPECT_NE(storage.getListViewGroup()->GetViewGroupOverName("Котлы\\Б-давление"), nullptr);
  notifier.QueueAnswer(mav::IDYES);
  window.ActionDelete();
  EXPECT_EQ(storage.getListViewGroup()->GetViewGroupOverName("Котлы\\Б-давление"), nullptr);
  messages = notifier.Messages();
  // One question per attempt; a successful deletion adds no message of its own.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Группа \"Котлы\\Б-давление\" будет удалена. Продолжить ?");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Warning);
  EXPECT_EQ(messages[0].buttons, mav::MB_YESNO);
  EXPECT_TRUE(messages[0].taskModal);
}

TEST_F(ViewGroupWindowsTest, WithoutEditingTheWindowOnlyShowsAndTwoWindowsSortOnTheirOwn) {
  MakeBook();
  MakeGroup("Б", 1);
  MakeGroup("А", 2);
  TfrmViewGroups viewer(&storage, storage.getListViewGroup(), false, false, false, false);
  EXPECT_EQ(viewer.BtnChange->text(), "Просмотр");
  EXPECT_FALSE(viewer.BtnAdd->isEnabled());
  EXPECT_FALSE(viewer.BtnDelete->isEnabled());
  TfrmViewGroups other(&storage, storage.getListViewGroup(), false, false, false, true);
  viewer.Pages->setCurrentIndex(1);
  other.Pages->setCurrentIndex(1);
  other.SetUserSort(true);
  // Both windows share one group list, yet the sort mode belongs to the window. "Б" has index 1
  // and "А" has 2, so user order reverses the alphabet.
  EXPECT_EQ(TopTexts(viewer.Tree), (QStringList{"А", "Б"}));
  EXPECT_EQ(TopTexts(other.Tree), (QStringList{"Б", "А"}));
  // Both rows are top-level siblings, so the refusal does not come from the folder rule.
  EXPECT_FALSE(viewer.DropNode(viewer.Tree->topLevelItem(1), viewer.Tree->topLevelItem(0)));
}

TEST_F(ViewGroupWindowsTest, TheEditorChecksStoresAndKeepsItselfOpenOnFailure) {
  MakeBook();
  MakeGroup("Котлы", 1);
  TmavArcListViewGroup* groups = storage.getListViewGroup();
  {
    // A null group means a new one is being created.
    TfrmViewGroup editor(groups, true, nullptr);
    EXPECT_EQ(editor.windowTitle(), "Создание новой группы просмотра");
    // Each refusal must give exactly one message. A failed ASSERT leaves only this lambda, not the
    // whole test.
    const auto refuse = [&](const char* name, const char* text) {
      notifier.Clear();
      editor.EditName->setText(QString::fromUtf8(name));
      editor.ActionOk();
      ASSERT_EQ(notifier.Messages().size(), 1u) << name;
      EXPECT_EQ(notifier.Messages()[0].text, text);
      EXPECT_EQ(notifier.Messages()[0].caption, "Создание новой группы просмотра");
    };
    refuse("", "Имя группы не задано");
    // Names are compared without regard to case: "Котлы" already exists.
    refuse("КОТЛЫ", "Группа с таким названием уже существует");
    refuse("Насосы", "В группе должен присутствовать хотя бы один параметр");
    editor.AddAll();
    ASSERT_EQ(editor.Copy()->getListRefPar()->getCount(), 3);
    editor.RemoveAll();
    editor.PagesOutside->setCurrentIndex(1);
    // Selecting the single task row brings in all three of its parameters.
    editor.TreeOutside->topLevelItem(0)->setSelected(true);
    editor.AddOne();
    EXPECT_EQ(editor.Copy()->getListRefPar()->getCount(), 3);
    // A name the storage cannot hold: the store fails and the editor stays.
    notifier.Clear();
    editor.EditName->setText(QString::fromUtf8("Группа 组"));
    editor.ActionOk();
    // mrNone means the dialog has not been closed. The chosen parameters survive the failure, so
    // the next attempt only needs a new name.
    EXPECT_EQ(editor.ModalResult(), mrNone);
    EXPECT_EQ(notifier.Messages().size(), 1u);
    notifier.Clear();
    editor.EditName->setText("Насосы");
    editor.ActionOk();
    EXPECT_EQ(editor.ModalResult(), mrOk);
    for (const auto& m : notifier.Messages()) ADD_FAILURE() << m.text;
  }
  EXPECT_EQ(Scalar("SELECT r.\"IndexOrder\" FROM \"mavViewRefParGroup\" r JOIN \"mavViewGroups\" g "
                   "ON g.\"Id\" = r.\"IdViewGroups\" WHERE g.\"Name\" = 'Насосы' ORDER BY 1"),
            "1|2|3");

  // A rename in letter case only is stored (the book loaded again, with the group's references).
  groups->Reload();
  // Looked up after the reload so that the pointer refers to the newly loaded group.
  TmavArcViewGroup* pumps = groups->GetViewGroupOverName("Насосы");
  ASSERT_NE(pumps, nullptr);
  {
    // The duplicate check must leave out the edited group itself, since "НАСОСЫ" equals its
    // present name when case is ignored.
    TfrmViewGroup editor(groups, true, pumps);
    EXPECT_EQ(editor.windowTitle(), "Группа параметров просмотра \"Насосы\" ");
    editor.EditName->setText("НАСОСЫ");
    editor.ActionOk();
    EXPECT_EQ(editor.ModalResult(), mrOk);
  }
  // The editor works on a copy, but a successful store also updates the group object passed in.
  EXPECT_EQ(pumps->Name, "НАСОСЫ");
  EXPECT_EQ(Scalar("SELECT \"Name\" FROM \"mavViewGroups\" WHERE \"Name\" STARTING WITH 'НАС'"), "НАСОСЫ");
}
