/*
 * Builds the export dialog and runs a report template over a view's readers. Data goes from the
 * view through ViewReaders into the datasets and on into the report, while the report's variables
 * are answered by asking the view directly. Building, designing and exporting start with
 * LoadReportTemplate, which turns the text of the template field into a file; ShowReport and
 * PrepareReport skip that step and work on what was loaded before. If the view keeps its state,
 * the window place, template text and open page are read from the registry at the end of
 * construction and written back in done.
 */
#include "export_form.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "admin/dialog_frame.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_view_read.h"
#include "report/exports.h"
#include "report/report.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "automation/application_context.h"
#include "storage/arc_common.h"
#include "storage/arc_program.h"
#include "viewcontrol/report_datasets.h"

namespace mavArc {

namespace {

// Serves as object name, as last part of LayoutKey and again as the subkey below it that holds the
// window place, so changing it loses stored layouts.
constexpr char kFormName[] = "frmExportData";

// The view's readers, storage and selection.
class ViewReaders : public TmavReportReaderSource {
public:
  // The view is asked anew at each call, so a storage or selection changed after construction is
  // picked up. A null view is allowed and gives null for everything.
  explicit ViewReaders(IExportDataSource* View) : View(View) {}
  TmavArcPeriodicAnalogViewRead* PeriodicAnalog() const override {
    return View ? View->GetPeriodicAnalogViewRead() : nullptr;
  }
  TmavArcPeriodicCounterViewRead* PeriodicCounter() const override {
    return View ? View->GetPeriodicCounterViewRead() : nullptr;
  }
  TmavArcEventViewRead* Event() const override { return View ? View->GetEventViewRead() : nullptr; }
  TmavArcNoPeriodicAnalogViewRead* NoPeriodicAnalog() const override {
    return View ? View->GetNoPeriodicAnalogViewRead() : nullptr;
  }
  TmavArcNoPeriodicCounterViewRead* NoPeriodicCounter() const override {
    return View ? View->GetNoPeriodicCounterViewRead() : nullptr;
  }
  TmavArcLogBookOGViewRead* LogBookOG() const override { return View ? View->GetLogBookOGViewRead() : nullptr; }
  // The reader passed in is ignored: the six readers share the view's one storage, and likewise
  // its one selection in ViewGroupOf.
  TmavArcIBStorage* StorageOf(TmavArcViewRead*) const override { return View ? View->GetIBStorage() : nullptr; }
  TmavArcViewGroupRead* ViewGroupOf(TmavArcViewRead*) const override {
    return View ? View->GetViewGroupRead() : nullptr;
  }

private:
  // Not owned; the view has to outlive the form that holds this adapter.
  IExportDataSource* View;
};

// A name with neither separator is a file of the templates folder.
bool HasFolderPart(const QString& name) { return name.contains(u'/') || name.contains(u'\\'); }

// Brings a folder to one spelling for comparison, with links resolved. Qt gives an empty canonical
// path for a folder that does not exist, and then the cleaned absolute path stands in, so two
// missing folders do not compare equal as empty strings.
QString Canonical(const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

}  // namespace

QString TfrmExportData::TemplateFolder() {
  return QString::fromStdString(mav::JoinPath(mavArcGetArcDir(), "Bin", "HulmView"));
}

TfrmExportData::TfrmExportData(IExportDataSource* View, QWidget* Parent)
    : QDialog(Parent),
      View(View),
      Readers(std::make_unique<ViewReaders>(View)),
      Datasets(std::make_unique<TmavReportDatasets>(*Readers, TmavReportPolicy::ExportForm())),
      ReportPtr(std::make_unique<mav::report::Report>()) {
  // Needed before the report is set up below and before a bare template name can be resolved.
  Folder = TemplateFolder();  // raises "Ошибка в установке программы" without a root
  setObjectName(QString::fromLatin1(kFormName));
  setWindowTitle(QStringLiteral("Экспорт данных"));

  Pages = new QTabWidget(this);
  Pages->setObjectName(QStringLiteral("PageControl"));
  ReportPage = new QWidget(Pages);
  ReportPage->setObjectName(QStringLiteral("tsReport"));
  Pages->addTab(ReportPage, QStringLiteral("Отчет"));
  auto* label = new QLabel(QStringLiteral("Шаблон отчёта:"), ReportPage);
  TemplateEdit = new QLineEdit(ReportPage);
  TemplateEdit->setObjectName(QStringLiteral("bePrototipReport"));
  ChooseButton = new QToolButton(ReportPage);
  ChooseButton->setObjectName(QStringLiteral("bePrototipReportButton"));
  ChooseButton->setText(QStringLiteral("..."));
  btnDesignReport = new QPushButton(QStringLiteral("Дизайнер отчета"), ReportPage);
  btnDesignReport->setObjectName(QStringLiteral("btnDesignReport"));
  btnBuildReport = new QPushButton(QStringLiteral("Создать отчет"), ReportPage);
  btnBuildReport->setObjectName(QStringLiteral("btnBuildReport"));
  // Enter in the template field presses this button.
  btnBuildReport->setDefault(true);
  btnClose = new QPushButton(QStringLiteral("Закрыть"), ReportPage);
  btnClose->setObjectName(QStringLiteral("cxButton1"));

  auto* field = new QHBoxLayout;
  field->addWidget(TemplateEdit, 1);
  field->addWidget(ChooseButton);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDesignReport);
  buttons->addStretch(1);
  buttons->addWidget(btnBuildReport);
  buttons->addWidget(btnClose);
  auto* page = new QVBoxLayout(ReportPage);
  page->addWidget(label);
  page->addLayout(field);
  page->addStretch(1);
  page->addLayout(buttons);
  auto* whole = new QVBoxLayout(this);
  whole->addWidget(Pages);
  setSizeGripEnabled(false);
  resize(460, 160);

