#pragma once
// The minimal modal designer: the template's pages, bands and objects, the datasets with their
// fields and the known variables; opens and saves template files.
#include <QDialog>

#include "report.h"

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace mav::report {

class DesignerDialog : public QDialog {
  Q_OBJECT
public:
  explicit DesignerDialog(Report& report, QWidget* parent = nullptr);

  //! The template as edited so far.
  const ReportTemplate& EditedTemplate() const { return edited_; }
  //! Writes the edited template to the report's file (or a file chosen when it has none).
  bool Save();
  bool SaveAs(const QString& fileName);
  //! Loads a file into the designer; false when it does not load.
  bool Open(const QString& fileName);
  void AddBand(BandKind kind);
  void AddObject(ReportObject::Kind kind);
  void DeleteSelected();
  QTreeWidget* structureTree() const { return structure_; }
  QTreeWidget* dataTree() const { return data_; }

protected:
  void done(int result) override;

private:
  void Rebuild();
  void FillData();
  void ShowSelected();
  void ApplyEdits();
  ReportBand* SelectedBand(int* pageIndex = nullptr);
  ReportObject* SelectedObject();

  Report& report_;
  ReportTemplate edited_;
  QString fileName_;
  QTreeWidget* structure_ = nullptr;
  QTreeWidget* data_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* bandKind_ = nullptr;
  QComboBox* dataset_ = nullptr;
  QDoubleSpinBox* left_ = nullptr;
  QDoubleSpinBox* top_ = nullptr;
  QDoubleSpinBox* width_ = nullptr;
  QDoubleSpinBox* height_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QComboBox* format_ = nullptr;
  QLineEdit* pattern_ = nullptr;
  QSpinBox* decimals_ = nullptr;
  bool filling_ = false;
};

}  // namespace mav::report
