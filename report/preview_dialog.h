#pragma once
// The modal preview of prepared pages: page view, zoom, print and export.
#include <QDialog>

#include "report.h"

class QComboBox;
class QLabel;
class QScrollArea;
class QSpinBox;

namespace mav::report {

//! Paints one prepared page at a zoom.
class PageWidget : public QWidget {
  Q_OBJECT
public:
  explicit PageWidget(QWidget* parent = nullptr);
  void SetPage(const PreparedPage* page, double zoom);
  double Zoom() const { return zoom_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const PreparedPage* page_ = nullptr;
  double zoom_ = 1;
};

class PreviewDialog : public QDialog {
  Q_OBJECT
public:
  explicit PreviewDialog(Report& report, QWidget* parent = nullptr);

  //! The widget that shows the current page.
  PageWidget* pageWidget() const { return page_; }
  int CurrentPage() const { return current_; }
  void ShowPage(int index);
  void SetZoom(double zoom);
  //! Exports through a file dialog; false when cancelled or failed.
  bool ExportWithDialog(ExportFormat format);
  bool PrintWithDialog();

private:
  void UpdateView();

  Report& report_;
  PageWidget* page_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QSpinBox* pageBox_ = nullptr;
  QLabel* pageCount_ = nullptr;
  QComboBox* zoomBox_ = nullptr;
  int current_ = 0;
  double zoom_ = 1;
};

}  // namespace mav::report
