// The dialog "Экспорт данных" over a double of a view that hands out real readers of a storage
// with rows of every kind: template resolution and its messages, the template choice, datasets
// and variables of a built report, the modal windows, Esc and the layout store.
#include "viewcontrol/export_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "admin/dialog_frame.h"
#include "automation/application_context.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "report/dialog_hook.h"
#include "report/exports.h"
#include "report/report.h"
#include "report_rows_fixture.h"
#include "test_paths.h"

using namespace mavArc;
using mav::test::At;

namespace {

// A view as the form sees it: settings of its own, the fixture's readers.
class ViewDouble : public IExportDataSource {
public:
  // The overrides return plain members, so a test changes what the form sees by assigning a field,
  // even after the form has been built: setting storage to null between two PrepareReport calls is
  // enough to change the next report.
  std::string GetNameViewGroup() const override { return nameGroup; }
  TmavArcEnumTypePeriod GetTypePeriod() const override { return tpMinute; }
  int32_t GetPeriod() const override { return 1; }
  mav::TDateTime GetBeginDate() const override { return begin; }
  mav::TDateTime GetEndDate() const override { return end; }
  std::string GetAliasName() const override { return "Склад"; }
  TmavArcIBStorage* GetIBStorage() const override { return storage; }
  TmavArcViewGroupRead* GetViewGroupRead() const override { return group; }
  bool IsSaveStateToRegistry() const override { return saveState; }
  TmavArcPeriodicAnalogViewRead* GetPeriodicAnalogViewRead() const override { return readers.pa; }
  TmavArcPeriodicCounterViewRead* GetPeriodicCounterViewRead() const override { return readers.pc; }
  TmavArcEventViewRead* GetEventViewRead() const override { return readers.ev; }
  TmavArcNoPeriodicAnalogViewRead* GetNoPeriodicAnalogViewRead() const override { return readers.na; }
  TmavArcNoPeriodicCounterViewRead* GetNoPeriodicCounterViewRead() const override { return readers.nc; }
  TmavArcLogBookOGViewRead* GetLogBookOGViewRead() const override { return readers.lb; }

  std::string nameGroup = "Все параметры";
  // The whole part counts days and the fraction is the time of day: 45455 is 12.06.2024, .25 is
  // 06:00 and .75 is 18:00. The dataset test expects this begin date unshifted in the report text.
  mav::TDateTime begin = 45455.25;  // as the view keeps it
  mav::TDateTime end = 45455.75;
  // Borrowed pointers: SetUp aims them at the fixture's storage and group, and the double frees
  // neither of them.
  TmavArcIBStorage* storage = nullptr;
  TmavArcViewGroupRead* group = nullptr;
  // Off by default, so a form stores neither its place nor its template name unless a test turns
  // this on before constructing it.
  bool saveState = false;
  mav::test::FixtureReaders readers;
};

// The letters before the bracketed fields make a value recognisable among the collected texts: a
// counter cell prints as "C:" plus its number, and a row without a counter value leaves a bare
// "C:". The dataset names must match the ones the form registers, letter for letter.
// ABrokenTemplateIsToldAndNothingIsBuilt also cuts this text at its first MasterData band, so
// moving that band moves the cut and the line number computed there.
const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report>
  <page name="Page1">
    <band type="ReportTitle" name="Title" height="42">
      <text width="60" height="6">[NameGroup]</text>
      <text top="6" width="60" height="6" format="datetime" pattern="dd.mm.yyyy hh:nn:ss">[BeginDate]</text>
      <text top="12" width="60" height="6">[PeriodStr]</text>
      <text top="18" width="60" height="6">[AliasName]</text>
      <text top="24" width="60" height="6">[TypePeriod]/[Period]</text>
      <text top="30" width="60" height="6">[Unknown]</text>
    </band>
    <band type="MasterData" name="Events" height="6" dataset="Архив событий">
      <text width="40" height="6">V:[Архив событий."Значение"]</text>
      <text left="40" width="40" height="6">[Архив событий."Бит динамики"]</text>
    </band>
    <band type="MasterData" name="Periodic" height="6" dataset="Периодичный архив">
      <text width="40" height="6">C:[Периодичный архив."C:C1"]</text>
      <text left="40" width="40" height="6">D:[Периодичный архив."разн_C:C1"]</text>
    </band>
  </page>
</report>
)";

