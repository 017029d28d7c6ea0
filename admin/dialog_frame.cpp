/*
 * Gives dialogs their shared base: modal results, message boxes, choosers, window places, registry
 * state and colours. The small message helpers all go through mavArcMessageBox to
 * mav::ShowMessage, while TmavQtNotifier turns such a message into a QMessageBox and the pressed
 * button back into an answer code. Stored and current window places both pass through
 * mavArcFitRect, which takes the position of the frame but the size of the window inside it.
 * TmavWindowState keeps its values under one registry path per title and window name, and the
 * chooser in force is one global pointer.
 */
#include "admin/dialog_frame.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>

#include "platform/log.h"
#include "platform/registry.h"

namespace mavArc {

// ---------------------------------------------------------------------------------------------
// Dialogs

TmavArcDialog::TmavArcDialog(QWidget* parent) : QDialog(parent) {}

int TmavArcDialog::ShowModal() {
  // Cleared first so that a second showing of the same dialog cannot answer with the result of the
  // first. If exec ends with nothing recorded, the answer is mrCancel.
  ModalResult_ = mrNone;
  exec();
  return ModalResult_ != mrNone ? ModalResult_ : mrCancel;
}

void TmavArcDialog::SetModalResult(int Result) {
  // Closing goes through done, so a result set here and one from accept or reject are recorded in
  // the same place.
  if (Result != mrNone) done(Result);
}

void TmavArcDialog::done(int r) {
  // Qt's "rejected" is 0; a dialog closed without a result was cancelled.
  ModalResult_ = r == QDialog::Rejected ? mrCancel : r;
  // The result is recorded before this call, so code that reacts to the finished signal already
  // reads the right ModalResult. Qt itself still receives the untranslated number.
  QDialog::done(r);
}

// ---------------------------------------------------------------------------------------------
// Message boxes

int mavArcMessageBox(QWidget* Owner, const QString& Text, mav::MessageKind Kind, int Buttons, int DefaultButton,
                     bool TaskModal, const QString& Caption) {
  mav::NotifyMessage message;
  message.text = Text.toStdString();
  // Only a null caption takes the application title; one that is empty but not null is kept as
  // given.
  message.caption = Caption.isNull() ? mav::ApplicationTitle() : Caption.toStdString();
  message.kind = Kind;
  message.buttons = Buttons;
  message.owner = Owner;
  message.taskModal = TaskModal;
  message.defaultButton = DefaultButton;
  return mav::ShowMessage(message);
}

void mavArcShowError(QWidget* Owner, const QString& Text) { mavArcMessageBox(Owner, Text, mav::MessageKind::Error); }

void mavArcShowWarning(QWidget* Owner, const QString& Text) {
  mavArcMessageBox(Owner, Text, mav::MessageKind::Warning);
}

void mavArcShowInformation(QWidget* Owner, const QString& Text) {
  mavArcMessageBox(Owner, Text, mav::MessageKind::Information);
}

bool mavArcAskYesNo(QWidget* Owner, const QString& Text, int DefaultButton) {
  return mavArcMessageBox(Owner, Text, mav::MessageKind::Question, mav::MB_YESNO, DefaultButton) == mav::IDYES;
}

int TmavQtNotifier::Message(const mav::NotifyMessage& message) {
  // The message carries its owner untyped, so whoever fills it in must store a QWidget pointer, as
  // mavArcMessageBox does.
  auto* owner = static_cast<QWidget*>(message.owner);
  // Without an owner the active window becomes the parent, but the modality below still depends on
  // the owner that was asked for.
  QMessageBox box(owner ? owner : QApplication::activeWindow());
  box.setWindowTitle(QString::fromStdString(message.caption));
  box.setText(QString::fromStdString(message.text));
  switch (message.kind) {
    case mav::MessageKind::Information: box.setIcon(QMessageBox::Information); break;
    case mav::MessageKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case mav::MessageKind::Error: box.setIcon(QMessageBox::Critical); break;
    case mav::MessageKind::Question: box.setIcon(QMessageBox::Question); break;
  }
  struct ButtonOf {
    int answer;
    QMessageBox::StandardButton button;
  };
  // One table serves three steps: which buttons to show, which one is the default, and which
  // answer a pressed button stands for. A new button set needs only a new case here.
  std::vector<ButtonOf> buttons;
  switch (message.buttons) {
    case mav::MB_OKCANCEL: buttons = {{mav::IDOK, QMessageBox::Ok}, {mav::IDCANCEL, QMessageBox::Cancel}}; break;
    case mav::MB_YESNO: buttons = {{mav::IDYES, QMessageBox::Yes}, {mav::IDNO, QMessageBox::No}}; break;
    case mav::MB_YESNOCANCEL:
      buttons = {{mav::IDYES, QMessageBox::Yes}, {mav::IDNO, QMessageBox::No}, {mav::IDCANCEL, QMessageBox::Cancel}};
      break;
    default: buttons = {{mav::IDOK, QMessageBox::Ok}}; break;
  }
  QMessageBox::StandardButtons standard;
  for (const ButtonOf& b : buttons) standard |= b.button;
  box.setStandardButtons(standard);
  const int wanted = mav::DefaultAnswer(message);
  for (const ButtonOf& b : buttons)
    if (b.answer == wanted) box.setDefaultButton(b.button);
  // Window modality blocks just the owner and the windows above it, so it needs an owner; a
  // message without one blocks the whole application even if it is not task-modal.
  box.setWindowModality(message.taskModal || !owner ? Qt::ApplicationModal : Qt::WindowModal);
  const int pressed = box.exec();
  for (const ButtonOf& b : buttons)
    if (pressed == b.button) return b.answer;
  // Closed by the window's close button: Cancel where there is one, else the first button.
  for (const ButtonOf& b : buttons)
    if (b.answer == mav::IDCANCEL) return b.answer;
  // Each case of the switch, default included, fills the table, so front always has an element; a
  // plain OK box closed by its frame answers IDOK.
  return buttons.front().answer;
}

bool mavArcRunGuarded(QWidget* Owner, const std::function<void()>& Action) {
  // The text is kept outside the handlers so that the box opens after the exception has been dealt
  // with, not while it is still being handled.
  QString text;
  try {
    Action();
    return true;
  } catch (const std::exception& e) {
    // The text of an exception is taken to be UTF-8, the encoding toStdString gives elsewhere in
    // these dialogs.
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Неизвестная ошибка");
  }
  // Showing the box can throw as well. That second exception is logged with the text the user did
  // not see, and the caller still gets false.
  try {
    mavArcShowError(Owner, text);
  } catch (...) {
    mav::log::Caught("Не показано сообщение \"" + text.toStdString() + "\"", mav::log::Level::Error);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Choosers

std::optional<QString> TmavQtChooser::ChooseFolder(QWidget* Owner, const QString& Caption, const QString& Start) {
  const QString folder = QFileDialog::getExistingDirectory(Owner, Caption, Start.isEmpty() ? QDir::homePath() : Start,
                                                           QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // Qt reports a cancelled dialog as an empty path, which becomes nullopt here so that callers
  // have one test for every chooser.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> TmavQtChooser::ChooseFile(QWidget* Owner, const QString& Caption, const QString& Start,
                                                 const QString& Filter, bool Save) {
  const QString start = Start.isEmpty() ? QDir::homePath() : Start;
  const QString file =
      Save ? QFileDialog::getSaveFileName(Owner, Caption, start, Filter, nullptr, QFileDialog::DontUseNativeDialog)
           : QFileDialog::getOpenFileName(Owner, Caption, start, Filter, nullptr, QFileDialog::DontUseNativeDialog);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

std::optional<QString> TmavQtChooser::ChooseComputer(QWidget* Owner, const QString& Caption, const QString& Current) {
  bool ok = false;
  const QString host =
      QInputDialog::getText(Owner, Caption, QStringLiteral("Имя компьютера:"), QLineEdit::Normal, Current, &ok);
  // The flag decides, not the text: pressing OK on a blank field returns an empty name, which
  // differs from the nullopt of a cancelled dialog.
  if (!ok) return std::nullopt;
  return host.trimmed();
}

std::optional<QString> TmavRecordingChooser::Next(const QString& request) {
  // Recorded before the queue is looked at, so a request that finds no answer is still listed. A
  // queued nullopt plays a cancelled dialog, the same as an empty queue.
  Requests.push_back(request);
  if (Answers.empty()) return std::nullopt;
  std::optional<QString> answer = Answers.front();
  Answers.pop_front();
  return answer;
}

std::optional<QString> TmavRecordingChooser::ChooseFolder(QWidget*, const QString& Caption, const QString& Start) {
  return Next(QStringLiteral("folder|") + Caption + u'|' + (Start.isEmpty() ? QDir::homePath() : Start));
}

std::optional<QString> TmavRecordingChooser::ChooseFile(QWidget*, const QString& Caption, const QString& Start,
                                                        const QString& Filter, bool Save) {
  return Next((Save ? QStringLiteral("save|") : QStringLiteral("open|")) + Caption + u'|' + Start);
}

std::optional<QString> TmavRecordingChooser::ChooseComputer(QWidget*, const QString& Caption, const QString& Current) {
  return Next(QStringLiteral("computer|") + Caption + u'|' + Current);
}

namespace {
// Not owned: an installed chooser must stay alive until SetChooser replaces it or resets it to
// null.
TmavChooser* gChooser = nullptr;
}  // namespace

TmavChooser& GetChooser() {
  static TmavQtChooser qtChooser;
  return gChooser ? *gChooser : qtChooser;
}

void SetChooser(TmavChooser* Chooser) { gChooser = Chooser; }

// ---------------------------------------------------------------------------------------------
// Window places

namespace {

// The available areas of the screens, the primary one first.
QList<QRect> ScreenAreas() {
  QList<QRect> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  // The primary screen goes first because mavArcFitRect settles equal distances in favour of the
  // earlier area.
  if (primary) areas << primary->availableGeometry();
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != primary) areas << screen->availableGeometry();
  return areas;
}

// The frame around a window: as shown, else what the window system told, else room for the
// borders and the title bar a window manager adds (as Qt reckons the title bar).
QMargins FrameMargins(const QWidget* Window) {
  if (Window->isVisible()) {
    const QRect frame = Window->frameGeometry(), inner = Window->geometry();
    // The right and bottom edges of a QRect lie one pixel inside its true end, but both rectangles
    // share that offset and it cancels out. A frame from x = 100 around a window from x = 104
    // gives a left margin of 4.
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
  }
  if (const QWindow* handle = Window->windowHandle(); handle && !handle->frameMargins().isNull())
    return handle->frameMargins();
  constexpr int kBorder = 4;
  // The style's title bar height is never taken as less than the plain border, so a style that
  // reports 0 still leaves 4 pixels at the top.
  const int title = std::max(kBorder, Window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, Window));
  return QMargins(kBorder, title, kBorder, kBorder);
}

}  // namespace

QRect mavArcFitRect(int64_t Left, int64_t Top, int64_t Width, int64_t Height, const QList<QRect>& Areas, QSize Fallback,
                    QMargins Frame) {
  // Beyond any screen, yet far from the ends of int below.
  constexpr int64_t kFar = int64_t{1} << 24;
  // Stored numbers may be anything, so sizes and positions are limited to 16777216 either way.
  // This keeps the later casts to int and the squared distances within range.
  const int64_t width = Width < 1 ? Fallback.width() : std::min(Width, kFar);
  const int64_t height = Height < 1 ? Fallback.height() : std::min(Height, kFar);
  int64_t left = std::clamp(Left, -kFar, kFar), top = std::clamp(Top, -kFar, kFar);
  if (Areas.isEmpty())
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height));
  // From here on the sizes include the frame, since the whole frame has to meet the screens;
  // fitted takes the margins off again.
  int64_t outerWidth = width + Frame.left() + Frame.right(), outerHeight = height + Frame.top() + Frame.bottom();
  // A place moved so that a side of the size lies within a span.
  const auto into = [](int64_t at, int64_t size, int64_t start, int64_t length) {
    // The size must not exceed the length, or the upper bound would drop below the lower one,
    // which std::clamp does not allow. With a span from 0 to 1920 and a size of 800, a place at
    // 3000 moves to 1120.
    return std::clamp<int64_t>(at, start, start + length - size);
  };
  // Captures by reference, so it gives the values as they stand when called. The result joins the
  // frame's corner with the inner size: an outer width of 808 with margins of 4 and 4 gives 800,
  // and never less than 1.
  const auto fitted = [&] {
    return QRect(static_cast<int>(left), static_cast<int>(top),
                 static_cast<int>(std::max<int64_t>(1, outerWidth - Frame.left() - Frame.right())),
                 static_cast<int>(std::max<int64_t>(1, outerHeight - Frame.top() - Frame.bottom())));
  };
  // No larger than all the screens span.
  QRect span;
  // The union is the bounding rectangle: two 1920 by 1080 areas side by side span 3840 by 1080.
  // With screens of unequal height it also covers corners that no screen shows.
  for (const QRect& area : Areas) span |= area;
  // Noted before the sizes are cut below, because afterwards a side that was too long can no
  // longer be told from one that fitted exactly.
  const bool cutWidth = outerWidth > span.width(), cutHeight = outerHeight > span.height();
  outerWidth = std::min<int64_t>(outerWidth, span.width());
  outerHeight = std::min<int64_t>(outerHeight, span.height());
  // A frame that meets a screen stays where it is: over two of them, or partly beyond, as the
  // user left it; only a side cut to the span comes within it.
  const QRect outer(static_cast<int>(left), static_cast<int>(top), static_cast<int>(outerWidth),
                    static_cast<int>(outerHeight));
  if (std::any_of(Areas.begin(), Areas.end(), [&](const QRect& area) { return area.intersects(outer); })) {
    // A side cut to the span fits only if it starts at the span's edge; the other side keeps its
    // position.
    if (cutWidth) left = span.left();
    if (cutHeight) top = span.top();
    return fitted();
  }
  // Onto the nearest screen (the first of those as near), cut to it.
  const auto gap = [](int64_t start, int64_t size, int64_t areaStart, int64_t areaSize) {
    // The distance along one axis, 0 where the two ranges overlap or touch. For an area from 0 to
    // 1920, a frame of 800 at 3000 is 1080 away, and one at -1000 is 200 away.
    return std::max<int64_t>({0, areaStart - (start + size), start - (areaStart + areaSize)});
  };
  QRect area = Areas.first();
  int64_t nearest = INT64_MAX;
  for (const QRect& candidate : Areas) {
    const int64_t dx = gap(left, outerWidth, candidate.left(), candidate.width());
    const int64_t dy = gap(top, outerHeight, candidate.top(), candidate.height());
    // Squared distances order the same way as real ones and need no root. The strict comparison
    // keeps the first of equally near areas.
    if (dx * dx + dy * dy < nearest) {
      nearest = dx * dx + dy * dy;
      area = candidate;
    }
  }
  // Cut to the area before calling into, which needs a size no longer than the area.
  outerWidth = std::min<int64_t>(outerWidth, area.width());
  outerHeight = std::min<int64_t>(outerHeight, area.height());
  left = into(left, outerWidth, area.left(), area.width());
  top = into(top, outerHeight, area.top(), area.height());
  return fitted();
}

void mavArcPlaceWindow(QWidget* Window, int64_t Left, int64_t Top, int64_t Width, int64_t Height) {
  const QRect place = mavArcFitRect(Left, Top, Width, Height, ScreenAreas(), Window->size(), FrameMargins(Window));
  if (place.size() != Window->size()) Window->resize(place.size());
  // For a top-level window move sets the corner of the frame, which is what the fitted rectangle
  // holds, while resize above takes the size without the frame.
  Window->move(place.topLeft());
}

QRect mavArcWindowPlace(const QWidget* Window) {
  const bool normal = !(Window->isMaximized() || Window->isMinimized());
  // A maximized or minimized window reports the size of that state, so the size it returns to is
  // read instead. Otherwise pos gives the frame's corner and geometry the size inside it.
  const QRect geometry = normal ? Window->geometry() : Window->normalGeometry();
  const QPoint position = normal ? Window->pos() : geometry.topLeft();
  return mavArcFitRect(position.x(), position.y(), geometry.width(), geometry.height(), ScreenAreas(), geometry.size(),
                       FrameMargins(Window));
}

// ---------------------------------------------------------------------------------------------
// Window state

namespace {

// The frame's place and the window's size in a placement of QWidget::saveGeometry (a stream of
// Qt 4.0's format: magic, version, frame, normal geometry, screen, states, screen width and, from
// version 3, the geometry); nothing when it is not one.
std::optional<QRect> StoredPlace(const QByteArray& Placement) {
  QDataStream stream(Placement);
  // The version fixes how the rectangles are encoded; the reads below must follow the order in
  // which the fields were written.
  stream.setVersion(QDataStream::Qt_4_0);
  quint32 magic = 0;
  quint16 major = 0, minor = 0;
  QRect frame, normal, geometry;
  qint32 screen = 0, screenWidth = 0;
  quint8 maximized = 0, fullScreen = 0;
  stream >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen;
  if (major >= 2) stream >> screenWidth;
  if (major >= 3) stream >> geometry;
  // One check after all the reads is enough: a stream that runs out stays in an error state, so a
  // short array is refused here whichever field it broke off in.
  if (magic != 0x1D9D0CB || stream.status() != QDataStream::Ok) return std::nullopt;
  return QRect(frame.topLeft(), (major >= 3 ? geometry : normal).size());
}

// A key component: no "\" (it would open another level) and no "/" (refused).
std::string Component(QString text) {
  // The text "A\B/C" becomes "A_B_C". A blank text becomes "_", so the path never has an empty
  // level. Names that differ only in these characters share a key.
  text.replace(u'\\', u'_').replace(u'/', u'_');
  text = text.trimmed();
  return text.isEmpty() ? std::string("_") : text.toStdString();
}

}  // namespace

// The path is fixed at construction, so the application title has to be set before the object is
// made; a later change of title does not move the stored state.
TmavWindowState::TmavWindowState(const QString& WindowName)
    : Path("Software\\MAV\\ArcProgram\\" + Component(QString::fromStdString(mav::ApplicationTitle())) + "\\" +
           Component(WindowName)) {}

void TmavWindowState::SaveGeometry(const QWidget* Window) const {
  const QByteArray geometry = Window->saveGeometry();
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, Path, true);
  key->WriteBinary("Placement", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(geometry.constData()),
                                                         static_cast<size_t>(geometry.size())));
}

