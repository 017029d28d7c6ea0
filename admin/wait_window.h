#pragma once
// A small window that says what the program is busy with while a long action runs in the window's
// own thread, and the wait cursor over the whole application for as long.
#include <QDialog>
#include <QString>

class QLabel;

namespace mavArc {

//! Shown and painted by the constructor; the destructor takes it and the wait cursor away, so a
//! scope around the action ends both also when the action raises.
class TmavArcWaitWindow : public QDialog {
  Q_OBJECT
public:
  TmavArcWaitWindow(QWidget* Owner, const QString& Text);
  ~TmavArcWaitWindow() override;

  QLabel* lblText;

protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}

private:
  bool CursorSet_ = false;
};

}  // namespace mavArc
