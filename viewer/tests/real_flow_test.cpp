// The new-window flow of the frame over the real view control: its view-parameter dialog driven
// like a user, the window connected to a fresh storage on the database server, the pages filled.
#include <QAbstractItemModel>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

#include <cmath>
#include <cstring>

#include "admin/tests/modal_driver.h"
#include "automation/handle_table.h"
#include "platform/clock.h"
#include "shell_fixture.h"
#include "storage/arc_common.h"
#include "storage_fixture.h"  // core tests
#include "test_paths.h"

namespace viewertest {
namespace {

using namespace mavArc;
using namespace Mavarc_tlb;
using mav::com::ComPtr;

constexpr double kMinute = 1.0 / 1440;
constexpr char kWriterGuid[] = "{3B7D51A4-61C2-4E0B-8F3A-5C9D2E7B1A06}";

// mavArc alone registered, a storage of the test's own, the frame connecting to it by path.
class RealFlow : public ShellTest {
protected:
  void SetUp() override {
    ASSERT_EQ(RunRegsvr(Dir(), {"-s", MAV_ARC_LIBRARY}), 0);
    Script().Reset();
    mav::SetApplicationTitle("Просмотр архивов");
    auto key = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true);
    key->WriteString("RootPath", mav::test::SqlDir());
    database = std::make_unique<mav::test::TempStorage>();
    config = std::make_unique<TConfigProgramView>();
    config->RunShowConfigViewData = false;
    config->IsConnectToMainStorage = true;
    config->AliasName.clear();
    config->DatabaseNamePath = QString::fromStdString(database->Dir());
  }
  void TearDown() override {
    ShellTest::TearDown();
    database.reset();
  }

  //! Writes rows of two parameters into the non-periodic analog and counter archives today, a
  //! minute apart from 00:01 + first minutes; the count per kind. The first call adds a row yesterday.
  void WriteToday(int analogs, int counters, int first = 0) {
    TmavArcStorage writer;
    writer.setIsThrowError(true);
    writer.setDatabaseNamePath(config->DatabaseNamePath);
    writer.setConnected(true);
    ASSERT_TRUE(writer.Connected());
    ImavArcStorage* storage = writer.DefaultInterface();
    const int32_t parA = Parameter(storage, "Давление котла", "RF:1");
    const int32_t parB = Parameter(storage, "Уровень котла", "RF:2");
    ASSERT_NE(parA, 0);
    ASSERT_NE(parB, 0);
    ASSERT_EQ(storage->StartWriteData(kWriterGuid, 0), mav::com::S_OK);
    const double day = std::floor(mav::Now());
    auto analog = NoPeriodic(storage, Mavarc_tlb::taNoPeriodicAnalog);
    auto counter = NoPeriodic(storage, Mavarc_tlb::taNoPeriodicCounter);
    ASSERT_TRUE(analog && counter);
    for (int i = 0; i < analogs; ++i)
      EXPECT_EQ(analog->AddAnalog(i % 2 ? parB : parA, day + (first + i + 1) * kMinute, 1.5 + first + i, 192), mav::com::S_OK);
    for (int i = 0; i < counters; ++i)
      EXPECT_EQ(counter->AddCounter(i % 2 ? parB : parA, day + (first + i + 1) * kMinute, 100 + first + i, 192), mav::com::S_OK);
    // Yesterday's rows stay outside the window's day.
    if (first == 0) {
      EXPECT_EQ(analog->AddAnalog(parA, day - 2 * kMinute, 9.5, 192), mav::com::S_OK);
    }
    EXPECT_EQ(storage->StopWriteData(kWriterGuid), mav::com::S_OK);
  }
  static int32_t Parameter(ImavArcStorage* storage, const QString& name, const QString& code) {
    ComPtr<ImavArcListPar> pars;
    EXPECT_EQ(storage->get_ListPar(pars.Put()), mav::com::S_OK);
    if (!pars) return 0;
    TmavArcPar* par = nullptr;
    pars->FindByCodeAndIdTask(code, tCnfg, &par);
    if (!par) {
      EXPECT_EQ(pars->Add2(name, code, tCnfg, 0, 100, 0, 0, "", &par), mav::com::S_OK);
    }
    const int32_t id = par ? par->Id : 0;
    FreeTmavArcPar(par);
    return id;
  }
  static ComPtr<ImavArcNoPeriodicArc> NoPeriodic(ImavArcStorage* storage, Mavarc_tlb::TmavArcEnumTypeArc kind) {
    ComPtr<ImavArcListNoPeriodicArc> list;
    EXPECT_EQ(storage->get_ListNoPeriodicArc(list.Put()), mav::com::S_OK);
    ComPtr<ImavArcNoPeriodicArc> arc;
    if (list) list->FindByTypeArc(kind, arc.Put());
    if (list && !arc) {
      EXPECT_EQ(list->Add2(QString("Архив %1").arg(kind), kind, 30, 0, 0, arc.Put()), mav::com::S_OK);
    }
    return arc;
  }

