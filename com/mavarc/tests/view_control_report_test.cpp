// The view control's report members over the export form: spreadsheet exports from the template
// the form keeps, the form shown when there is none, the ASUTP PS templates kept in their folder.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

#include "archive_objects_fixture.h"
#include "platform/notifier.h"
#include "view_control_fixture.h"

namespace mavtest {
namespace {

// Smallest report the tests need: one page, one title band, one text bound to NameGroup. Write()
// puts this same text into each .fr3 file, so a test tells templates apart by file name, not by
// content.
const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report>
  <page name="Page1">
    <band type="ReportTitle" name="Title" height="12">
      <text width="60" height="6">[NameGroup]</text>
    </band>
  </page>
</report>
)";

//! Closes every modal window that opens while it lives and writes down its class.
class ModalCloser {
public:
  // A modal member blocks the test until its window closes, but the window's own event loop still
  // delivers this timer's ticks. The closer must therefore be constructed before the call that
  // opens the window.
  ModalCloser() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // activeModalWidget() is null while nothing modal is open, and the cast leaves out modal
      // widgets that are not a QDialog; in both cases the tick does nothing.
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        seen << dialog->metaObject()->className();
        // Rejecting answers as a cancel, so a member under test takes its cancelled path, as
        // User_ExportFRX does with xmrCancel.
        dialog->reject();
      }
    });
    timer_.start();
  }
  QStringList seen;

private:
  // Declared after seen, so it is destroyed first and no tick can append to a list that is already
  // gone.
  QTimer timer_;
};

// Builds a program root in a temporary directory and points the registry's RootPath at it, so that
// the control looks for templates there. Each test then adds what it needs: a kept template name,
// another folder or a broken root.
class ViewControlReports : public ArchiveObjects {
protected:
  void SetUp() override {
    ArchiveObjects::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so without this check the
    // set-up would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(root.isValid());
    folder = QDir(root.path()).filePath("Bin/HulmView");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(QDir(root.path()).filePath("Шаблоны")));
    Write(QDir(folder).filePath("Отчёт.fr3"));
    mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true)
        ->WriteString("RootPath", root.path().toStdString());
    window = std::make_unique<QWidget>();
    // KeepTemplateName repeats this title as a part of its registry path; the two have to stay
    // equal for the form to find its saved field.
    window->setWindowTitle("Просмотр архивов");
    view = NewView();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->set_IStorage(storage.Get()), S_OK);
  }
  // Runs even when SetUp stopped early, hence the null check. The handle is given back and the
  // control released while the window still exists, because the control may have been given that
  // window's handle.
  void TearDown() override {
    if (view) view->RestoreMainWindowHandle();
    view.Reset();
    window.reset();
    ArchiveObjects::TearDown();
  }
  // A failed ASSERT here leaves only this helper; the caller carries on with the failure recorded.
  static void Write(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kTemplate);
  }
  ComPtr<ImavArcViewX> NewView() {
    ComPtr<ImavArcViewX> control;
    EXPECT_EQ(CreateObject("mavArc.mavArcView", IID_ImavArcViewX, control.PutVoid()), S_OK);
    return control;
  }
  //! The export form of the viewer's title keeps the template name in its field.
  void KeepTemplateName(const QString& name) {
    // The handle goes in first and saved state is switched on last, with the template name already
    // in the registry by then.
    ASSERT_EQ(view->put_MainWindowHandle(WindowHandle(window.get())), S_OK);
    mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser,
                           "Software\\MAV\\ArcProgram\\Просмотр архивов\\frmExportData\\bePrototipReport", true)
        ->WriteString("Text", name.toStdString());
    ASSERT_EQ(view->put_IsSaveStateToRegistry(VARIANT_TRUE), S_OK);
  }
  // An .xlsx file is a ZIP package, whose first two bytes are "PK". A missing or shorter file
  // gives false; the sheets inside are not looked at.
  static bool IsSpreadsheet(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(2) == "PK";
  }

  QTemporaryDir root;
  QString folder;
  std::unique_ptr<QWidget> window;
  ComPtr<ImavArcViewX> view;
};

