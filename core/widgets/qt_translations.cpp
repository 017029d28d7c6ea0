/*
 * Loads Qt's Russian base translation into the running application and remembers which application
 * has it.
 */
#include "widgets/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace mav {

bool LoadQtTranslations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // One translator per application, kept as its child.
  static QCoreApplication* loadedFor = nullptr;
  if (loadedFor == app) return true;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  // Recorded only after success, so a call that failed can be repeated later.
  loadedFor = app;
  return true;
}

}  // namespace mav
