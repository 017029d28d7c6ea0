#pragma once
// The about box of the window programs: the program's version texts and the installed version
// of the archive programs.
#include <QDialog>

#include "widgets/version_info.h"

class QLabel;

namespace mav {

class TfrmAbout : public QDialog {
  Q_OBJECT
public:
  //! Built from the running program's version table, or from the one given.
  explicit TfrmAbout(QWidget* parent = nullptr);
  TfrmAbout(QWidget* parent, const VersionResource* Resource);

  QLabel* lFileDescription;
  QLabel* lFileVersion;
  QLabel* lProductName;
  QLabel* lSetupVersion;
  QLabel* lCompanyName;
  QLabel* lLegalCopyright;
  QLabel* Picture;
  QLabel* WebAddress;
  TmavVersionInfo* VersionInfo;
};

//! Shows the about box modally (it is freed when it closes); 1 when accepted, else 2.
int mavShowAbout(QWidget* parent = nullptr);

}  // namespace mav
