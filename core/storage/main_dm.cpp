/*
 * Builds the storage's database objects and leaves the 10-second connection test stopped until
 * other code starts it.
 */
#include "storage/main_dm.h"

#include "platform/exceptions.h"

namespace mavArc {
namespace {

TmavArcIBStorage* CheckedOwner(TmavArcIBStorage* owner) {
  // Storage is initialized first, so a null owner throws before the database is constructed.
  if (!owner) throw mav::Exception("Владелец TmavMainDM должен быть объектом TmavArcIBStorage");
  return owner;
}

}  // namespace

TfrmMainDM::TfrmMainDM(TmavArcIBStorage* owner)
    : Storage(CheckedOwner(owner)), IBTransaction(IBDatabase), IBEventAlerter(IBDatabase) {
  tTestConnect.setInterval(10000);
  tTestConnect.stop();
}

TfrmMainDM::~TfrmMainDM() {
  tTestConnect.stop();
  IBEventAlerter.Unregister();
}

}  // namespace mavArc
