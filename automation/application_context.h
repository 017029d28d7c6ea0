#pragma once
// The application window and title of our libraries, one pair per process and apart from the
// host's own title: dialogs of the libraries take their parent and caption from here.
#include <QString>

#include <cstdint>

class QWidget;

namespace mav::com {

class ApplicationContext {
public:
  //! The application window handle; 0 until one is set.
  static int32_t MainWindowHandle();
  //! Keeps the current pair for a restore and makes the window the owner of the libraries'
  //! dialogs, its text (at most 255 characters) the title. A handle naming no window of this
  //! process is kept and returned, and changes nothing else.
  static void SetMainWindowHandle(int32_t handle);
  //! Brings back the pair kept by the last SetMainWindowHandle; without one the handle becomes 0.
  static void RestoreMainWindowHandle();
  //! The parent of the libraries' dialogs; nullptr when the handle names no live window.
  static QWidget* DialogParent();
  //! The caption of the libraries' dialogs and message boxes.
  static QString Title();
};

}  // namespace mav::com
