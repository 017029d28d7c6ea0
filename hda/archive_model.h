#pragma once
// The archive model the server reads storages through: a storage opened by alias, its parameters
// and archives, a view group kept in memory and a reader per archive kind.
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/datetime.h"
#include "storage/arc_common.h"

namespace mav::hda {

//! A parameter of the storage.
struct ModelParameter {
  int32_t Id = 0;
  QString Name;
  QString Code;
  QString Unit;
};

//! An archive of the storage: its kind, period unit and period.
struct ModelArchive {
  mavArc::TmavArcEnumTypeArc TypeArc = mavArc::taNone;
  int TypePeriod = 0;
  int32_t Period = 0;
};

//! One row of a reader, in the archive's own time.
struct ModelRow {
  mav::TDateTime DateTime = 0;
  //! False for an empty slot of a periodic archive.
  bool HasData = true;
  //! Analog value.
  double Real = 0;
  //! Counter value, or the event word.
  int32_t Integer = 0;
  //! The row's 16-bit quality word (non-periodic kinds).
  uint16_t Quality = 0;
};

//! What a read of several parameters holds of one of them.
enum class ModelParRows {
  //! The rows a read of that parameter alone gives.
  Own,
  //! No rows, as a read of it alone.
  None,
  //! Not known: the parameter is read alone.
  ReadAlone,
};

//! Reads the rows of one archive kind for a view group between two times.
class ModelViewRead {
public:
  virtual ~ModelViewRead() = default;
  //! The period of a periodic archive; ignored by the other kinds.
  virtual void setPeriod(int32_t Period) = 0;
  virtual void setTypePeriod(int TypePeriod) = 0;
  //! The view group whose parameters are read.
  virtual void setNameViewGroup(const QString& Name) = 0;
  //! A non-periodic read holds at most that many rows, the earliest (0: every row); periodic
  //! readers read every slot.
  virtual void setFirstCount(int Count) { (void)Count; }
  //! Reads the rows between two times of the archive; raises when the read fails (the storage's
  //! error, a lost connection), so that a failure never reads as a span without rows.
  virtual void ReadBetweenDateTime(mav::TDateTime Begin, mav::TDateTime End) = 0;
  //! Parameters of the group the rows hold.
  virtual int RefParCount() const = 0;
  virtual int Count() const = 0;
  virtual ModelRow Item(int Index) const = 0;
  //! After a read of a group of several parameters: what it holds of one and, with Own, its rows.
  virtual ModelParRows ParRows(int32_t IdPar, std::vector<ModelRow>& Rows) const {
    (void)IdPar;
    Rows.clear();
    return ModelParRows::ReadAlone;
  }
};

//! A storage as the server sees it.
class ArchiveModel {
public:
  virtual ~ArchiveModel() = default;
  //! Selects the storage of an alias and opens it; the result is Connected.
  virtual bool Open(const QString& AliasName) = 0;
  //! Closes the storage.
  virtual void Close() = 0;
  //! Whether the storage reports itself connected.
  virtual bool Connected() const = 0;
  //! Opens the storage of an alias, also the one open, while the open one stays; only once it
  //! is connected does it take that one's place. False when it does not open: the open one
  //! stays as it was.
  virtual bool OpenInstead(const QString& AliasName) = 0;
  //! Why the last Open or OpenInstead did not open.
  virtual QString LastError() const = 0;
  //! The parameters in the order of the storage's book.
  virtual std::vector<ModelParameter> Parameters() = 0;
  virtual std::vector<ModelArchive> NoPeriodicArchives() = 0;
  virtual std::vector<ModelArchive> PeriodicArchives() = 0;
  //! Replaces the in-memory view group of that name by one that holds the parameter only;
  //! nothing is written to the storage. False when it could not be made; raises when the storage
  //! cannot be read (its connection lost).
  virtual bool SetTemporaryViewGroup(const QString& Name, int32_t IdPar) = 0;
  //! The same with several parameters; false also when the model reads one parameter at a time.
  virtual bool SetTemporaryViewGroupPars(const QString& Name, const std::vector<int32_t>& IdPars) {
    (void)Name;
    (void)IdPars;
    return false;
  }
  //! A reader of an archive kind; null for a kind the model cannot read.
  virtual std::unique_ptr<ModelViewRead> CreateViewRead(mavArc::TmavArcEnumTypeArc TypeArc) = 0;
};

//! The name of the view group the server's raw reads use.
inline const QString TemporaryViewGroupName = QStringLiteral("7EEC0136-B9E0-4198-A03F-F1A789063B56");

}  // namespace mav::hda