  connect(ChooseButton, &QToolButton::clicked, this, &TfrmExportData::ChooseTemplate);
  connect(btnBuildReport, &QPushButton::clicked, this, [this] { BuildReport(); });
  connect(btnDesignReport, &QPushButton::clicked, this, [this] { DesignReport(); });
  // Goes through done like the other ways of closing, so the layout is stored here too.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  // The datasets are added once for the life of the form; a template load later renews just the
  // periodic fields.
  Datasets->AddTo(*ReportPtr);
  ReportPtr->SetConvertNulls(false);
  ReportPtr->SetDesignerOpenDir(Folder);
  // The handler holds a bare this, which is sound because the report is a member and dies with the
  // form.
  ReportPtr->SetVariableHandler(
      [this](const QString& name, mav::report::Value& value) { AnswerVariable(name, value); });
  // Keep these seven names in step with the branches of AnswerVariable: a name listed here without
  // a branch there would leave its value untouched.
  ReportPtr->SetKnownVariables({QStringLiteral("NameGroup"), QStringLiteral("PeriodStr"), QStringLiteral("BeginDate"),
                                QStringLiteral("EndDate"), QStringLiteral("TypePeriod"), QStringLiteral("Period"),
                                QStringLiteral("AliasName")});

  // For a title "Demo" the key is Software\MAV\ArcProgram\Demo\frmExportData. An empty LayoutKey
  // switches off both RestoreLayout and SaveLayout.
  if (View && View->IsSaveStateToRegistry()) {
    const QString title = mav::com::ApplicationContext::Title();
    // A title that cannot be one key name keeps nothing.
    if (!title.isEmpty() && !HasFolderPart(title))
      LayoutKey = QStringLiteral("Software\\MAV\\ArcProgram\\") + title + u'\\' + QString::fromLatin1(kFormName);
  }
  // Comes last because it needs the finished widgets and the size set by resize. A name given
  // later through SetTemplateName replaces the restored text.
  RestoreLayout();
}

TfrmExportData::~TfrmExportData() = default;

// Changes the text alone; the file is read at the next LoadReportTemplate.
void TfrmExportData::SetTemplateName(const QString& Name) { TemplateEdit->setText(Name); }

QString TfrmExportData::TemplateName() const { return TemplateEdit->text(); }

// A reference into the report's own settings, so what a caller changes here stays in force for
// later exports.
mav::report::XlsxOptions& TfrmExportData::frxXLSExport1() { return ReportPtr->Exports().xlsx; }

void TfrmExportData::ShowError(const QString& Text) {
  mavArcMessageBox(this, Text, mav::MessageKind::Error, mav::MB_OK, 0, true, mav::com::ApplicationContext::Title());
}

// Resolves the field to a path, loads it and then reapplies the form's settings. For design a
// failed load is accepted if the path names no file: "new.fr3" that does not exist yet passes and
// gives true. The same holds for an empty field, which resolves to the templates folder and so is
// not a file either.
bool TfrmExportData::LoadReportTemplate(bool ForDesign) {
  QString name = TemplateEdit->text();
  if (!ForDesign && name.isEmpty()) {
    ShowError(QStringLiteral("Файл шаблона не задан"));
    return false;
  }
  // "day.fr3" becomes a path in the templates folder; a name with a slash or backslash is used as
  // typed.
  if (!HasFolderPart(name)) name = QDir(Folder).filePath(name);
  // A full path that names no file is refused as well: a build would show the last template.
  if (!ForDesign && !QFileInfo(name).isFile()) {
    ShowError(QStringLiteral("Файл \"%1\" не найден").arg(name));
    return false;
  }
  // The designer opens over the report as it was only for a file not made yet; a build never
  // goes on with the last template.
  if (!ReportPtr->LoadFromFile(name) && (!ForDesign || QFileInfo(name).isFile())) {
    ShowError(mav::report::TemplateNotLoadedText(name, ReportPtr->LastError()));
    return false;
  }
  // The constructor's settings are put back after each successful load, with the designer now
  // starting in the folder of the loaded template instead of the templates folder.
  ReportPtr->SetConvertNulls(false);
  ReportPtr->SetDesignerOpenDir(QFileInfo(name).absolutePath());
  // Has to follow the load. ShowReport and PrepareReport do not repeat it, so a caller that uses
  // them directly loads first.
  Datasets->RebuildPeriodicFields();
  return true;
}

// A file of the templates folder is kept by its bare name, which LoadReportTemplate joins with
// that folder again; a file elsewhere is kept by its full path. Both folders go through Canonical,
// so a link or another spelling of the templates folder still gives the short form.
void TfrmExportData::ApplyChosenTemplate(const QString& FileName) {
  const QFileInfo chosen(FileName);
  if (Canonical(chosen.absolutePath()) == Canonical(Folder))
    TemplateEdit->setText(chosen.fileName());
  else
    TemplateEdit->setText(QDir::toNativeSeparators(chosen.absoluteFilePath()));
}

void TfrmExportData::ChooseTemplate() {
  const QString text = TemplateEdit->text().trimmed();
  QString start = Folder;
  // The dialog starts beside the file now named in the field; an empty or bare name starts in the
  // templates folder.
  if (!text.isEmpty() && HasFolderPart(text)) start = QFileInfo(QDir::fromNativeSeparators(text)).absolutePath();
  const auto chosen = GetChooser().ChooseFile(this, QStringLiteral("Выберите файл шаблона"), start,
                                              QStringLiteral("Шалоны отчетов (*.fr3);;*.* (*)"), false);
  // A cancelled choice leaves the field as it was.
  if (chosen && !chosen->isEmpty()) ApplyChosenTemplate(*chosen);
}

// A refused load has shown its message already, and the preview is then not opened.
bool TfrmExportData::BuildReport() { return LoadReportTemplate(false) && ShowReport(true); }

bool TfrmExportData::ShowReport(bool ClearLastReport) { return ReportPtr->ShowReport(ClearLastReport, this); }

bool TfrmExportData::DesignReport() {
  if (!LoadReportTemplate(true)) return false;
  ReportPtr->DesignReport(this);
  // True says that the load passed and the designer was called, not that a template was saved.
  return true;
}

bool TfrmExportData::PrepareReport(bool ClearLastReport) { return ReportPtr->PrepareReport(ClearLastReport); }

bool TfrmExportData::ExportToXLS(const QString& FileName) {
  // The pages are prepared without the preview, so an export needs no user.
  if (!LoadReportTemplate(false) || !ReportPtr->PrepareReport(true)) return false;
  // A copy, so that FileName does not stay behind in the settings shared with the preview's
  // export.
  mav::report::XlsxOptions options = frxXLSExport1();
  options.fileName = FileName;
  return mav::report::ExportXlsx(ReportPtr->PreparedPages(), options);
}

int TfrmExportData::ShowModalReportPage() {
  // Overrides the page that RestoreLayout may have selected.
  Pages->setCurrentWidget(ReportPage);
  return exec();
}

// Called by the report when it meets a variable, so the values are those of the view at that
// moment. An unknown name, or a form without a view, leaves Answer as it came in.
void TfrmExportData::AnswerVariable(const QString& Name, mav::report::Value& Answer) const {
  using mav::report::Value;
  if (!View) return;
  if (Name == QLatin1String("NameGroup")) {
    Answer = Value::String(QString::fromStdString(View->GetNameViewGroup()));
  } else if (Name == QLatin1String("PeriodStr")) {
    Answer = Value::String(QString::fromStdString(mavArcGetStrPeriod(View->GetTypePeriod(), View->GetPeriod())));
  } else if (Name == QLatin1String("BeginDate")) {
    Answer = Value::Date(View->GetBeginDate());  // the view's own local time
  } else if (Name == QLatin1String("EndDate")) {
    Answer = Value::Date(View->GetEndDate());
  } else if (Name == QLatin1String("TypePeriod")) {
    // The unit goes out as its enum number; PeriodStr gives unit and count together as text.
    Answer = Value::Integer(View->GetTypePeriod());
  } else if (Name == QLatin1String("Period")) {
    Answer = Value::Integer(View->GetPeriod());
  } else if (Name == QLatin1String("AliasName")) {
    // Without a storage the answer is an empty string, not an untouched value.
    Answer = Value::String(View->GetIBStorage() ? QString::fromStdString(View->GetAliasName()) : QString());
  }
}

// Esc is tested by key alone, whatever modifiers are held, and ends like the close button with
// QDialog::Rejected.
void TfrmExportData::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(Event);
}