// The fixture lays out a program root in one temporary folder and keeps a second folder outside
// it, so that both ways of naming a template, short name and full path, can be tried. User
// messages and file choices go to recorders instead of real windows.
class ExportForm : public mav::test::ReportRowsTest {
protected:
  // The base fixture goes first because its storage, group and readers are handed to the view
  // below.
  void SetUp() override {
    ReportRowsTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so the failure has to be
    // checked here before its objects are used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rootDir.isValid() && elsewhere.isValid());
    folder = QDir(rootDir.path()).filePath("Bin/HulmView");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The root is the parent of Bin/HulmView, the folder the form is expected to derive from it as
    // its template folder. The constructor throws when the root is missing, so this must precede
    // any form.
    root.SetRoot(rootDir.path().toStdString());
    WriteTemplate(QDir(folder).filePath("Отчёт.fr3"));
    WriteTemplate(QDir(elsewhere.path()).filePath("Другой.fr3"));
    view.storage = &storage;
    view.group = group.get();
    view.readers = AllReaders();
    mav::SetNotifier(&messages);
    SetChooser(&chooser);
  }
  // The hook, chooser and notifier are global, while the recorders belong to this fixture and the
  // hooks of some tests capture local variables by reference. Resetting them here keeps the next
  // test from calling into destroyed objects.
  void TearDown() override {
    mav::report::SetDialogHook({});
    SetChooser(nullptr);
    mav::SetNotifier(nullptr);
    ReportRowsTest::TearDown();
  }
  // ASSERT macros need a function returning void. The file is flushed and closed when the local
  // QFile is destroyed, so the template is complete on disk on return.
  static void WriteTemplate(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kTemplate);
  }
  // Texts of the prepared pages, in order.
  static QStringList Texts(const mav::report::Report& report) {
    // Reads the pages of the last PrepareReport. The result is flat, so a test can ask whether a
    // text was printed but not on which page or band.
    QStringList texts;
    for (const auto& page : report.PreparedPages())
      for (const auto& band : page.bands)
        for (const auto& item : band.items) texts << item.text;
    return texts;
  }

  // rootDir holds the program root with the template folder in it; elsewhere stands for any place
  // outside, and also takes the exported files.
  QTemporaryDir rootDir, elsewhere;
  QString folder;
  ViewDouble view;
  mav::RecordingNotifier messages;
  TmavRecordingChooser chooser;
};

}  // namespace

// One form goes through the whole table, so the order of the cases matters: after "Отчёт.fr3"
// loads, the missing file that follows must leave that report in place, and after the outside file
// loads, the later failures and design cases must leave that one.
TEST_F(ExportForm, TemplateResolutionAndMessages) {
  TfrmExportData form(&view);
  // Both sides are made canonical because a temporary folder can be reached through a link or
  // spelled in another way.
  EXPECT_EQ(QDir(TfrmExportData::TemplateFolder()).canonicalPath(), QDir(folder).canonicalPath());
  const QString other = QDir(elsewhere.path()).filePath("Другой.fr3");
  const QString missingHere = QDir(folder).filePath("нет.fr3");
  const QString missingElsewhere = QDir(elsewhere.path()).filePath("нет.fr3");
  struct Case {
    QString name;
    bool forDesign;
    bool loads;
    QString message;  // empty: none
    QString loaded;   // the file the report holds afterwards; empty: unchanged
  };
  const Case cases[] = {
      {"", false, false, "Файл шаблона не задан", ""},
      {"Отчёт.fr3", false, true, "", QDir(folder).filePath("Отчёт.fr3")},
      {"нет.fr3", false, false, "Файл \"" + missingHere + "\" не найден", ""},
      {other, false, true, "", other},
      {missingElsewhere, false, false, "Файл \"" + missingElsewhere + "\" не найден", ""},
      // For design nothing is checked: the file that does not load leaves the report as it was.
      {"нет.fr3", true, true, "", ""},
      {"", true, true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString() + (c.forDesign ? " (design)" : ""));
    // Messages pile up in the recorder, so it is emptied to make the count below belong to this
    // case alone.
    messages.Clear();
    // Taken before the load: a case with an empty loaded field expects this very name afterwards,
    // whether the load was refused or was for design.
    const QString before = form.Report().FileName();
    form.SetTemplateName(c.name);
    EXPECT_EQ(form.LoadReportTemplate(c.forDesign), c.loads);
    const auto shown = messages.Messages();
    if (c.message.isEmpty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      // ASSERT and not EXPECT, since shown[0] is read next and must exist.
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(QString::fromStdString(shown[0].text), c.message);
      EXPECT_EQ(QString::fromStdString(shown[0].caption), mav::com::ApplicationContext::Title());
      EXPECT_EQ(shown[0].kind, mav::MessageKind::Error);
      EXPECT_TRUE(shown[0].taskModal);
      EXPECT_EQ(shown[0].owner, static_cast<void*>(&form));
    }
    EXPECT_EQ(form.Report().FileName(), c.loaded.isEmpty() ? before : c.loaded);
  }
}

