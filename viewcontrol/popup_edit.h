#pragma once
// A line edit with a drop-down button whose popup frame hosts a content widget (the pickers of
// the view settings). The owner makes the content at the first popup and decides the Delete and
// Backspace keys.
#include <QFrame>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace mavArc {

class PopupEdit : public QWidget {
  Q_OBJECT
public:
  //! ReadOnly: the text cannot be typed and a click anywhere opens the popup.
  explicit PopupEdit(bool ReadOnly, QWidget* parent = nullptr);
  ~PopupEdit() override;

  QString text() const;
  //! Sets the text (caret at the end); reports no value change.
  void setText(const QString& Text);
  QLineEdit* lineEdit() const { return Edit; }
  QToolButton* button() const { return Button; }
  int Tag = 0;

  //! The content shown in the popup frame (the frame takes it as its child).
  void setPopupControl(QWidget* Content);
  QWidget* popupControl() const { return Content; }
  //! The popup frame's size when it opens.
  void setPopupSize(const QSize& Size);
  QSize popupSize() const;
  QFrame* popupFrame() const { return Frame; }
  bool isPopupVisible() const;
  //! Opens the popup below the edit (the first time after asking for its content).
  void DroppedDown();
  void ClosePopup();

  //! Asked at every Delete or Backspace; answers whether the key may edit the text.
  std::function<bool(PopupEdit* Sender, int Key, Qt::KeyboardModifiers Modifiers)> OnDeleteKey;
  //! Asked before the popup opens while it has no content.
  std::function<void(PopupEdit* Sender)> OnInitPopup;
  //! Told when the popup is about to open.
  std::function<void(PopupEdit* Sender)> OnPopup;

signals:
  //! The user changed the text.
  void valueChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QLineEdit* Edit;
  QToolButton* Button;
  QFrame* Frame;
  QVBoxLayout* FrameLayout;
  QPointer<QWidget> Content;
  bool ReadOnly;
  QSize PopupSize{400, 300};
};

}  // namespace mavArc
