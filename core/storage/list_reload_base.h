#pragma once
// The part every book of a storage shares: its database event, the modified and needs-load
// flags, and deferred or immediate reload.
#include <functional>
#include <string>

namespace mavArc {

class TmavArcListReloadBase {
public:
  explicit TmavArcListReloadBase(const std::string& eventName) : EventName(eventName) {}
  virtual ~TmavArcListReloadBase() = default;

  //! Loads the book from the storage.
  virtual void Reload() = 0;
  //! Frees the book's items (the book's list Clear).
  virtual void ClearItems() = 0;
  //! Marks the book modified and tells the listener.
  void DoModified() {
    Modified = true;
    if (OnModified) OnModified(this);
  }
  //! The book must load at its next use.
  void DoDisconnect() { NeedsLoad = true; }
  //! Allows reloads on events; reloads at once when it is true and the book is modified.
  void setIsReload(bool value) {
    IsReload = value;
    if (value && Modified) Reload();
  }
  bool getIsReload() const { return IsReload; }

  //! The book may be reloaded because of a database event.
  bool IsReload = true;
  //! Told when the book is marked modified.
  std::function<void(TmavArcListReloadBase*)> OnModified;
  //! Name of the book's database event; empty for a book without one.
  std::string EventName;
  //! A change was announced since the last load.
  bool Modified = true;
  //! Re-entry guard of the books that use one.
  bool IsReloading = false;
  //! The book must load at its next use whatever the other flags say.
  bool NeedsLoad = true;
};

}  // namespace mavArc
