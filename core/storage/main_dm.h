#pragma once
// The storage's data module: its database connection, the shared transaction, the event alerter,
// the SQL log (off unless opened) and the connection-test timer.
#include <QTimer>

#include <memory>

#include "db/database.h"
#include "db/events.h"
#include "db/sql_log.h"
#include "db/transaction.h"

namespace mavArc {

class TmavArcIBStorage;

class TfrmMainDM {
public:
  //! Raises "Владелец TmavMainDM должен быть объектом TmavArcIBStorage" without a storage.
  explicit TfrmMainDM(TmavArcIBStorage* owner);
  ~TfrmMainDM();
  TfrmMainDM(const TfrmMainDM&) = delete;
  TfrmMainDM& operator=(const TfrmMainDM&) = delete;

  TmavArcIBStorage* Storage;
  mav::db::Database IBDatabase;
  mav::db::Transaction IBTransaction;
  mav::db::EventAlerter IBEventAlerter;
  mav::db::SqlLog FIBSQLLogger;
  //! Tests the connection while the storage is open.
  QTimer tTestConnect;
};

}  // namespace mavArc