// Accepting, rejecting and closing the window meet here. The layout is stored first, while the
// window is still shown and its place can be read. A form used unshown for its report members does
// not come this way and leaves the stored layout alone.
void TfrmExportData::done(int Result) {
  SaveLayout();
  QDialog::done(Result);
}

// Reads three subkeys one after another; one that cannot be opened is skipped. If a read throws,
// the parts restored before it stay applied. The size is not stored, so the current width and
// height are passed on.
void TfrmExportData::RestoreLayout() {
  if (LayoutKey.isEmpty()) return;
  const std::string key = LayoutKey.toStdString();
  try {
    if (const auto form = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, key + "\\" + kFormName)) {
      // A stored place replaces the centred one, on the screen.
      if (form->ValueExists("Left") || form->ValueExists("Top"))
        mavArcPlaceWindow(this, form->ReadInteger("Left", x()), form->ReadInteger("Top", y()), width(), height());
    }
    if (const auto field = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, key + "\\bePrototipReport"))
      TemplateEdit->setText(QString::fromStdString(field->ReadString("Text")));
    if (const auto pages = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, key + "\\PageControl")) {
      const int index = pages->ReadInteger("ActivePage", 0);
      // Guards against an index stored with another set of tabs: with the single page made here 0
      // is accepted and 1 is ignored.
      if (index >= 0 && index < Pages->count()) Pages->setCurrentIndex(index);
    }
  } catch (const std::exception& e) {
    // Settings that cannot be read leave the dialog as it is made.
    mav::DebugLog(std::string("export form layout not read: ") + e.what());
  }
}

// Writes the same keys and value names that RestoreLayout reads; change them together.
void TfrmExportData::SaveLayout() {
  if (LayoutKey.isEmpty()) return;
  const std::string key = LayoutKey.toStdString();
  try {
    if (auto form = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, key + "\\" + kFormName, true)) {
      const QRect place = mavArcWindowPlace(this);
      form->WriteInteger("Left", place.x());
      form->WriteInteger("Top", place.y());
    }
    if (auto field = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, key + "\\bePrototipReport", true))
      field->WriteString("Text", TemplateEdit->text().toStdString());
    if (auto pages = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, key + "\\PageControl", true))
      pages->WriteInteger("ActivePage", Pages->currentIndex());
  } catch (const std::exception& e) {
    // The error goes no further, so a registry that cannot be written does not keep the dialog
    // from closing.
    mav::DebugLog(std::string("export form layout not stored: ") + e.what());
  }
}

}  // namespace mavArc
