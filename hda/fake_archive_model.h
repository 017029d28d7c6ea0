#pragma once
// An archive model held in memory, for tests: storages by alias, with parameters, archives and
// rows per archive and parameter; it records the view-group calls.
#include <map>
#include <thread>
#include <utility>

#include "hda/archive_model.h"

namespace mav::hda {

class FakeArchiveModel : public ArchiveModel {
public:
  //! One storage's contents.
  struct Storage {
    std::vector<ModelParameter> Parameters;
    std::vector<ModelArchive> NoPeriodic;
    std::vector<ModelArchive> Periodic;
    //! Rows by (index in NoPeriodic + Periodic, parameter id), in the order a reader gives them.
    std::map<std::pair<int, int32_t>, std::vector<ModelRow>> Rows;
    //! Opens but reports itself not connected.
    bool RefuseConnect = false;
  };

  //! Storages by alias; an alias not here does not open.
  std::map<QString, Storage> Storages;
  //! Calls made, for tests.
  int OpenCalls = 0;
  int ViewReadsMade = 0;
  //! The view group last set: name and parameter, or its parameters.
  QString GroupName;
  int32_t GroupPar = 0;
  std::vector<int32_t> GroupPars;
  //! Groups of several parameters set.
  int GroupsOfMany = 0;
  //! Parameters a read of several answers for as unknown (read alone).
  std::vector<int32_t> AlonePars;
  //! The thread of the last reader made.
  std::thread::id ReadThread;
  //! Readers raise when they read.
  bool ThrowOnRead = false;
  //! Periodic readers leave out an empty row that ends what they read, as the core's do.
  bool DropEmptyTail = false;
  //! Kinds CreateViewRead refuses.
  std::vector<mavArc::TmavArcEnumTypeArc> UnreadableKinds;

  bool Open(const QString& AliasName) override;
  void Close() override { current_ = nullptr; }
  bool Connected() const override { return current_ != nullptr; }
  bool OpenInstead(const QString& AliasName) override;
  QString LastError() const override { return lastError_; }
  std::vector<ModelParameter> Parameters() override;
  std::vector<ModelArchive> NoPeriodicArchives() override;
  std::vector<ModelArchive> PeriodicArchives() override;
  bool SetTemporaryViewGroup(const QString& Name, int32_t IdPar) override;
  bool SetTemporaryViewGroupPars(const QString& Name, const std::vector<int32_t>& IdPars) override;
  std::unique_ptr<ModelViewRead> CreateViewRead(mavArc::TmavArcEnumTypeArc TypeArc) override;

private:
  class ViewRead;
  Storage* current_ = nullptr;
  QString lastError_;
};

}  // namespace mav::hda