// Answers are queued before each click, and the chooser hands them out in place of a file dialog
// while recording what it was asked. The form turns an answer into a short name or a full path by
// where the file lies, not by how the path is spelled.
TEST_F(ExportForm, ChosenTemplateInsideAndOutsideTheFolder) {
  TfrmExportData form(&view);
  auto* button = form.findChild<QToolButton*>("bePrototipReportButton");
  ASSERT_TRUE(button);
  const QString other = QDir(elsewhere.path()).filePath("Другой.fr3");
  // Inside the folder (named through another spelling of it): the name alone.
  chooser.QueueAnswer(QDir(folder).filePath("../HulmView/Отчёт.fr3"));
  button->click();
  EXPECT_EQ(form.TemplateName(), "Отчёт.fr3");
  // Elsewhere: the full path; the next choice starts in its folder.
  chooser.QueueAnswer(other);
  button->click();
  EXPECT_EQ(form.TemplateName(), QDir::toNativeSeparators(other));
  chooser.QueueAnswer(std::nullopt);  // cancelled: unchanged
  button->click();
  EXPECT_EQ(form.TemplateName(), QDir::toNativeSeparators(other));
  // Three clicks make three requests, the cancelled one included. The third was made after a file
  // in the other folder had been chosen, so it is the one that shows where the next choice starts.
  ASSERT_EQ(chooser.Requests.size(), 3u);
  EXPECT_TRUE(chooser.Requests[0].contains(folder)) << chooser.Requests[0].toStdString();
  EXPECT_TRUE(chooser.Requests[2].contains(elsewhere.path())) << chooser.Requests[2].toStdString();
  EXPECT_TRUE(chooser.Requests[0].contains("Выберите файл шаблона"));
}

// The report is built twice on one form, first with a storage and then without, and exported after
// that. The expected texts are searched for by their prefixes from the template.
TEST_F(ExportForm, DatasetsAndVariablesOfTheView) {
  TfrmExportData form(&view);
  form.SetTemplateName("Отчёт.fr3");
  ASSERT_TRUE(form.LoadReportTemplate(false));
  // C1 has counter data only: no analog fields for it, and no filling fields at all.
  const QStringList fields = form.Report().FindDataset("Периодичный архив")->Fields();
  EXPECT_TRUE(fields.contains("C:C1") && fields.contains("разн_C:C1"));
  EXPECT_FALSE(fields.contains("A:C1"));
  EXPECT_FALSE(fields.contains("заполн_C:C1"));
  ASSERT_TRUE(form.PrepareReport());
  // The counter expected below, 4294967295, is 2^32 - 1, the largest unsigned 32-bit value; passed
  // through a signed 32-bit integer it would print as "C:-1".
  const QStringList texts = Texts(form.Report());
  EXPECT_TRUE(texts.contains("Все параметры"));
  // The view's begin date exactly as it keeps it: 12.06.2024 06:00.
  EXPECT_TRUE(texts.contains("12.06.2024 06:00:00")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains(QString::fromStdString(mavArcGetStrPeriod(tpMinute, 1))));
  EXPECT_TRUE(texts.contains("Склад"));
  // The period type is printed as the number of its enumerator, not its name, followed by the
  // view's period of 1.
  EXPECT_TRUE(texts.contains(QString("%1/1").arg(int(tpMinute))));
  EXPECT_TRUE(texts.contains("V:5")) << "the value of a bad row too";
  // The merged walk: 10:00 (both), 10:10 (counter), 10:20 (analog only).
  EXPECT_TRUE(texts.contains("C:4294967295"));
  EXPECT_TRUE(texts.contains("D:2"));
  EXPECT_TRUE(texts.contains("C:")) << "the analog-only row";
  // Without a storage the alias is empty.
  view.storage = nullptr;
  // The double still answers "Склад" for the alias, so its absence shows that the form looks at
  // the storage itself. It also shows that variables are taken anew for each build and not kept
  // from the first one.
  ASSERT_TRUE(form.PrepareReport());
  EXPECT_FALSE(Texts(form.Report()).contains("Склад"));

  // The spreadsheet export with the form's settings.
  view.storage = &storage;
  // Progress display is turned off so that the export runs without a window of its own.
  form.frxXLSExport1().showProgress = false;
  const QString xlsx = QDir(elsewhere.path()).filePath("r.xlsx");
  EXPECT_TRUE(form.ExportToXLS(xlsx));
  QFile written(xlsx);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // An xlsx file is a ZIP archive, and those start with the bytes "PK"; this tells a real workbook
  // from an empty or plain text file.
  EXPECT_EQ(written.read(2), QByteArray("PK"));
  // The folder "no/such" does not exist, so the file cannot be created. The failure has to come
  // back as false and not as an exception.
  EXPECT_FALSE(form.ExportToXLS(QDir(elsewhere.path()).filePath("no/such/r.xlsx")));
}

