/*
 * Lets objects that borrow a storage find out that its owner has let it go. An anchor and its
 * links share one StorageLife record, and a map from storage pointer to record lets a link be made
 * from a bare pointer.
 */
#include "storage_link.h"

#include <mutex>
#include <unordered_map>

namespace mav::mavarc {

struct StorageLife {
  mavArc::TmavArcIBStorage* storage;
};

namespace {

// Anchored storages of the library; links are made from their pointers (a storage handed over
// by handle or by a parent).
std::mutex gMutex;
std::unordered_map<mavArc::TmavArcIBStorage*, std::weak_ptr<StorageLife>>& Anchors() {
  static std::unordered_map<mavArc::TmavArcIBStorage*, std::weak_ptr<StorageLife>> anchors;
  return anchors;
}

}  // namespace

// The map takes only a weak reference, so the anchor alone keeps the record alive.
StorageAnchor::StorageAnchor(mavArc::TmavArcIBStorage* storage) : life_(std::make_shared<StorageLife>(storage)) {
  std::lock_guard lock(gMutex);
  Anchors()[storage] = life_;
}

StorageAnchor::~StorageAnchor() {
  std::lock_guard lock(gMutex);
  auto it = Anchors().find(life_->storage);
  // Erases the entry only if it is still this anchor's own; a later anchor for the same address
  // would have replaced it.
  if (it != Anchors().end() && it->second.lock() == life_) Anchors().erase(it);
  life_->storage = nullptr;
}

StorageLink StorageLink::Of(mavArc::TmavArcIBStorage* storage) {
  StorageLink link;
  if (!storage) return link;
  std::lock_guard lock(gMutex);
  auto it = Anchors().find(storage);
  if (it == Anchors().end()) return link;
  link.life_ = it->second;
  // Stays true after the storage is gone, which separates a dead link from one never made.
  link.bound_ = true;
  return link;
}

mavArc::TmavArcIBStorage* StorageLink::Get() const {
  auto life = life_.lock();
  return life ? life->storage : nullptr;
}

}  // namespace mav::mavarc
