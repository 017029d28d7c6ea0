#pragma once
// What the storage dialogs share: modal results as programs expect them, message boxes through the
// notifier, folder, file and computer choosers that tests answer, a boundary that turns an
// exception of an action into an error box, window state in the registry, and colours.
#include <QColor>
#include <QDialog>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

class QHeaderView;
class QPalette;

namespace mavArc {

//! Modal results: the values callers compare with (never Qt's 0 for a closed dialog).
enum TmavModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

//! A dialog shown for one use: ShowModal answers a modal result; closing it any other way is
//! Cancel.
class TmavArcDialog : public QDialog {
  Q_OBJECT
public:
  explicit TmavArcDialog(QWidget* parent = nullptr);
  //! Shows the dialog modally and answers how it was closed.
  int ShowModal();
  //! Closes the dialog with a result (mrNone keeps it open).
  void SetModalResult(int Result);
  int ModalResult() const { return ModalResult_; }
  void done(int r) override;

private:
  int ModalResult_ = mrNone;
};

//! A message box through the notifier: captioned with the application title unless a caption is
//! given, owned by a window (or none), task-modal unless said otherwise. The button pressed.
int mavArcMessageBox(QWidget* Owner, const QString& Text, mav::MessageKind Kind, int Buttons = mav::MB_OK,
                     int DefaultButton = 0, bool TaskModal = true, const QString& Caption = QString());
void mavArcShowError(QWidget* Owner, const QString& Text);
void mavArcShowWarning(QWidget* Owner, const QString& Text);
void mavArcShowInformation(QWidget* Owner, const QString& Text);
//! A Yes/No question; true for Yes.
bool mavArcAskYesNo(QWidget* Owner, const QString& Text, int DefaultButton = mav::IDYES);

//! The notifier of window programs: a QMessageBox with the message's owner, caption, icon,
//! buttons, default button and modality.
class TmavQtNotifier : public mav::Notifier {
public:
  int Message(const mav::NotifyMessage& message) override;
};

//! Runs an action of a window; an exception becomes an error box with its text (owned by the
//! window, captioned with the application title) and goes no further. False when it raised.
bool mavArcRunGuarded(QWidget* Owner, const std::function<void()>& Action);

//! Folder, file and computer choosers. Window programs use Qt's own (non-native) dialogs; tests
//! install a recording one. An answer of nullopt means the user cancelled.
class TmavChooser {
public:
  virtual ~TmavChooser() = default;
  //! A folder, starting in Start (the home folder when empty).
  virtual std::optional<QString> ChooseFolder(QWidget* Owner, const QString& Caption, const QString& Start) = 0;
  //! A file to open or, with Save, to write.
  virtual std::optional<QString> ChooseFile(QWidget* Owner, const QString& Caption, const QString& Start,
                                            const QString& Filter, bool Save) = 0;
  //! A computer's host name, starting from Current.
  virtual std::optional<QString> ChooseComputer(QWidget* Owner, const QString& Caption, const QString& Current) = 0;
};

class TmavQtChooser : public TmavChooser {
public:
  std::optional<QString> ChooseFolder(QWidget* Owner, const QString& Caption, const QString& Start) override;
  std::optional<QString> ChooseFile(QWidget* Owner, const QString& Caption, const QString& Start,
                                    const QString& Filter, bool Save) override;
  std::optional<QString> ChooseComputer(QWidget* Owner, const QString& Caption, const QString& Current) override;
};

//! Answers from a queue (nullopt when empty) and records every request as "<kind>|<caption>|<start>".
class TmavRecordingChooser : public TmavChooser {
public:
  std::optional<QString> ChooseFolder(QWidget* Owner, const QString& Caption, const QString& Start) override;
  std::optional<QString> ChooseFile(QWidget* Owner, const QString& Caption, const QString& Start,
                                    const QString& Filter, bool Save) override;
  std::optional<QString> ChooseComputer(QWidget* Owner, const QString& Caption, const QString& Current) override;
  void QueueAnswer(std::optional<QString> Answer) { Answers.push_back(std::move(Answer)); }
  std::vector<QString> Requests;

private:
  std::optional<QString> Next(const QString& request);
  std::deque<std::optional<QString>> Answers;
};

//! The chooser in force (Qt's unless one is installed); SetChooser(nullptr) restores Qt's.
TmavChooser& GetChooser();
void SetChooser(TmavChooser* Chooser);

//! A stored window rectangle (its frame's place, its own size) met with the available areas of the
//! screens (the primary first): a frame (Frame's margins around the window) that meets an area
//! keeps its place, over several areas or partly beyond them; one that meets none is moved onto
//! the nearest area (the first of those as near) and cut to it. A size beyond all that the areas
//! span is cut to that span and lies within it; a size below 1 takes Fallback's. Without areas
//! the rectangle comes back as stored.
QRect mavArcFitRect(int64_t Left, int64_t Top, int64_t Width, int64_t Height, const QList<QRect>& Areas, QSize Fallback,
                    QMargins Frame = {});
//! Places a top-level window at a stored frame place and size met with this session's screens
//! (mavArcFitRect); a size below 1 keeps the window's own.
void mavArcPlaceWindow(QWidget* Window, int64_t Left, int64_t Top, int64_t Width, int64_t Height);
//! The window's place and size as a layout keeps them (its normal geometry when maximized or
//! minimized), met with the screens: only a rectangle that meets them is saved.
QRect mavArcWindowPlace(const QWidget* Window);

//! A window's state in the current user's registry, under
//! "Software\MAV\ArcProgram\<application title>\<window name>": placement, pages, sort modes and
//! columns; never what the user typed.
class TmavWindowState {
public:
  explicit TmavWindowState(const QString& WindowName);
  //! The key's path below the current user's root.
  const std::string& KeyPath() const { return Path; }
  void SaveGeometry(const QWidget* Window) const;
  //! False when nothing was stored. A placement off this session's screens comes back onto them.
  bool RestoreGeometry(QWidget* Window) const;
  void WriteInteger(const QString& Name, int Value) const;
  int ReadInteger(const QString& Name, int Fallback) const;
  //! Widths and visibility of a header's sections, under a name of the header.
  void SaveColumns(const QHeaderView* Header, const QString& Name) const;
  void RestoreColumns(QHeaderView* Header, const QString& Name) const;

private:
  std::string Path;
};

//! A stored colour (0x00BBGGRR; negative: a system colour, resolved through the palette) as a QColor.
QColor mavArcColorToQColor(int32_t Color);
QColor mavArcColorToQColor(int32_t Color, const QPalette& Palette);
//! A QColor as a stored colour.
int32_t mavArcQColorToColor(const QColor& Color);

}  // namespace mavArc