TEST_F(ViewControlReports, SpreadsheetExportsFromTheKeptTemplate) {
  KeepTemplateName("Отчёт.fr3");
  const QString one = QDir(root.path()).filePath("one.xlsx");
  const QString perPage = QDir(root.path()).filePath("pages.xlsx");
  // Not expected to close anything here. If the form did open, the closer would end it instead of
  // leaving the test blocked, and the check on seen would name its class.
  ModalCloser closer;
  EXPECT_EQ(view->ExportToXLS(one, -1, -1, -1, 0, -1, 0), S_OK);
  EXPECT_EQ(view->ExportToXLS_Tobrinsk(perPage, -1, -1, -1, 0, -1, 0), S_OK);
  EXPECT_TRUE(closer.seen.isEmpty()) << closer.seen.join(',').toStdString();
  EXPECT_TRUE(IsSpreadsheet(one));
  EXPECT_TRUE(IsSpreadsheet(perPage));

  // A file that cannot be written fails the member.
  EXPECT_EQ(view->ExportToXLS(QDir(root.path()).filePath("no/such/dir.xlsx"), -1, -1, -1, 0, -1, 0),
            DISP_E_EXCEPTION);
}

// KeepTemplateName is not called, so the export has no template to start from. Closing the form
// that appears is still a success for the member, only without a file.
TEST_F(ViewControlReports, WithoutTemplateTheFormIsShown) {
  const QString file = QDir(root.path()).filePath("none.xlsx");
  ModalCloser closer;
  EXPECT_EQ(view->ExportToXLS(file, -1, -1, -1, 0, -1, 0), S_OK);
  EXPECT_EQ(closer.seen, QStringList{"mavArc::TfrmExportData"});
  EXPECT_FALSE(QFile::exists(file));

  // Starts as xmrOk so that the xmrCancel checked below must have been written by the call.
  TxModalResult result = xmrOk;
  EXPECT_EQ(view->User_ExportFRX(&result), S_OK);
  EXPECT_EQ(result, xmrCancel);
  // The list goes on from the first export: one window from ExportToXLS and one from
  // User_ExportFRX.
  EXPECT_EQ(closer.seen.size(), 2);
}

// Templates by page and group name, made safe and kept inside the configured folder.
TEST_F(ViewControlReports, AsutpTemplatesStayInTheirFolder) {
  // The folder sits beside Bin under the same root, so "../../Bin/HulmView/Отчёт" names a path
  // towards the template that SetUp wrote, and a page that followed it could open a preview.
  const QString templates = QDir(root.path()).filePath("Шаблоны");
  mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, "Software\\MAV\\ArcProgram\\HulmView", true)
      ->WriteString("TemplatesFolderASUTPPS", templates.toStdString());
  Write(QDir(templates).filePath("__Котёл _А_.fr3"));
  Write(QDir(templates).filePath("EventArc.fr3"));
  const QString file = QDir(root.path()).filePath("asutp.xlsx");

  struct Case {
    TmavArcEnumPageViewData page;
    QString group;
    bool preview;  // a template that loads opens the preview
  };
  // For the periodic analogs page the group name becomes the file name: in ../Котёл "А" the
  // leading ../ ends up as two underscores and each quote as one, which gives "__Котёл _А_.fr3".
  // The events page loads EventArc.fr3 although no file is named after its group. The last case
  // has a group whose template exists, yet its page opens nothing.
  const std::vector<Case> cases = {
      {pvdPeriodicAnalogs, "../Котёл \"А\"", true},
      {pvdPeriodicAnalogs, "Котёл 'А'", false},                       // "Котёл _А_.fr3": none
      {pvdPeriodicAnalogs, "../../Bin/HulmView/Отчёт", false},      // no way out of the folder
      {pvdEvents, "Котёл", true},
      {pvdNoPeriodicAnalogs, "Котёл", false},
      {pvdLogBookOG, "../Котёл \"А\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group.toStdString() + " " + std::to_string(c.page));
    ASSERT_EQ(view->put_ActivePageViewData(c.page), S_OK);
    ASSERT_EQ(view->put_NameViewGroup(c.group), S_OK);
    // Made anew for each case, so the count starts from zero. A missing template gives S_OK and no
    // window, unlike ExportToXLS, which falls back to the form.
    ModalCloser closer;
    EXPECT_EQ(view->ExportToXLS_ASUTPPS(file, -1, -1, -1, 0, -1, 0), S_OK);
    EXPECT_EQ(closer.seen.size(), c.preview ? 1 : 0) << closer.seen.join(',').toStdString();
  }
}