  //! The control's form, reached as a caller of the same process reaches it: by its handle.
  static QWidget* Form(TfrmViewData& window) {
    int32_t handle = 0;
    if (window.View().ControlInterface()->get_VCLObject(&handle) != mav::com::S_OK) return nullptr;
    return mav::com::HandleTable::Resolve<QWidget>(handle, mav::com::HandleKind::ViewForm);
  }
  //! The rows shown on the page of that tab text; -1 without the page.
  static int Rows(QWidget* form, const QString& tab) {
    auto* tabs = form ? form->findChild<QTabWidget*>() : nullptr;
    for (int i = 0; tabs && i < tabs->count(); ++i) {
      if (tabs->tabText(i) != tab) continue;
      auto* tree = tabs->widget(i)->findChild<QTreeView*>();
      return tree && tree->model() ? tree->model()->rowCount() : -1;
    }
    return -1;
  }
  //! A step pressing the button of that text in the view-parameter dialog.
  static mavtest::ModalDriver::Step Press(const QString& text, std::vector<std::string>& seen) {
    return [text, &seen](QWidget* dialog) {
      seen.push_back(dialog->metaObject()->className());
      for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == text && button->isEnabled()) return button->click();
      dialog->close();
    };
  }

  std::unique_ptr<mav::test::TempStorage> database;
};

// Cancelled: the dialog ran over a connected control and no window, list item or handle is left.
TEST_F(RealFlow, CancelledDialogLeavesNoWindow) {
  WriteToday(1, 1);
  mav::com::WindowHandle(&Main());  // the frame's own handle lives with the frame
  const size_t handles = mav::com::HandleTable::Count();

  std::vector<std::string> dialogs;
  {
    mavtest::ModalDriver driver;
    driver.Then(Press(QStringLiteral("Отмена"), dialogs));
    EXPECT_EQ(NewWindow(), nullptr);
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(driver.Unexpected.empty());
    EXPECT_EQ(driver.Captions, std::vector<QString>{QStringLiteral("Параметры просмотра данных")});
  }
  EXPECT_EQ(dialogs, std::vector<std::string>{"mavArc::TfrmConfigViewData"});
  EXPECT_TRUE(Main().ViewWindows().isEmpty());
  EXPECT_TRUE(Main().WindowsMenuItems().isEmpty());
  EXPECT_TRUE(Main().WindowsButtonItems().isEmpty());
  EXPECT_TRUE(Main().MdiArea()->subWindowList().isEmpty());
  EXPECT_EQ(mav::com::HandleTable::Count(), handles);
  EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages().front());
}

// Accepted: the window is connected and its pages show today's rows, not yesterday's.
TEST_F(RealFlow, AcceptedDialogConnectsAndFillsThePages) {
  WriteToday(3, 2);
  std::vector<std::string> dialogs;
  TfrmViewData* window = nullptr;
  {
    mavtest::ModalDriver driver;
    driver.Then(Press(QStringLiteral("OK"), dialogs));
    window = NewWindow();
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(driver.Unexpected.empty());
  }
  EXPECT_EQ(dialogs, std::vector<std::string>{"mavArc::TfrmConfigViewData"});
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages().front());
  EXPECT_TRUE(window->Storage().Connected());
  EXPECT_TRUE(window->View().GetBool(viewdispid::IsActive));
  ASSERT_EQ(Main().WindowsMenuItems().size(), 1);
  EXPECT_EQ(Main().WindowsMenuItems()[0]->text(), window->windowTitle());
  EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Хранилище: \""))) << window->windowTitle().toStdString();

  QWidget* form = Form(*window);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form, window->View().Widget());
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(window->isAncestorOf(form));
  const QString analogs = QStringLiteral("Аналоги по изменению");
  const QString counters = QStringLiteral("Счётчики по изменению");
  EXPECT_TRUE(mav::test::WaitFor([&] { return Rows(form, analogs) == 3 && Rows(form, counters) == 2; },
                                 mav::test::kEventWaitMs))
      << Rows(form, analogs) << " " << Rows(form, counters);

  Main().resize(1100, 700);
  QCoreApplication::processEvents();
  const QString shot = (QString::fromUtf8(MAV_VIEWER_SHOT_DIR) + "/viewer_real_control.png");
  EXPECT_TRUE(Main().grab().save(shot));
  // The plot page at the frame's first size.
  auto* tabs = form->findChild<QTabWidget*>();
  QWidget* plot = nullptr;
  for (QWidget* child : form->findChildren<QWidget*>())
    if (qstrcmp(child->metaObject()->className(), "mavArc::TmavQwtPlot") == 0) plot = child;
  ASSERT_TRUE(tabs && plot);
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->widget(i)->isAncestorOf(plot)) tabs->setCurrentIndex(i);
  Main().resize(900, 600);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Main().grab().save((QString::fromUtf8(MAV_VIEWER_SHOT_DIR) + "/viewer_real_plot.png")));

  // Rows written since: the view-parameter dialog accepted again shows them, a cancel keeps it as it was.
  WriteToday(1, 1, 10);
  dialogs.clear();
  {
    mavtest::ModalDriver driver;
    driver.Then(Press(QStringLiteral("Отмена"), dialogs));
    Main().aEditReload->trigger();
    EXPECT_EQ(driver.Pending(), 0u);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(Rows(form, analogs), 3);
  {
    mavtest::ModalDriver driver;
    driver.Then(Press(QStringLiteral("OK"), dialogs));
    Main().aEditReload->trigger();
    EXPECT_EQ(driver.Pending(), 0u);
  }
  EXPECT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(mav::test::WaitFor([&] { return Rows(form, analogs) == 4 && Rows(form, counters) == 3; },
                                 mav::test::kEventWaitMs))
      << Rows(form, analogs) << " " << Rows(form, counters);
  EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages().front());

  Close(window);
  EXPECT_TRUE(Main().ViewWindows().isEmpty());
  EXPECT_TRUE(Main().WindowsMenuItems().isEmpty());
}

}  // namespace
}  // namespace viewertest
