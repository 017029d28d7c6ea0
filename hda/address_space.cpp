/*
 * Keeps a browsable tree of a storage's archives and parameters and resolves paths and item
 * identifiers in it. Work on the storage model is passed to one storage thread, where Connect or
 * ConnectInstead opens a storage and BuildAddressSpace then rebuilds the tree from it, one top
 * branch per archive. Lookups run on the caller's thread under lock_, which also guards the tree
 * while it is rebuilt. The storage name and connection error have a lock of their own, taken after
 * lock_ when both are needed.
 */
#include "hda/address_space.h"

#include <algorithm>

#include <QStringList>

#include "storage/arc_common.h"

namespace nsArch {

namespace {

const QString kError = QStringLiteral("ошибка");

// The leaf of a path below a node: branches first, then the node's own leaves.
std::shared_ptr<tParameter> FindLeaf(const tParNode& node, QStringView rest) {
  // The character after the branch name must be a backslash, so a branch "ab" does not match the
  // path "abc\d". If leaves share a name, the first in the list is returned.
  for (const auto& branch : node.Branches) {
    if (rest.size() > branch->Name.size() && rest.startsWith(branch->Name) && rest[branch->Name.size()] == u'\\') {
      if (auto leaf = FindLeaf(*branch, rest.mid(branch->Name.size() + 1))) return leaf;
    }
  }
  for (const auto& leaf : node.Leaves)
    if (leaf->LeafName == rest) return leaf;
  return nullptr;
}

}  // namespace

// Splits the path at backslashes, creating missing branches on the way: "a\b\c" gives branch a, in
// it branch b, and in that leaf c. The leaf name is written into the parameter itself, so one
// parameter object can stand in only one place.
void tParNode::AddParameter(const QString& Path, const std::shared_ptr<tParameter>& Parameter) {
  if (Path.isEmpty()) return;
  tParNode* node = this;
  QStringView rest(Path);
  for (;;) {
    const qsizetype slash = rest.indexOf(u'\\');
    if (slash < 0) {
      Parameter->LeafName = rest.toString();
      node->Leaves.push_front(Parameter);
      return;
    }
    const QStringView name = rest.left(slash);
    tParNode* next = nullptr;
    for (const auto& branch : node->Branches)
      if (branch->Name == name) {
        next = branch.get();
        break;
      }
    if (!next) {
      auto branch = std::make_shared<tParNode>();
      branch->Name = name.toString();
      next = branch.get();
      node->Branches.push_front(std::move(branch));
    }
    node = next;
    rest = rest.mid(slash + 1);
  }
}

namespace {

// Each own kind beside the storage's kind.
struct KindPair {
  tArcKind Own;
  mavArc::TmavArcEnumTypeArc Model;
};
constexpr KindPair kKindPairs[] = {
    {akPeriodicAnalog, mavArc::taPeriodicAnalog},       {akPeriodicCounter, mavArc::taPeriodicCounter},
    {akEvent, mavArc::taEvent},                         {akNoPeriodicAnalog, mavArc::taNoPeriodicAnalog},
    {akNoPeriodicCounter, mavArc::taNoPeriodicCounter}, {akLogBook, mavArc::taLogBookOG},
};

}  // namespace

// A kind missing from the table maps to akNone here and to taNone in the opposite direction.
tArcKind OwnKind(mavArc::TmavArcEnumTypeArc TypeArc) {
  for (const auto& pair : kKindPairs)
    if (pair.Model == TypeArc) return pair.Own;
  return akNone;
}

mavArc::TmavArcEnumTypeArc ModelTypeArc(int Kind) {
  for (const auto& pair : kKindPairs)
    if (pair.Own == Kind) return pair.Model;
  return mavArc::taNone;
}

// Type 0 means no period and gives an empty text; types 1 to 7 index the table shifted by one, so
// type 2 with period 10 gives "10 min". Anything else yields the error text.
QString PeriodText(int TypePeriod, int32_t Period) {
  static const char* const units[] = {"sec", "min", "hour", "day", "mon", "quart", "year"};
  if (TypePeriod == 0) return {};
  if (TypePeriod < 1 || TypePeriod > 7) return kError;
  return QStringLiteral("%1 %2").arg(Period).arg(QLatin1String(units[TypePeriod - 1]));
}

// The result is the first part of every item identifier in the archive, for example "A 10 min", so
// changing a prefix or unit here invalidates identifiers that clients have kept.
QString ArchiveNodeName(int Kind, int TypePeriod, int32_t Period) {
  switch (Kind) {
    case akNone: return PeriodText(TypePeriod, Period);
    case akPeriodicAnalog: return QStringLiteral("A ") + PeriodText(TypePeriod, Period);
    case akNoPeriodicAnalog: return QStringLiteral("AE");
    case akEvent: return QStringLiteral("E");
    case akPeriodicCounter: return QStringLiteral("C ") + PeriodText(TypePeriod, Period);
    case akNoPeriodicCounter: return QStringLiteral("CE");
    case akLogBook: return QStringLiteral("OL");
    default: return kError;
  }
}

tServer::tServer(std::unique_ptr<mav::hda::ArchiveModel> Model)
    : thread_(std::make_unique<tStorageThread>()), model_(std::move(Model)), root_(std::make_shared<tParNode>()) {}

tServer::~tServer() {
  // The model is destroyed on the storage thread, the same one that opens and reads it, while that
  // thread is still running.
  thread_->Invoke([this] { model_.reset(); });
}

QString tServer::getStorageName() const {
  // A separate lock keeps this call from waiting on lock_, which Connect holds for as long as
  // opening a storage takes.
  std::lock_guard names(nameLock_);
  return storageName_;
}

QString tServer::getConnectError() const {
  std::lock_guard names(nameLock_);
  return connectError_;
}

void tServer::Connect(const QString& Name) {
  // Moves to the storage thread before taking lock_. Taking the lock first would deadlock, with
  // the caller waiting for a thread that needs the same lock.
  if (!thread_->IsCurrent()) return thread_->Invoke([&] { Connect(Name); });
  std::lock_guard guard(lock_);
  // The old storage is closed before the new one is tried, so a failure leaves nothing connected.
  // An empty name thus serves as a disconnect. The name is stored even when opening fails, next to
  // the error.
  if (connected_ && model_) model_->Close();
  connected_ = false;
  QString error;
  if (!Name.isEmpty() && model_) {
    connected_ = model_->Open(Name) && model_->Connected();
    if (!connected_) {
      error = model_->LastError();
      model_->Close();
    }
  }
  std::lock_guard names(nameLock_);
  storageName_ = Name;
  connectError_ = error;
}

// Unlike Connect, a failure here changes only the error text: connected_ and the storage name keep
// their former values. An empty name is refused and clears the error.
bool tServer::ConnectInstead(const QString& Name) {
  if (!thread_->IsCurrent()) {
    bool opened = false;
    thread_->Invoke([&] { opened = ConnectInstead(Name); });
    return opened;
  }
  std::lock_guard guard(lock_);
  if (Name.isEmpty() || !model_) {
    std::lock_guard names(nameLock_);
    connectError_.clear();
    return false;
  }
  const bool opened = model_->OpenInstead(Name);
  std::lock_guard names(nameLock_);
  connectError_ = opened ? QString() : model_->LastError();
  if (!opened) return false;
  connected_ = true;
  storageName_ = Name;
  return true;
}

void tServer::BuildAddressSpace() {
  if (!thread_->IsCurrent()) return thread_->Invoke([this] { BuildAddressSpace(); });
  std::lock_guard guard(lock_);
  // Raised before the new tree is made, and copied into each archive and leaf, so that objects
  // from an earlier tree can be told apart by their number.
  ++generation_;
  // Parts of the old tree still held by requests stay alive but are no longer served.
  root_ = std::make_shared<tParNode>();
  archives_.clear();
  longestUnits_ = 0;
  mav::hda::ArchiveModel* storage = getStorage();
  // Without a storage the server is left with an empty root and no archives instead of the
  // previous tree.
  if (!storage) return;
  const auto parameters = storage->Parameters();
  int longest = 0;
  for (const auto& parameter : parameters) longest = std::max(longest, int(parameter.Unit.size()));
  longestUnits_ = longest;
  // Each archive is put at the front of both lists, so they end up in reverse order of adding:
  // non-periodic N1, N2 and periodic P1, P2 are listed as P2, P1, N2, N1. Every archive receives
  // its own leaves, since a leaf carries its own name and generation.
  auto add = [&](tArcKind kind, int typePeriod, int32_t period) {
    auto archive = std::make_shared<tArchive>();
    archive->Kind = kind;
    archive->TypePeriod = typePeriod;
    archive->Period = period;
    archive->Generation = generation_.load();
    archive->Node = std::make_shared<tParNode>();
    archive->Node->Name = ArchiveNodeName(kind, typePeriod, period);
    archives_.insert(archives_.begin(), archive);
    root_->Branches.push_front(archive->Node);
    FillTree(*archive, parameters);
  };
  for (const auto& a : storage->NoPeriodicArchives()) {
    const tArcKind kind = OwnKind(a.TypeArc);
    if (kind != akLogBook) add(kind, 0, 0);
  }
  for (const auto& a : storage->PeriodicArchives()) {
    const tArcKind kind = OwnKind(a.TypeArc);
    if (kind != akLogBook) add(kind, a.TypePeriod, a.Period);
  }
}

void tServer::FillTree(tArchive& Archive, const std::vector<mav::hda::ModelParameter>& Parameters) {
  // From the end, each insertion at the front: the leaves keep the book's order.
  for (auto it = Parameters.rbegin(); it != Parameters.rend(); ++it) {
    const QString& path = UseParName ? it->Name : it->Code;
    if (path.isEmpty()) continue;
    // Branches also go to the front when first created, so their order follows the last parameter
    // in each: for a\x, b\y, a\z the branches are b, a, while the leaves of a stay x, z.
    auto leaf = std::make_shared<tParameter>();
    leaf->Units = it->Unit;
    leaf->ParName = it->Name;
    leaf->IdPar = it->Id;
    leaf->Generation = Archive.Generation;
    Archive.Node->AddParameter(path, leaf);
  }
}

// An empty path gives the root, and a path ending at a leaf gives null. The returned pointer does
// not own the node, so it must not be used after a rebuild, which can free it.
tParNode* tServer::FindBranch(const QString& Path) {
  std::lock_guard guard(lock_);
  if (Path.isEmpty()) return root_.get();
  // Walked a part at a time on views of the path: no part is copied, and the walk ends at the first
  // part that leads nowhere, however many separators follow.
  const QStringView path(Path);
  const qsizetype headEnd = path.indexOf(u'\\');
  const QStringView head = headEnd < 0 ? path : path.left(headEnd);
  for (const auto& archive : archives_) {
    if (archive->Node->Name != head) continue;
    tParNode* node = archive->Node.get();
    // For "A 1 min\x\y" the walk starts at the first backslash and takes x, then y; after the last
    // part next is -1, which ends the loop with the node found.
    for (qsizetype at = headEnd; node && at >= 0;) {
      const qsizetype next = path.indexOf(u'\\', at + 1);
      const QStringView part = next < 0 ? path.mid(at + 1) : path.mid(at + 1, next - at - 1);
      tParNode* found = nullptr;
      for (const auto& branch : node->Branches)
        if (branch->Name == part) {
          found = branch.get();
          break;
        }
      node = found;
      at = next;
    }
    if (node) return node;
  }
  return nullptr;
}

std::optional<tItem> tServer::FindItem(const QString& ItemId) {
  std::lock_guard guard(lock_);
  for (const auto& archive : archives_) {
    const QString& name = archive->Node->Name;
    // The identifier must continue past the archive name with a backslash, so "A 1 min" alone, or
    // a longer name with the same beginning, does not match.
    if (ItemId.size() <= name.size() || !ItemId.startsWith(name) || ItemId[name.size()] != u'\\') continue;
    // The item holds shared pointers to both archive and leaf, so it stays valid after the tree is
    // rebuilt.
    if (auto leaf = FindLeaf(*archive->Node, QStringView(ItemId).mid(name.size() + 1))) return tItem{archive, leaf};
  }
  return std::nullopt;
}

}  // namespace nsArch
