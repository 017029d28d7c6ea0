#pragma once
// Whether a core storage still lives. Objects of the library that work on a storage they do not
// own keep a link and ask it for the storage on every call: once the owner has let the storage
// go, the link answers null instead of a freed object.
#include <memory>

namespace mavArc {
class TmavArcIBStorage;
}

namespace mav::mavarc {

struct StorageLife;

//! Held by the owner of a core storage for the storage's life.
class StorageAnchor {
public:
  explicit StorageAnchor(mavArc::TmavArcIBStorage* storage);
  //! Invalidates every link (the owner destroys the anchor before the storage).
  ~StorageAnchor();
  StorageAnchor(const StorageAnchor&) = delete;
  StorageAnchor& operator=(const StorageAnchor&) = delete;

private:
  std::shared_ptr<StorageLife> life_;
};

//! A non-owning reference to a core storage that knows when the storage is gone.
class StorageLink {
public:
  StorageLink() = default;
  //! The link of a storage that has an anchor; an empty link otherwise.
  static StorageLink Of(mavArc::TmavArcIBStorage* storage);
  //! The storage while it lives; nullptr once its owner let it go (or for an empty link).
  mavArc::TmavArcIBStorage* Get() const;
  //! Whether the link was ever made to a storage.
  bool Bound() const { return bound_; }

private:
  std::weak_ptr<StorageLife> life_;
  bool bound_ = false;
};

}  // namespace mav::mavarc
