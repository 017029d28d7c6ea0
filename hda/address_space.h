#pragma once
// The archive connection of the server: the storage served, and its address space, a tree whose
// first level is the storage's archives and whose deeper levels are the parameters' paths split
// at backslashes.
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hda/archive_model.h"
#include "hda/storage_thread.h"

namespace nsArch {

//! A published parameter (a leaf of the tree).
struct tParameter {
  //! The last component of the path.
  QString LeafName;
  //! The parameter's Unit.
  QString Units;
  //! The parameter's Name.
  QString ParName;
  int32_t IdPar = 0;
  //! The address space the leaf belongs to.
  uint64_t Generation = 0;
};

//! A node of the tree: named, owning its branches and leaves.
struct tParNode {
  QString Name;
  std::deque<std::shared_ptr<tParNode>> Branches;
  std::deque<std::shared_ptr<tParameter>> Leaves;

  //! Adds a parameter under the node by its backslash path; an empty path adds nothing.
  void AddParameter(const QString& Path, const std::shared_ptr<tParameter>& Parameter);
};

//! The server's own numbering of archive kinds (the order its clients know), unlike the storage's.
enum tArcKind : int {
  akNone = 0,
  akPeriodicAnalog = 1,
  akNoPeriodicAnalog = 2,
  akEvent = 3,
  akPeriodicCounter = 4,
  akNoPeriodicCounter = 5,
  akLogBook = 6,
};

//! One published archive.
struct tArchive {
  //! The server's own kind.
  tArcKind Kind = akNone;
  //! Period unit (0 none ... 7 year) and count; 0 for non-periodic archives.
  int TypePeriod = 0;
  int32_t Period = 0;
  std::shared_ptr<tParNode> Node;
  //! The address space the archive belongs to.
  uint64_t Generation = 0;
};

//! The own kind of an archive kind of the model; akNone for an unknown one.
tArcKind OwnKind(mavArc::TmavArcEnumTypeArc TypeArc);
//! The model's archive kind of an own kind; taNone for none.
mavArc::TmavArcEnumTypeArc ModelTypeArc(int OwnKind);
//! "%d sec" ... "%d year" by unit; empty for unit 0, "ошибка" for an unknown one.
QString PeriodText(int TypePeriod, int32_t Period);
//! The node name of an archive: "A 1 hour", "C 5 min", "E", "AE", "CE", "OL", the period text
//! for kind 0, "ошибка" outside 0..6.
QString ArchiveNodeName(int Kind, int TypePeriod, int32_t Period);

//! An item found by its identifier.
struct tItem {
  std::shared_ptr<tArchive> Archive;
  std::shared_ptr<tParameter> Parameter;
};

//! The process-wide archive connection. The storage lives on a thread of its own (Thread): it is
//! opened, closed, read and its books walked there; the calls that use it go there and wait.
class tServer {
public:
  explicit tServer(std::unique_ptr<mav::hda::ArchiveModel> Model);
  //! The storage goes on its thread.
  ~tServer();
  tServer(const tServer&) = delete;
  tServer& operator=(const tServer&) = delete;

  //! The address-space lock; the reads re-enter it.
  std::recursive_mutex& Lock() { return lock_; }
  //! The storage's thread.
  tStorageThread& Thread() { return *thread_; }
  //! Closes the current storage, keeps the name and opens the storage of a non-empty name;
  //! the storage is kept only when it reports itself connected.
  void Connect(const QString& Name);
  //! Opens the storage of a non-empty name, also the one in use, while the open one stays
  //! served; once it is open it is served instead, under that name. False when it does not
  //! open: the storage served and its name stay, getConnectError says why.
  bool ConnectInstead(const QString& Name);
  //! Why the last Connect or ConnectInstead did not open its storage; empty when it did.
  QString getConnectError() const;
  //! Rebuilds the archives and their trees from the open storage (empty without one).
  void BuildAddressSpace();
  //! The node of a backslash path of archive and branch names; the root for an empty path.
  tParNode* FindBranch(const QString& Path);
  //! The archive and leaf of an item identifier; the first match wins.
  std::optional<tItem> FindItem(const QString& ItemId);

  //! The storage's name; read from any thread.
  QString getStorageName() const;
  //! Item paths from the parameter's Name (true) or Code (false); set where the storage is, read anywhere.
  std::atomic<bool> UseParName = true;
  //! The open storage, or null; used on its thread (whether one is open: anywhere).
  mav::hda::ArchiveModel* getStorage() { return connected_ ? model_.get() : nullptr; }
  tParNode& getRoot() { return *root_; }
  const std::vector<std::shared_ptr<tArchive>>& getArchives() const { return archives_; }
  //! Changes with every build; parts of older builds are no longer served. Read from any thread.
  uint64_t getGeneration() const { return generation_; }
  //! The longest units text of the parameters served, in characters; read from any thread.
  int getLongestUnits() const { return longestUnits_; }
  //! Why raw reads fail, while they do (empty once one reads again); under the lock.
  QString ReadFailure;

private:
  void FillTree(tArchive& Archive, const std::vector<mav::hda::ModelParameter>& Parameters);

  std::recursive_mutex lock_;
  std::unique_ptr<tStorageThread> thread_;
  std::unique_ptr<mav::hda::ArchiveModel> model_;
  std::atomic<bool> connected_ = false;
  //! Guards the name and the error, which other threads read.
  mutable std::mutex nameLock_;
  QString storageName_;
  QString connectError_;
  std::shared_ptr<tParNode> root_;
  std::vector<std::shared_ptr<tArchive>> archives_;
  std::atomic<uint64_t> generation_ = 0;
  std::atomic<int> longestUnits_ = 0;
};

}  // namespace nsArch