// The shipped templates of the ASUTP PS exports build their archive's rows into pages and export.
TEST_F(ExportForm, TheShippedTemplatesBuildTheirArchives) {
  struct Case {
    const char* file;
    QStringList expected;
  };
  // The expected texts mix fixed captions with values from the fixture's rows. The analog values
  // carry a decimal comma and three places, as in "2,500", so a change of number format fails here
  // too.
  const Case cases[] = {
      {"EventArc.fr3",
       {"Архив событий", "Хранилище Склад, группа параметров \"Все параметры\"", "Дата и время", "Состояние",
        "12.06.2024 10:00:00", "12.06.2024 10:03:00", "Давление", "Температура", "9", "Страница 1 из 1"}},
      {"NoPeriodicAnalogArc.fr3",
       {"Архив аналогов по изменению", "12.06.2024 10:00:00", "12.06.2024 10:01:00", "Давление", "Температура",
        "2,500", "-7,900", "Страница 1 из 1"}},
  };
  const QString templates = QDir(folder).filePath("Templates");
  ASSERT_TRUE(QDir().mkpath(templates));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = QDir(templates).filePath(c.file);
    // QFile::copy refuses to overwrite, which works here because the folder is new for each test
    // and the cases have different file names.
    ASSERT_TRUE(QFile::copy(QDir(MAV_REPORT_TEMPLATES_DIR).filePath(c.file), path));
    TfrmExportData form(&view);
    form.SetTemplateName(path);
    ASSERT_TRUE(form.LoadReportTemplate(false)) << messages.Messages().size();
    ASSERT_TRUE(form.PrepareReport());
    const QStringList texts = Texts(form.Report());
    for (const QString& text : c.expected)
      EXPECT_TRUE(texts.contains(text)) << text.toStdString() << "\n" << texts.join('|').toStdString();
    // The page count is asserted apart from the texts: it has to agree with the printed "Страница
    // 1 из 1".
    ASSERT_EQ(form.Report().PreparedPages().size(), 1u);
    form.frxXLSExport1().showProgress = false;
    EXPECT_TRUE(form.ExportToXLS(QDir(elsewhere.path()).filePath(QString(c.file) + ".xlsx")));
    mav::report::ExportOptions pdf;
    // The PDF goes to the build's shot folder and not to a temporary one, so it can still be
    // looked at after the test.
    pdf.fileName = QDir(MAV_VIEWCONTROL_SHOT_DIR).filePath(QString(c.file) + ".pdf");
    pdf.showProgress = false;
    EXPECT_TRUE(mav::report::ExportPdf(form.Report().PreparedPages(), pdf));
  }
}

