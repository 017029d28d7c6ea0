#include "list_base.h"

namespace mav::mavarc {

void ModifiedHook::Install(mavArc::TmavArcListReloadBase* book, StorageLink link, std::function<void()> raise) {
  Remove();
  book_ = book;
  link_ = std::move(link);
  book_->OnModified = Handler{this, std::move(raise)};
}

void ModifiedHook::Remove() {
  mavArc::TmavArcListReloadBase* book = std::exchange(book_, nullptr);
  // A book goes with its storage: nothing to clear once the storage is gone.
  if (!book || !link_.Get()) return;
  if (const Handler* held = book->OnModified.target<Handler>(); held && held->owner == this) book->OnModified = nullptr;
}

}  // namespace mav::mavarc
