#pragma once
// Help of the window programs: a component that opens the program's help file from a "Help"
// action and on F1 from any window, at the help context of the focused control.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace mav {

//! What shows a help file. Commands: 15 a topic by context number (data), 0 the start topic.
class HelpViewer {
public:
  virtual ~HelpViewer() = default;
  //! Shows the file; false when nothing could be shown.
  virtual bool Show(const std::string& file, int command, int data) = 0;
};

inline constexpr int HH_DISPLAY_TOPIC = 0;
inline constexpr int HH_HELP_CONTEXT = 15;

//! Starts the viewer program of the local machine's "Software\MAV\ArcProgram" value "HelpViewer"
//! (default "xdg-open") with the file as its one argument, from an argument list. It shows the
//! start topic: a context number is not passed on.
class ProgramHelpViewer : public HelpViewer {
public:
  bool Show(const std::string& file, int command, int data) override;
};

//! The viewer in force (the program viewer unless one is installed); nullptr restores it.
HelpViewer& GetHelpViewer();
void SetHelpViewer(HelpViewer* viewer);

//! The name of the integer property that holds a widget's help context.
inline constexpr char kHelpContextProperty[] = "helpContext";

class TmavHTMLHelp : public QObject {
  Q_OBJECT
public:
  //! Watches the application's key presses for F1 (never taking them).
  explicit TmavHTMLHelp(QObject* owner = nullptr);
  ~TmavHTMLHelp() override;

  //! The help file's name, with or without a folder.
  QString HelpFile;
  //! The context shown when the focused control has none; 0 is the start topic.
  int DefaultHelpContext = 0;

  //! A name without a folder lies in the complex's help folder ("RootDir" + "/Help/"); a name
  //! with one is taken as it is.
  QString getHelpFile() const;
  //! True when the file exists; otherwise shows "Файл помощи "<file>" не найден" and answers false.
  bool CheckFindHelpFile(const QString& FileName) const;
  //! Shows help at DefaultHelpContext (the start topic for 0); false when the file is missing or
  //! nothing was shown.
  bool Execute();
  //! The application's active window, else the registered main window.
  QWidget* GetActiveForm() const;
  //! The window that stands in when no window is active.
  void SetMainWindow(QWidget* Window) { MainWindow = Window; }
  //! Hands the file to the viewer: context 15 with a number, 0 for the start topic.
  static bool ShowHelp(QWidget* Window, const QString& FileName, int Command, int Data, bool UseHtmlHelp = true);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  //! F1 in the active form: the focused control's context, else the default, else the start topic.
  void HelpOnKey();

  QPointer<QWidget> MainWindow;
};

}  // namespace mav
