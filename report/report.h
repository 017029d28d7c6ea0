#pragma once
// The report: a template, the caller's datasets and variables, and the pages prepared from them.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "export_options.h"
#include "report_template.h"
#include "user_dataset.h"

class QPrinter;
class QWidget;

namespace mav::report {

//! One object as printed: its text (and the value when the text is one expression).
struct PreparedItem {
  const ReportObject* object = nullptr;
  //! Place on the page, millimetres from the paper's corner.
  double left = 0, top = 0;
  QString text;
  Value value;
  //! The text is exactly one expression, so value is what it printed.
  bool single = false;
  double Width() const { return object->width; }
  double Height() const { return object->height; }
  //! A check box's state.
  bool Checked() const { return value.AsBool(); }
};

//! One printed band.
struct PreparedBand {
  const ReportBand* band = nullptr;
  double top = 0;  //!< millimetres from the paper's top
  std::vector<PreparedItem> items;
  BandKind Kind() const { return band->kind; }
  double Height() const { return band->height; }
};

struct PreparedPage {
  //! The template the page was made from (kept alive for its objects).
  std::shared_ptr<const ReportTemplate> source;
  const ReportPageTemplate* page = nullptr;
  std::vector<PreparedBand> bands;
  double Width() const { return page->width; }
  double Height() const { return page->height; }
  //! Master-data bands printed on the page.
  int RowCount() const;
};

//! The users' sentence for a template that did not load: its file and the reason.
QString TemplateNotLoadedText(const QString& fileName, const QString& reason);

class Report {
public:
  //! Asked for the value of every variable; value comes in as the template has it.
  using VariableHandler = std::function<void(const QString& name, Value& value)>;

  Report();
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  //! Loads a template file; a missing or unreadable file leaves the report as it was and gives
  //! false with the reason in LastError.
  bool LoadFromFile(const QString& fileName);
  bool SaveToFile(const QString& fileName);
  //! The file last loaded or saved.
  const QString& FileName() const { return fileName_; }
  const ReportTemplate& Template() const { return *template_; }
  void SetTemplate(ReportTemplate tmpl);
  //! A null value prints as 0 under a number format when on.
  void SetConvertNulls(bool on);
  bool ConvertNulls() const { return template_->text.convertNulls; }

  //! Datasets the template may name; the caller keeps them alive.
  void AddDataset(UserDataset* dataset);
  void RemoveDataset(UserDataset* dataset);
  const std::vector<UserDataset*>& Datasets() const { return datasets_; }
  UserDataset* FindDataset(const QString& userName) const;

  void SetVariableHandler(VariableHandler handler) { variableHandler_ = std::move(handler); }
  //! Variable names the designer lists besides the template's own.
  void SetKnownVariables(QStringList names) { knownVariables_ = std::move(names); }
  QStringList VariableNames() const;

  //! Builds the pages; clearLastReport false appends them to those prepared before.
  bool PrepareReport(bool clearLastReport = true);
  const std::vector<PreparedPage>& PreparedPages() const { return pages_; }
  void ClearPreparedPages() { pages_.clear(); }
  //! Why the last load or preparation failed.
  const QString& LastError() const { return lastError_; }

  //! Prepares and shows the pages in the modal preview; false when preparing failed.
  bool ShowReport(bool clearLastReport = true, QWidget* parent = nullptr);
  //! Shows the pages prepared so far in the modal preview.
  void ShowPreparedReport(QWidget* parent = nullptr);
  //! Opens the modal designer over the template.
  void DesignReport(QWidget* parent = nullptr);
  //! The folder the designer opens files from.
  void SetDesignerOpenDir(const QString& folder) { designerOpenDir_ = folder; }
  const QString& DesignerOpenDir() const { return designerOpenDir_; }

  //! Prints the prepared pages; false when there are none or the printer fails.
  bool Print(QPrinter& printer) const;
  //! Prints after the print dialog (no dialog without a window system); false when cancelled.
  bool Print(QWidget* parent = nullptr) const;

  //! Settings of the exports the preview offers.
  ExportSettings& Exports() { return exports_; }
  const ExportSettings& Exports() const { return exports_; }

private:
  std::shared_ptr<const ReportTemplate> template_;
  QString fileName_;
  std::vector<UserDataset*> datasets_;
  VariableHandler variableHandler_;
  QStringList knownVariables_;
  std::vector<PreparedPage> pages_;
  QString lastError_;
  QString designerOpenDir_;
  ExportSettings exports_;
};

}  // namespace mav::report