bool TmavWindowState::RestoreGeometry(QWidget* Window) const {
  const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, Path);
  if (!key) return false;
  const std::vector<uint8_t> bytes = key->ReadBinary("Placement");
  if (bytes.empty()) return false;
  const QByteArray placement(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  // Qt goes first because it also restores the maximized and full-screen states. Those are left as
  // it sets them, and only a window in its normal state is placed again below.
  if (!Window->restoreGeometry(placement)) return false;
  // Qt's own check guesses the frame and trusts the stored screen's number, and moves a frame
  // that lay partly beyond that screen; the place as stored is met with the screens instead, as
  // every other kept place is.
  if (!(Window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
    const std::optional<QRect> stored = StoredPlace(placement);
    // If the bytes cannot be read here although Qt accepted them, the place Qt has just given the
    // window is fitted instead.
    const QRect place = stored ? *stored : QRect(Window->pos(), Window->size());
    mavArcPlaceWindow(Window, place.x(), place.y(), place.width(), place.height());
  }
  return true;
}

void TmavWindowState::WriteInteger(const QString& Name, int Value) const {
  mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, Path, true)->WriteInteger(Name.toStdString(), Value);
}

int TmavWindowState::ReadInteger(const QString& Name, int Fallback) const {
  const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, Path);
  // Without a key the fallback comes back at once, so a first start needs no special handling by
  // the caller.
  return key ? key->ReadInteger(Name.toStdString(), Fallback) : Fallback;
}

