/*
 * Shows a report's prepared pages on screen and sends them to a printer or an export file. In the
 * dialog, navigation and zoom controls change the current page index or zoom factor, and
 * UpdateView then brings the page box, the page count and the page widget in line with them. The
 * widget draws straight from the report's own page list, so that list must stay in place while the
 * dialog shows it. Screen and paper share RenderPage and differ only in the pixels per millimetre
 * passed to it.
 */
#include "preview_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "dialog_hook.h"
#include "exports.h"
#include "platform/notifier.h"
#include "render.h"

namespace mav::report {

PageWidget::PageWidget(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
  // rectangle itself, even with no page set.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setObjectName(QStringLiteral("pageWidget"));
}

// Keeps the pointer without owning the page; null leaves a blank 1x1 widget. The explicit update
// is needed because two pages of equal size cause no resize, and so no repaint.
void PageWidget::SetPage(const PreparedPage* page, double zoom) {
  page_ = page;
  zoom_ = zoom;
  setFixedSize(page ? PagePixelSize(*page, ScreenPixelsPerMm(zoom)) : QSize(1, 1));
  update();
}

void PageWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (page_) RenderPage(painter, *page_, ScreenPixelsPerMm(zoom_));
}

PreviewDialog::PreviewDialog(Report& report, QWidget* parent) : QDialog(parent), report_(report) {
  setWindowTitle(QStringLiteral("Предварительный просмотр"));
  setObjectName(QStringLiteral("reportPreview"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  layout->addLayout(bar);

  auto button = [&](const QString& text, auto slot) {
    auto* b = new QPushButton(text, this);
    // QDialog makes its push buttons auto-default, which would let Enter, for instance after
    // typing a page number, press one of these.
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, slot);
    bar->addWidget(b);
    return b;
  };
  button(QStringLiteral("Печать"), [this] { PrintWithDialog(); })->setObjectName(QStringLiteral("printButton"));
  auto* exportButton = new QToolButton(this);
  exportButton->setText(QStringLiteral("Экспорт"));
  exportButton->setObjectName(QStringLiteral("exportButton"));
  exportButton->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(exportButton);
  for (auto format : {ExportFormat::Xlsx, ExportFormat::Pdf, ExportFormat::Html, ExportFormat::Text, ExportFormat::Csv,
                      ExportFormat::Xml, ExportFormat::Bmp})
    menu->addAction(ExportFilter(format), this, [this, format] { ExportWithDialog(format); });
  exportButton->setMenu(menu);
  bar->addWidget(exportButton);
  bar->addSpacing(12);

  button(QStringLiteral("<<"), [this] { ShowPage(0); });
  button(QStringLiteral("<"), [this] { ShowPage(current_ - 1); });
  pageBox_ = new QSpinBox(this);
  pageBox_->setMinimum(1);
  // Connected only after setMinimum, which moves the value from 0 to 1 and would otherwise call
  // ShowPage before the page widget exists.
  connect(pageBox_, &QSpinBox::valueChanged, this, [this](int v) { ShowPage(v - 1); });
  bar->addWidget(pageBox_);
  pageCount_ = new QLabel(this);
  bar->addWidget(pageCount_);
  button(QStringLiteral(">"), [this] { ShowPage(current_ + 1); });
  button(QStringLiteral(">>"), [this] { ShowPage(static_cast<int>(report_.PreparedPages().size()) - 1); });
  bar->addSpacing(12);

  zoomBox_ = new QComboBox(this);
  for (int z : {50, 75, 100, 150, 200}) zoomBox_->addItem(QStringLiteral("%1%").arg(z), z / 100.0);
  // Chosen before the signal is connected, since SetZoom ends in UpdateView, which uses widgets
  // created further down.
  zoomBox_->setCurrentIndex(2);
  connect(zoomBox_, &QComboBox::currentIndexChanged, this,
          [this](int i) { SetZoom(zoomBox_->itemData(i).toDouble()); });
  bar->addWidget(zoomBox_);
  bar->addStretch();
  auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  bar->addWidget(close);

  scroll_ = new QScrollArea(this);
  scroll_->setBackgroundRole(QPalette::Dark);
  scroll_->setAlignment(Qt::AlignHCenter);
  page_ = new PageWidget;
  scroll_->setWidget(page_);
  layout->addWidget(scroll_, 1);
  resize(900, 700);
  // Has to come last: it touches the page box, the count label and the page widget.
  UpdateView();
}

// Takes any index, so the buttons need no checks of their own: with 5 pages, ">" on the last one
// asks for 5 and gets 4. With no pages, ">>" passes -1 and the result is 0.
void PreviewDialog::ShowPage(int index) {
  const int count = static_cast<int>(report_.PreparedPages().size());
  current_ = std::clamp(index, 0, std::max(0, count - 1));
  UpdateView();
}

void PreviewDialog::SetZoom(double zoom) {
  zoom_ = std::clamp(zoom, 0.1, 8.0);
  UpdateView();
}

// Indexes the pages with current_ as it stands, relying on ShowPage to have kept it in range.
void PreviewDialog::UpdateView() {
  const auto& pages = report_.PreparedPages();
  const int count = static_cast<int>(pages.size());
  {
    // Without the block, setMaximum could clamp the old value and setValue could change it, each
    // calling back through ShowPage into this method.
    const QSignalBlocker block(pageBox_);
    pageBox_->setMaximum(std::max(1, count));
    pageBox_->setValue(current_ + 1);
  }
  pageCount_->setText(QStringLiteral("из %1").arg(count));
  page_->SetPage(count > 0 ? &pages[static_cast<size_t>(current_)] : nullptr, zoom_);
}

bool PreviewDialog::ExportWithDialog(ExportFormat format) {
  const QString name = AskFileName(this, QStringLiteral("Экспорт"), QString(), ExportFilter(format), true);
  if (name.isEmpty()) return false;
  QString file = name;
  // Only a name with no suffix gets the extension; "report.v2" already has the suffix "v2" and
  // stays as typed.
  if (QFileInfo(file).suffix().isEmpty()) file += u'.' + ExportExtension(format);
  XlsxOutcome outcome;
  if (ExportReport(report_, format, file, &outcome)) {
    // The user is told where the file went (the dialog may have added the extension) and what
    // did not fit.
    QString text = QStringLiteral("Отчёт сохранён в файл \"%1\"").arg(QFileInfo(file).absoluteFilePath());
    if (outcome.cutCells > 0) text += u'\n' + CutCellsText(outcome.cutCells);
    NotifyMessage done{text.toStdString(), ApplicationTitle(),
                       outcome.cutCells > 0 ? MessageKind::Warning : MessageKind::Information, MB_OK, this};
    ShowMessage(done);
    return true;
  }
  NotifyMessage message{QStringLiteral("Не удалось записать файл \"%1\"").arg(file).toStdString(), ApplicationTitle(),
                        MessageKind::Error, MB_OK, this};
  ShowMessage(message);
  return false;
}

bool PreviewDialog::PrintWithDialog() { return report_.Print(this); }

bool Report::ShowReport(bool clearLastReport, QWidget* parent) {
  if (!PrepareReport(clearLastReport)) return false;
  ShowPreparedReport(parent);
  return true;
}

void Report::ShowPreparedReport(QWidget* parent) {
  PreviewDialog dialog(*this, parent);
  ExecDialog(dialog);
}

bool Report::Print(QPrinter& printer) const {
  if (pages_.empty()) return false;
  auto layout = [](const PreparedPage& page) {
    return QPageLayout(QPageSize(QSizeF(page.Width(), page.Height()), QPageSize::Millimeter),
                       QPageLayout::Portrait, QMarginsF());
  };
  // Puts the origin at the corner of the paper, matching the zero margins of the layout. The first
  // layout is set before the painter begins, because begin already opens the first sheet.
  printer.setFullPage(true);
  printer.setPageLayout(layout(pages_.front()));
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // The printer counts pages from 1 and gives 0 for no range. Pages 2 to 4 become from = 1 and to
  // = 4, with to exclusive, so indices 1, 2 and 3 are printed.
  const int from = printer.fromPage() > 0 ? printer.fromPage() - 1 : 0;
  const int to = printer.toPage() > 0 ? std::min<int>(printer.toPage(), static_cast<int>(pages_.size()))
                                      : static_cast<int>(pages_.size());
  for (int p = from; p < to; ++p) {
    if (p > from) {
      // A new layout applies from the next newPage, so it is set first; this lets pages of
      // different sizes share one job.
      printer.setPageLayout(layout(pages_[static_cast<size_t>(p)]));
      if (!printer.newPage()) return false;
    }
    // Dots per inch to dots per millimetre: 600 / 25.4 is about 23.6.
    RenderPage(painter, pages_[static_cast<size_t>(p)], printer.resolution() / 25.4);
  }
  return painter.end();
}

// False covers an empty report and a cancelled dialog as well as a failed print.
bool Report::Print(QWidget* parent) const {
  if (pages_.empty()) return false;
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, parent);
  dialog.setMinMax(1, static_cast<int>(pages_.size()));
  if (ExecDialog(dialog) != QDialog::Accepted) return false;
  return Print(printer);
}

}  // namespace mav::report
