#include "admin/user_dialogs.h"

#include "admin/russian_texts.h"

namespace mavArc {

void mavArcStartWindowDialogs() {
  static TmavQtNotifier notifier;
  if (mavArcRussianGridTextsStart()) mav::SetNotifier(&notifier);
}

}  // namespace mavArc