void TmavWindowState::SaveColumns(const QHeaderView* Header, const QString& Name) const {
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser, Path + "\\" + Component(Name), true);
  for (int i = 0; i < Header->count(); ++i) {
    // Sections are stored by logical index, so an order the user has dragged them into is not
    // kept. Qt reports the size of a hidden section as 0.
    key->WriteInteger("Width" + std::to_string(i), Header->sectionSize(i));
    key->WriteInteger("Visible" + std::to_string(i), Header->isSectionHidden(i) ? 0 : 1);
  }
}

void TmavWindowState::RestoreColumns(QHeaderView* Header, const QString& Name) const {
  const auto key = mav::Registry::OpenKeyReadOnly(mav::RegistryRoot::CurrentUser, Path + "\\" + Component(Name));
  if (!key) return;
  for (int i = 0; i < Header->count(); ++i) {
    // The -1 marks a value that was never stored and leaves the section alone. A width of 0, saved
    // for a hidden section, is skipped too, so that the column does not come back with no width
    // when it is shown again.
    const int width = key->ReadInteger("Width" + std::to_string(i), -1);
    if (width > 0) Header->resizeSection(i, width);
    const int visible = key->ReadInteger("Visible" + std::to_string(i), -1);
    if (visible >= 0) Header->setSectionHidden(i, visible == 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Colours

namespace {

// The palette role of a system colour index.
QPalette::ColorRole SystemRole(int index) {
  switch (index) {
    case 0: return QPalette::Button;            // scroll bar
    case 1: return QPalette::Window;            // desktop
    case 2: return QPalette::Highlight;         // active caption
    case 4: return QPalette::Window;            // menu
    case 5: return QPalette::Base;              // window background
    case 6: return QPalette::Shadow;            // window frame
    case 7: return QPalette::WindowText;        // menu text
    case 8: return QPalette::Text;              // window text
    case 9: return QPalette::HighlightedText;   // caption text
    case 13: return QPalette::Highlight;        // selection
    case 14: return QPalette::HighlightedText;  // selected text
    case 15: return QPalette::Button;           // button face
    case 16: return QPalette::Dark;             // button shadow
    case 17: return QPalette::PlaceholderText;  // grey text
    case 18: return QPalette::ButtonText;       // button text
    case 20: return QPalette::Light;            // button highlight
    case 21: return QPalette::Shadow;           // dark shadow
    case 22: return QPalette::Midlight;         // light
    case 23: return QPalette::ToolTipText;      // tool tip text
    case 24: return QPalette::ToolTipBase;      // tool tip background
    default: return QPalette::Window;
  }
}

}  // namespace

QColor mavArcColorToQColor(int32_t Color) { return mavArcColorToQColor(Color, QApplication::palette()); }

QColor mavArcColorToQColor(int32_t Color, const QPalette& Palette) {
  // The low byte is the system colour index: 0x8000000F is negative as an int32_t and gives 15,
  // the button face. The active group is named so that the colour does not change when the window
  // loses focus.
  if (Color < 0) return Palette.color(QPalette::Active, SystemRole(Color & 0xFF));
  const auto value = static_cast<uint32_t>(Color);
  // Red sits in the lowest byte, the reverse of the usual RGB order: 0x00FF8000 has red 0, green
  // 128 and blue 255.
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

int32_t mavArcQColorToColor(const QColor& Color) {
  const QColor rgb = Color.toRgb();
  // Orange with red 255, green 128 and blue 0 becomes 0x000080FF. Transparency is dropped and the
  // top byte stays 0, so the result is never negative: a system colour turned into a QColor and
  // back becomes a fixed colour.
  return static_cast<int32_t>(static_cast<uint32_t>(rgb.red()) | (static_cast<uint32_t>(rgb.green()) << 8) |
                              (static_cast<uint32_t>(rgb.blue()) << 16));
}

}  // namespace mavArc
