/*
 * Joins a line edit, a drop-down button and a popup frame that shows a content widget. The button,
 * Alt+Down and, in read-only mode, a mouse release on the edit lead to DroppedDown, which asks for
 * the content if there is none, fits the frame to the screen and shows it. PopupSize carries the
 * frame's size from one opening to the next. The frame is a window but still a child of this
 * widget, so Qt destroys it and its content along with it.
 */
#include "popup_edit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace mavArc {

PopupEdit::PopupEdit(bool ReadOnly, QWidget* parent) : QWidget(parent), ReadOnly(ReadOnly) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Edit = new QLineEdit(this);
  Edit->setReadOnly(ReadOnly);
  Button = new QToolButton(this);
  Button->setArrowType(Qt::DownArrow);
  Button->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(Edit, 1);
  layout->addWidget(Button);
  setFocusProxy(Edit);

  Frame = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint);
  Frame->setFrameShape(QFrame::Box);
  Frame->setMinimumSize(400, 200);
  FrameLayout = new QVBoxLayout(Frame);
  FrameLayout->setContentsMargins(1, 1, 1, 1);

  Edit->installEventFilter(this);
  connect(Button, &QToolButton::clicked, this, [this] {
    if (isPopupVisible()) ClosePopup();
    else DroppedDown();
  });
  // Qt sends textEdited for the user's edits but not for setText, which is why setText stays
  // silent.
  connect(Edit, &QLineEdit::textEdited, this, [this] { emit valueChanged(); });
}

PopupEdit::~PopupEdit() = default;

QString PopupEdit::text() const { return Edit->text(); }

void PopupEdit::setText(const QString& Text) {
  Edit->setText(Text);
  Edit->setCursorPosition(static_cast<int>(Text.size()));
}

void PopupEdit::setPopupControl(QWidget* NewContent) {
  if (Content == NewContent) return;
  if (Content) FrameLayout->removeWidget(Content);
  Content = NewContent;
  if (Content) {
    Content->setParent(Frame);
    FrameLayout->addWidget(Content);
    // setParent hides a widget, so the content has to be shown again.
    Content->show();
  }
}

// With 400 x 300 stored, (0, 350) gives 400 x 350 and (300, 100) gives 400 x 200.
void PopupEdit::setPopupSize(const QSize& Size) {
  // Never below the frame's minimum; a stored 0 keeps the default.
  PopupSize = QSize(Size.width() > 0 ? Size.width() : PopupSize.width(),
                    Size.height() > 0 ? Size.height() : PopupSize.height())
                  .expandedTo(Frame->minimumSize());
  Frame->resize(PopupSize);
}

QSize PopupEdit::popupSize() const { return Frame->isVisible() ? Frame->size() : PopupSize; }

bool PopupEdit::isPopupVisible() const { return Frame->isVisible(); }

void PopupEdit::DroppedDown() {
  // Content is a QPointer: once the widget is destroyed elsewhere it reads null, and the owner is
  // asked for a new one.
  if (!Content && OnInitPopup) OnInitPopup(this);
  if (!Content) return;
  // Called before the size is read, so a setPopupSize made in the callback counts for this
  // opening.
  if (OnPopup) OnPopup(this);
  // At least as wide as the edit; below it, or above it when the screen has more room there.
  QSize size = PopupSize.expandedTo(QSize(width(), 0));
  const QPoint top = mapToGlobal(QPoint(0, 0));
  QPoint at(top.x(), top.y() + height());
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    const int below = area.bottom() + 1 - at.y();
    const int above = top.y() - area.top();
    const int minimum = Frame->minimumHeight();
    // On a screen area from 0 to 1040, an edit at 900 with height 24 has 116 below and 900 above,
    // so a popup of 300 opens upwards at 600.
    if (size.height() > below && above > below) {
      size.setHeight(std::max(minimum, std::min(size.height(), above)));
      at.setY(top.y() - size.height());
    } else if (size.height() > below) {
      size.setHeight(std::max(minimum, below));
    }
    size.setWidth(std::min(size.width(), std::max(Frame->minimumWidth(), area.width())));
    // The inner max keeps clamp's upper bound from falling below the lower one when the frame is
    // larger than the screen area.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  }
  Frame->resize(size);
  Frame->move(at);
  Frame->show();
}

void PopupEdit::ClosePopup() {
  if (!Frame->isVisible()) return;
  PopupSize = Frame->size();
  Frame->hide();
}

bool PopupEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) && !ReadOnly) {
        const bool mayEdit = OnDeleteKey ? OnDeleteKey(this, key->key(), key->modifiers()) : true;
        // Returning true stops the key before the edit sees it.
        if (!mayEdit) return true;
      } else if (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) {
        DroppedDown();
        return true;
      }
    } else if (event->type() == QEvent::MouseButtonRelease && ReadOnly) {
      DroppedDown();
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace mavArc
