// The viewer over the real view control of mavArc and a storage on the database server.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include "shell_fixture.h"
#include "storage/arc_common.h"
#include "storage_fixture.h"  // core tests
#include "test_paths.h"

namespace viewertest {
namespace {

using namespace mavArc;

// mavArc alone registered: the view control is the library's own.
class RealControl : public ShellTest {
protected:
  static void SetUpTestSuite() {
    if (!database) database = new mav::test::TempStorage();
  }
  static void TearDownTestSuite() {
    delete database;
    database = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(RunRegsvr(Dir(), {"-s", MAV_ARC_LIBRARY}), 0);
    Script().Reset();
    mav::SetApplicationTitle("Просмотр архивов");
    config = std::make_unique<TConfigProgramView>();
    config->RunShowConfigViewData = false;
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true);
    key->WriteString("RootPath", mav::test::SqlDir());
  }
  static QString StorageDir() { return QString::fromStdString(database->Dir()); }
  static inline mav::test::TempStorage* database = nullptr;
};

// The settings go into the control by dispatch id and come back the same; the binding hands the
// storage over and the release takes it back.
TEST_F(RealControl, PushPullAndBindingOverAServerStorage) {
  auto storage = std::make_unique<TmavArcStorage>();
  storage->setIsThrowError(true);
  storage->setDatabaseNamePath(StorageDir());
  storage->setConnected(true);
  ASSERT_TRUE(storage->Connected());
  TmavArcViewX view;
  EXPECT_NE(view.Widget(), nullptr);
  view.SetStorage(storage.get());
  TConfigProgramView pushed;
  pushed.TypeQueryDateTime = 1;
  pushed.LastTypeTime = 3;
  pushed.LastCountTime = 6;
  pushed.LastMonth = 3;
  pushed.LastYear = 2025;
  pushed.IsShowEvents = false;
  pushed.IsShowLogBookOG = false;
  pushed.IsSetViewGroupFilterOverObjectForLogBookOG = true;
  pushed.TypePeriodRsrv = 2;
  ASSERT_NO_THROW(pushed.ApplySettingsToView(view));
  TConfigProgramView pulled;
  ASSERT_NO_THROW(pulled.ReadSettingsFromView(view));
  EXPECT_EQ(pulled.TypeQueryDateTime, 1u);
  EXPECT_EQ(pulled.LastTypeTime, 3u);
  EXPECT_EQ(pulled.LastCountTime, 6);
  EXPECT_EQ(pulled.LastMonth, 3);
  EXPECT_EQ(pulled.LastYear, 2025);
  EXPECT_EQ(pulled.NameViewGroup, pushed.NameViewGroup);
  EXPECT_TRUE(pulled.IsShowPeriodicAnalogs);
  EXPECT_FALSE(pulled.IsShowEvents);
  EXPECT_FALSE(pulled.IsShowLogBookOG);
  EXPECT_TRUE(pulled.IsSetViewGroupFilterOverObjectForLogBookOG);
  EXPECT_EQ(pulled.TypePeriodRsrv, 2u);
  for (int id = viewdispid::IsAutoUpdatePeriodicAnalogs; id <= viewdispid::IsAutoUpdateLogBookOG; ++id)
    EXPECT_FALSE(view.GetBool(id)) << id;
  EXPECT_NO_THROW(view.GetString(viewdispid::Caption));
  const int page = view.GetInt(viewdispid::ActivePageViewData);
  EXPECT_GE(page, 0);
  EXPECT_LE(page, 6);
  storage.reset();
  EXPECT_EQ(view.Storage(), nullptr);
}

// The settings hold the groups of the storage looked at before: a new window over another storage
// keeps only the groups it has, and all parameters when it has none of them.
TEST_F(RealControl, ANewWindowKeepsOnlyTheGroupsItsStorageHas) {
  TmavArcStorage storage;
  storage.setIsThrowError(true);
  storage.setDatabaseNamePath(StorageDir());
  TmavArcViewX view;
  // Not connected: nothing to compare with, the groups stay.
  view.SetString(viewdispid::NameViewGroup, QStringLiteral("Котлы || Насосы"));
  TfrmMain::KeepKnownViewGroups(view, storage);
  EXPECT_EQ(view.GetString(viewdispid::NameViewGroup).toStdString(), "Котлы || Насосы");

  storage.setConnected(true);
  ASSERT_TRUE(storage.Connected());
  mav::com::ComPtr<Mavarc_tlb::ImavArcListViewGroup> groups;
  ASSERT_EQ(storage.DefaultInterface()->get_ListViewGroup(groups.Put()), mav::com::S_OK);
  Mavarc_tlb::TmavArcViewGroup* group = nullptr;
  ASSERT_EQ(groups->Add("Котлы", 0, 1, -1, &group), mav::com::S_OK);
  Mavarc_tlb::FreeTmavArcViewGroup(group);
  const std::pair<const char*, const char*> cases[] = {
      {"Группа прежнего хранилища", "Все параметры"},
      {"Котлы || Группа прежнего хранилища", "Котлы"},
      {"Котлы", "Котлы"},
      {"Все параметры", "Все параметры"},
  };
  for (const auto& [settings, kept] : cases) {
    view.SetString(viewdispid::NameViewGroup, QString::fromUtf8(settings));
    TfrmMain::KeepKnownViewGroups(view, storage);
    EXPECT_EQ(view.GetString(viewdispid::NameViewGroup).toStdString(), kept) << settings;
  }
}

// The library's messages reach the host's notifier: OK in the view-parameter dialog without a
// connected storage says so where the viewer shows its own messages.
TEST_F(RealControl, TheLibrarysMessagesReachTheHost) {
  TmavArcViewX view;
  ASSERT_NE(view.Widget(), nullptr);
  QTimer::singleShot(300, [] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    for (auto* button : dialog->findChildren<QPushButton*>())
      if (button->text() == QLatin1String("OK")) {
        button->click();
        break;
      }
    QTimer::singleShot(100, dialog, [dialog] {
      if (auto* modal = qobject_cast<QDialog*>(dialog)) modal->reject();
      else dialog->close();
    });
  });
  view.User_EditConfigViewData(false);
  std::string all;
  for (const auto& text : Messages()) all += text + "|";
  EXPECT_NE(all.find("Соединение с хранилищем не установлено"), std::string::npos) << all;
}

}  // namespace
}  // namespace viewertest
