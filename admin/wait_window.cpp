#include "admin/wait_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QThread>
#include <QWindow>

namespace mavArc {

TmavArcWaitWindow::TmavArcWaitWindow(QWidget* Owner, const QString& Text)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("frmWait"));
  setWindowTitle(Owner ? Owner->window()->windowTitle() : QApplication::applicationDisplayName());
  setModal(true);
  auto* icon = new QLabel(this);
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(side, side));
  lblText = new QLabel(Text, this);
  lblText->setObjectName(QStringLiteral("lblText"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(20, 16, 28, 16);
  layout->setSpacing(14);
  layout->addWidget(icon);
  layout->addWidget(lblText, 1);
  setFixedSize(sizeHint().expandedTo(QSize(280, 0)));

  QApplication::setOverrideCursor(Qt::WaitCursor);
  CursorSet_ = true;
  show();
  // The action keeps the event loop busy: let the window appear and paint it now. Input waits.
  QElapsedTimer waited;
  waited.start();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  while (!(windowHandle() && windowHandle()->isExposed()) && waited.elapsed() < 500) {
    QThread::msleep(5);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TmavArcWaitWindow::~TmavArcWaitWindow() {
  hide();
  if (CursorSet_) QApplication::restoreOverrideCursor();
}

void TmavArcWaitWindow::closeEvent(QCloseEvent* event) {
  // Only the end of the action closes it.
  event->ignore();
}

}  // namespace mavArc
