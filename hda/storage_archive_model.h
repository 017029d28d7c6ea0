#pragma once
// The archive model over the storage core: a storage object of its own (errors kept, not
// raised), its books, an in-memory view group and the core's view reads. The storage object is
// made by the first opening, on the thread that opens it, and lives there.
#include <memory>
#include <string>

#include "hda/archive_model.h"

namespace mavArc {
class TmavArcIBStorage;
}

namespace mav::hda {

class StorageArchiveModel : public ArchiveModel {
public:
  StorageArchiveModel();
  ~StorageArchiveModel() override;

  bool Open(const QString& AliasName) override;
  void Close() override;
  bool Connected() const override;
  //! Opens a storage object of its own; the open one goes once that is connected.
  bool OpenInstead(const QString& AliasName) override;
  QString LastError() const override;
  std::vector<ModelParameter> Parameters() override;
  std::vector<ModelArchive> NoPeriodicArchives() override;
  std::vector<ModelArchive> PeriodicArchives() override;
  //! Kept in the view-group book as a temporary group; a stored group of that name is left
  //! alone and the call fails.
  bool SetTemporaryViewGroup(const QString& Name, int32_t IdPar) override;
  bool SetTemporaryViewGroupPars(const QString& Name, const std::vector<int32_t>& IdPars) override;
  std::unique_ptr<ModelViewRead> CreateViewRead(mavArc::TmavArcEnumTypeArc TypeArc) override;

  //! The storage object, once opened.
  mavArc::TmavArcIBStorage& getStorage() { return *storage_; }

private:
  std::unique_ptr<mavArc::TmavArcIBStorage> storage_;
  std::string lastError_;
};

}  // namespace mav::hda
