#pragma once
// The dialog "Экспорт данных": a report template chosen relative to the templates folder or by
// full path, built into the preview or opened in the designer, over a view's readers and settings.
// The view control also uses it unshown for its report members: set the template name, load,
// then prepare, preview, design or export.
#include <QDialog>
#include <QString>
#include <memory>

#include "report/export_options.h"
#include "viewcontrol/export_data_source.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace mav::report {
class Report;
class Value;
}  // namespace mav::report

namespace mavArc {

class TmavReportDatasets;
class TmavReportReaderSource;

class TfrmExportData : public QDialog {
  Q_OBJECT
public:
  //! Raises "Ошибка в установке программы" when the programs' root directory is not installed.
  explicit TfrmExportData(IExportDataSource* View, QWidget* Parent = nullptr);
  ~TfrmExportData() override;

  //! The templates folder: the root's "Bin/HulmView".
  static QString TemplateFolder();

  //! The template field: a file name inside the templates folder or a full path.
  void SetTemplateName(const QString& Name);
  QString TemplateName() const;
  QLineEdit* bePrototipReport() const { return TemplateEdit; }

  //! Loads the template named in the field and rebuilds the periodic fields. Not for design an
  //! empty name or a missing file shows its message and gives false; a file that does not load
  //! shows the file and the reason and gives false; for design a missing file is no fault (the
  //! report stays as it was).
  bool LoadReportTemplate(bool ForDesign);

  //! The report over the view's datasets and variables.
  mav::report::Report& Report() { return *ReportPtr; }
  //! Spreadsheet export settings of the form (the preview's spreadsheet export uses them too).
  mav::report::XlsxOptions& frxXLSExport1();

  //! Template load (not for design) and the modal preview; false when either fails.
  bool BuildReport();
  //! Template load for design and the modal designer; false when the load refused.
  bool DesignReport();
  //! Builds the pages of the report loaded last and shows them in the modal preview; false when
  //! the build fails.
  bool ShowReport(bool ClearLastReport = true);
  //! Builds the pages of the report loaded last; false when the build fails.
  bool PrepareReport(bool ClearLastReport = true);
  //! Builds the pages (template loaded first) and writes them with the spreadsheet settings to
  //! FileName; false when loading, building or writing fails.
  bool ExportToXLS(const QString& FileName);
  //! Shows the dialog modally on the page tsReport; the result of the button used (QDialog::Rejected
  //! for "Закрыть" and Esc). The caller owns the dialog and frees it afterwards.
  int ShowModalReportPage();

  QTabWidget* PageControl() const { return Pages; }
  QWidget* tsReport() const { return ReportPage; }

  //! The registry key of the layout; empty when the layout is not kept.
  QString LayoutRegistryKey() const { return LayoutKey; }

  //! The template choice of the ellipsis button, with the chosen file given (tests, the dialog).
  void ApplyChosenTemplate(const QString& FileName);

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void done(int Result) override;

private:
  void ChooseTemplate();
  void ShowError(const QString& Text);
  void RestoreLayout();
  void SaveLayout();
  void AnswerVariable(const QString& Name, mav::report::Value& Answer) const;

  IExportDataSource* View;
  std::unique_ptr<TmavReportReaderSource> Readers;
  // The report goes before the datasets it walks.
  std::unique_ptr<TmavReportDatasets> Datasets;
  std::unique_ptr<mav::report::Report> ReportPtr;
  QString Folder;
  QString LayoutKey;
  QTabWidget* Pages = nullptr;
  QWidget* ReportPage = nullptr;
  QLineEdit* TemplateEdit = nullptr;
  QToolButton* ChooseButton = nullptr;
  QPushButton* btnDesignReport = nullptr;
  QPushButton* btnBuildReport = nullptr;
  QPushButton* btnClose = nullptr;
};

}  // namespace mavArc
