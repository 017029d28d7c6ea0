// A program built with a version table: prints what its about box shows, one "name=text" a line
// ("hidden" for a hidden label), then closes the box.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "widgets/about_form.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<mav::TfrmAbout*>(QApplication::activeModalWidget());
    if (!form) std::exit(3);
    std::printf("caption=%s\n", form->windowTitle().toUtf8().constData());
    for (QLabel* label : {form->lFileDescription, form->lFileVersion, form->lProductName, form->lSetupVersion,
                          form->lCompanyName, form->lLegalCopyright})
      std::printf("%s=%s\n", label->objectName().toUtf8().constData(),
                  label->isHidden() ? "hidden" : label->text().toUtf8().constData());
    std::printf("size=%dx%d\n", form->width(), form->height());
    if (const char* shot = std::getenv("MAV_ABOUT_SHOT")) form->grab().save(QString::fromLocal8Bit(shot));
    std::fflush(stdout);
    form->reject();
  });
  return mav::mavShowAbout() == 2 ? 0 : 1;
}