// Members that open a modal window over the control and wait for it.
TEST_F(ViewControlReports, AboutBoxAndViewGroupsAreModal) {
  ModalCloser closer;
  EXPECT_EQ(view->AboutBox(), S_OK);
  EXPECT_EQ(closer.seen, QStringList{"mavArc::TmavArcViewAbout"});

  // A non-empty start value shows that a cancelled choice overwrites the text with an empty one.
  // The call after it passes null to show that the output may be omitted.
  QString chosen = "не тронуто";
  EXPECT_EQ(view->User_ShowListGroups(VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE, &chosen), S_OK);
  EXPECT_EQ(closer.seen.size(), 2);
  EXPECT_EQ(chosen, "");
  EXPECT_EQ(view->User_ShowListGroups(VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE, nullptr), S_OK);
}

// The active table goes into the working directory, whatever the group's name holds.
TEST_F(ViewControlReports, UserExportWritesTheActiveTableHere) {
  // Two levels deep on purpose: a group name starting with "../" that was used unchanged would
  // lead into "work", still inside the temporary root, where a check below looks for stray files.
  const QString work = QDir(root.path()).filePath("work/here");
  ASSERT_TRUE(QDir().mkpath(work));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work));
  ASSERT_EQ(view->put_NameViewGroup("../Цех/1"), S_OK);
  // Day numbers with the time as a fraction: 46099 is 18 March 2026, .25 is 06:00 and .75 is
  // 18:00, which gives the "2026_03_18_0600-2026_03_18_1800" expected in the file name.
  ASSERT_EQ(view->put_BeginDate(46099.25), S_OK);
  ASSERT_EQ(view->put_EndDate(46099.75), S_OK);
  VARIANT_BOOL open = VARIANT_TRUE;
  TxModalResult result = xmrOk;
  mav::RecordingNotifier told;
  // Held in an optional so that the redirection can be ended right after the export, while told
  // stays alive for the checks on its messages.
  std::optional<mav::ScopedNotifier> telling(std::in_place, told);
  EXPECT_EQ(view->User_Export(&open, &result), S_OK);
  telling.reset();
  // Put back before the assertions, since a failed ASSERT would return with the whole process
  // still standing in a directory about to be deleted.
  QDir::setCurrent(before);
  EXPECT_EQ(open, VARIANT_TRUE);
  EXPECT_EQ(result, xmrOk);

  const QStringList written = QDir(work).entryList({"*.xlsx"}, QDir::Files);
  ASSERT_EQ(written.size(), 1) << written.join(',').toStdString();
  // The user is told where it went.
  ASSERT_EQ(told.Messages().size(), 1u);
  EXPECT_EQ(told.Messages()[0].text, "Данные сохранены в файл \"" + QDir(work).filePath(written[0]).toStdString() + "\"");
  EXPECT_EQ(told.Messages()[0].kind, mav::MessageKind::Information);
  EXPECT_TRUE(written[0].endsWith(" - 2026_03_18_0600-2026_03_18_1800.xlsx")) << written[0].toStdString();
  EXPECT_FALSE(written[0].contains('/'));
  EXPECT_TRUE(QDir(QDir(root.path()).filePath("work")).entryList({"*.xlsx"}, QDir::Files).isEmpty());

  // A working directory that is gone: the member fails with the file's name.
  ASSERT_TRUE(QDir::setCurrent(work));
  // The process removes the directory it stands in, so the relative place to write to no longer
  // exists.
  ASSERT_TRUE(QDir(work).removeRecursively());
  EXPECT_EQ(view->User_Export(&open, &result), DISP_E_EXCEPTION);
  QDir::setCurrent(before);
  auto error = GetErrorInfo();
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->Description.endsWith("2026_03_18_1800.xlsx\"")) << error->Description.toStdString();

  // The plot page has no table: nothing to do.
  ASSERT_EQ(view->put_ActivePageViewData(pvdGraphics), S_OK);
  EXPECT_EQ(view->User_Export(&open, &result), S_OK);
}

TEST_F(ViewControlReports, WithoutProgramRootReportsFail) {
  // SetUp created the control with a valid root. Changing RootPath only now also shows that the
  // report members use the value current at the time of the call.
  mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, mavArc::mavArcRegistryKey, true)
      ->WriteString("RootPath", QDir(root.path()).filePath("нет").toStdString());
  EXPECT_EQ(view->DesignReport("Отчёт.fr3"), DISP_E_EXCEPTION);
  auto error = GetErrorInfo();
  ASSERT_TRUE(error.has_value());
  // Only the first line of the description is fixed; what follows the line break is not compared.
  EXPECT_TRUE(error->Description.startsWith(QStringLiteral("Ошибка в установке программы\n"))) << error->Description.toStdString();
  EXPECT_EQ(view->BuildReport("Отчёт.fr3"), DISP_E_EXCEPTION);
}

}  // namespace
}  // namespace mavtest