TEST_F(ExportForm, ButtonsOpenThePreviewAndTheDesignerModally) {
  TfrmExportData form(&view);
  QStringList seen;
  // Dialogs opened by the form pass through this hook. It notes the class name and rejects the
  // dialog, which ends the modal run that would otherwise wait for a user.
  mav::report::SetDialogHook([&](QDialog& dialog) {
    seen << dialog.metaObject()->className();
    dialog.reject();
  });
  form.findChild<QPushButton*>("btnBuildReport")->click();
  EXPECT_TRUE(seen.isEmpty()) << "no template: no preview";
  // The first click had no template name, so it must end in one message. The two later clicks are
  // the ones that open dialogs, giving the two names expected in seen.
  EXPECT_EQ(messages.Messages().size(), 1u);
  form.SetTemplateName("Отчёт.fr3");
  form.findChild<QPushButton*>("btnBuildReport")->click();
  form.SetTemplateName("нет.fr3");
  form.findChild<QPushButton*>("btnDesignReport")->click();  // opens without a file
  ASSERT_EQ(seen.size(), 2) << seen.join(',').toStdString();
  // With no file to open, the designer still has to start in the template folder.
  EXPECT_EQ(form.Report().DesignerOpenDir(), QDir(folder).absolutePath());
}

// A template that does not load, after one that did: the user is told which file and why, and
// nothing of the earlier template is built, previewed, designed over or exported.
TEST_F(ExportForm, ABrokenTemplateIsToldAndNothingIsBuilt) {
  struct Case {
    const char* name;
    QByteArray content;
    QString reason;
  };
  // The byte form of the template is the base for the truncated case.
  const QByteArray good(kTemplate);
  const Case cases[] = {
      {"cut.fr3", good.left(good.indexOf("<band type=\"MasterData\"") + 30),
       QString("файл обрывается в строке %1")
           .arg(good.left(good.indexOf("<band type=\"MasterData\"")).count('\n') + 1)},
      {"dtd.fr3", R"(<?xml version="1.0"?><!DOCTYPE report [<!ENTITY x "y">]><report>&x;</report>)",
       "в шаблоне объявлен DTD"},
      {"other.fr3", "<?xml version=\"1.0\"?>\n<workbook/>", "это не шаблон отчёта (корневой элемент \"workbook\")"},
      {"binary.fr3", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "нарушена разметка XML в строке 1, позиции 1"},
      {"empty.fr3", "", "файл пуст"},
  };
  // The form is shared by the cases so that each broken file follows a good one, which is when
  // leftovers of an earlier report could show.
  TfrmExportData form(&view);
  QStringList seen;
  mav::report::SetDialogHook([&](QDialog& dialog) {
    seen << dialog.metaObject()->className();
    dialog.reject();
  });
  form.frxXLSExport1().showProgress = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.SetTemplateName("Отчёт.fr3");
    ASSERT_TRUE(form.BuildReport());
    ASSERT_TRUE(Texts(form.Report()).contains("Все параметры"));
    // The good build may have left dialogs and messages in the recorders; both are emptied so that
    // what is counted below comes from the broken file.
    seen.clear();
    messages.Clear();

    const QString path = QDir(folder).filePath(c.name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    // Closed explicitly because the QFile lives until the end of the iteration, and the form must
    // find the content on disk, not in a buffer.
    file.close();
    form.SetTemplateName(c.name);
    // The message carries the full path although the form was given the short name.
    const QString told = "Шаблон отчёта \"" + path + "\" не загружен: " + c.reason;
    EXPECT_FALSE(form.BuildReport());
    // Design skips the check for a missing file, but a file that exists and cannot be read is
    // refused here as well, so the designer does not open over it.
    EXPECT_FALSE(form.DesignReport());
    const QString xlsx = QDir(elsewhere.path()).filePath(QString(c.name) + ".xlsx");
    EXPECT_FALSE(form.ExportToXLS(xlsx));
    EXPECT_FALSE(QFile::exists(xlsx));
    EXPECT_TRUE(seen.isEmpty()) << seen.join(',').toStdString();
    const auto shown = messages.Messages();
    // Build, design and export each try to load the template again and each report it once, hence
    // three equal messages.
    ASSERT_EQ(shown.size(), 3u);
    for (const auto& message : shown) {
      EXPECT_EQ(message.text, told.toStdString());
      EXPECT_EQ(message.kind, mav::MessageKind::Error);
      EXPECT_EQ(message.owner, static_cast<void*>(&form));
    }
  }
}

