#pragma once
// Qt's own texts (standard buttons, file and print dialogs, context menus) in Russian.

namespace mav {

//! Installs the toolkit's Russian translation into the running application once; false when the
//! translation is not on this machine (the distribution's Qt 6 translations package) or there is
//! no application yet.
bool LoadQtTranslations();

}  // namespace mav