TEST_F(ExportForm, EscClosesTheDialog) {
  TfrmExportData form(&view);
  EXPECT_EQ(form.windowTitle(), "Экспорт данных");
  // Queued before the modal call because that call does not return until the dialog closes; the
  // timer fires inside its event loop. The key is sent straight to the form, so the test does not
  // depend on which widget has the focus.
  QTimer::singleShot(0, &form, [&form] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &press);
  });
  EXPECT_EQ(form.ShowModalReportPage(), QDialog::Rejected);
  EXPECT_FALSE(form.isVisible());
  // The modal entry for the report page must have left that page selected.
  EXPECT_EQ(form.PageControl()->currentWidget(), form.tsReport());
}

// A place saved on a screen this session lacks, or damaged into absurd numbers, opens the dialog
// on the screen, and only a place on the screen is saved again.
TEST_F(ExportForm, AStoredPlaceOffTheScreenComesBackOntoIt) {
  mav::SetApplicationTitle("Просмотр архивов");
  view.saveState = true;
  // The form's name stands twice: the first level is the layout key of the form, and the second
  // holds the window's own place beneath it.
  const std::string key = "Software\\MAV\\ArcProgram\\Просмотр архивов\\frmExportData\\frmExportData";
  for (const QPoint stored : {QPoint(3000, 100), QPoint(-1000000000, -1000000000), QPoint(1000000000, 1000000000)}) {
    SCOPED_TRACE(stored.x());
    {
      // The key is opened in a block of its own, so it is released before the form reads the
      // values.
      auto place = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, key, true);
      place->WriteInteger("Left", stored.x());
      place->WriteInteger("Top", stored.y());
    }
    {
      TfrmExportData form(&view);
      form.show();
      // The frame is measured with its title bar and borders, which are known once the window
      // system has shown the window.
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
      const QRect area = form.screen()->availableGeometry();
      EXPECT_TRUE(area.contains(form.frameGeometry())) << form.frameGeometry().x() << "," << form.frameGeometry().y()
                                                       << " in " << area.width() << "x" << area.height();
      // Closing the dialog is what saves the place; the block then destroys the form before the
      // registry is read.
      form.reject();
    }
    const auto place = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, key);
    ASSERT_TRUE(place);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The default of -1 makes a value that was not written fail on a screen that starts at 0,0
    // instead of passing as a valid place.
    EXPECT_TRUE(area.contains(QPoint(place->ReadInteger("Left", -1), place->ReadInteger("Top", -1))));
  }
}

// Forms are built one after another over the same registry: one that may not store, one that
// stores, one that reads it back, then one with an unusable title. The application title is part
// of the key and the form reads it, so it is set before each form that depends on it.
TEST_F(ExportForm, LayoutStoreAndMissingRoot) {
  mav::SetApplicationTitle("Просмотр архивов");
  {
    TfrmExportData form(&view);
    EXPECT_TRUE(form.LayoutRegistryKey().isEmpty()) << "kept only when the view asks";
  }
  view.saveState = true;
  const std::string key = "Software\\MAV\\ArcProgram\\Просмотр архивов\\frmExportData";
  {
    TfrmExportData form(&view);
    EXPECT_EQ(form.LayoutRegistryKey().toStdString(), key);
    form.SetTemplateName("Отчёт.fr3");
    // Neither 37 nor 41 is a likely default, so finding them in the next form means they were read
    // from the store.
    form.move(37, 41);
    form.reject();
  }
  const auto place = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, key + "\\frmExportData");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->ReadInteger("Left", -1), 37);
  {
    TfrmExportData form(&view);
    EXPECT_EQ(form.TemplateName(), "Отчёт.fr3");
    EXPECT_EQ(form.pos(), QPoint(37, 41));
  }
  // A title that cannot be one key name keeps nothing.
  mav::SetApplicationTitle("A/B");
  {
    TfrmExportData form(&view);
    EXPECT_TRUE(form.LayoutRegistryKey().isEmpty());
  }
  // No program root: the construction fails with the installation message.
  root.SetRoot(QDir(rootDir.path()).filePath("missing").toStdString());
  // Written as try and catch and not as EXPECT_THROW because the text matters too: rfind with a
  // start of 0 can match at index 0 alone, so this asks whether the message begins with the
  // installation line.
  try {
    TfrmExportData form(&view);
    ADD_FAILURE() << "constructed without a root";
  } catch (const mav::Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Ошибка в установке программы\n", 0), 0u) << e.what();
  }
}
