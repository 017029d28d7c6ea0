#include "hda/client_budget.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "hda/gate_settings.h"

namespace nsApp {

tHolding::tHolding(std::shared_ptr<tClientBudget> Budget, QString User)
    : budget_(std::move(Budget)), user_(std::move(User)) {}

tHolding::~tHolding() { budget_->Close(this); }

bool tHolding::Take(tHold Kind, int64_t Bytes, int64_t Room) { return budget_->Take(*this, Kind, Bytes, Room); }

void tHolding::Add(tHold Kind, int64_t Bytes) { held_[size_t(Kind)] += Bytes; }

void tHolding::Set(tHold Kind, int64_t Bytes) { held_[size_t(Kind)] = Bytes; }

void tHolding::NoteFreed() { budget_->NoteFreed(); }

int64_t tHolding::Total() const {
  int64_t total = 0;
  for (const auto& held : held_) total += held.load();
  return total;
}

tClientBudget::tClientBudget(int64_t TotalBytes, int64_t UserBytes, int LargeWorks)
    : total_(TotalBytes),
      share_(std::min(UserBytes, TotalBytes)),
      largeWorks_(LargeWorks > 0 ? LargeWorks : std::max(2, int(std::thread::hardware_concurrency() / 2))) {}

std::shared_ptr<tHolding> tClientBudget::Open(const QString& User) {
  auto holding = std::make_shared<tHolding>(shared_from_this(), User);
  std::lock_guard lock(lock_);
  holdings_.push_back(holding.get());
  return holding;
}

void tClientBudget::Close(tHolding* Holding) {
  std::lock_guard lock(lock_);
  std::erase(holdings_, Holding);
}

int64_t tClientBudget::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void tClientBudget::NoteFreed() {
  freedAt_ = SteadyMs();
  freed_ = true;
}

bool tClientBudget::GiveBackDue(int64_t AfterMs, int64_t NowMs) {
  std::lock_guard lock(lock_);
  bool quiet = taken_ == lookedAt_;
  lookedAt_ = taken_;
  for (const tHolding* holding : holdings_)
    for (tHold kind : {tHold::Frames, tHold::Calls, tHold::Executions, tHold::Deliveries})
      quiet = quiet && holding->Held(kind) == 0;
  return quiet && NowMs - freedAt_.load() >= AfterMs && freed_.exchange(false);
}

int64_t tClientBudget::HeldBy(const QString& User) {
  std::lock_guard lock(lock_);
  int64_t held = 0;
  for (const tHolding* holding : holdings_)
    if (holding->user_ == User) held += holding->Total();
  return held;
}

bool tClientBudget::Take(tHolding& Holding, tHold Kind, int64_t Bytes, int64_t Room) {
  std::lock_guard lock(lock_);
  std::array<int64_t, kHoldKinds> user{};
  int64_t all = 0;
  // Large work under way, of all users.
  int large = 0;
  // The user's requests and results that wait for their clients, not for the server.
  int64_t clientRequests = 0, clientResults = 0;
  for (const tHolding* holding : holdings_) {
    const bool mine = holding->user_ == Holding.user_;
    for (size_t k = 0; k < kHoldKinds; ++k) {
      const int64_t held = holding->held_[k].load();
      all += held;
      if (mine) user[k] += held;
    }
    for (tHold kind : {tHold::Calls, tHold::Executions, tHold::Deliveries})
      if (holding->held_[size_t(kind)].load() >= kLargeWorkBytes) ++large;
    if (mine && holding->waitsForClient_) {
      clientRequests += holding->held_[size_t(tHold::Requests)].load();
      clientResults += holding->held_[size_t(tHold::Results)].load();
    }
  }
  // Large work takes its turn with all users' large work, whatever the share allows.
  if (Bytes >= kLargeWorkBytes && large >= largeWorks_ &&
      (Kind == tHold::Calls || Kind == tHold::Executions || Kind == tHold::Deliveries))
    return false;
  int64_t userAll = 0;
  for (int64_t held : user) userAll += held;
  const auto of = [&](tHold k) { return user[size_t(k)]; };
  // The room a delivery will want beside what is held, less what the delivery under way holds.
  const int64_t room = std::max<int64_t>(0, Room - of(tHold::Deliveries));
  bool allowed = userAll + Bytes + room <= share_ && all + Bytes <= total_;
  if (!allowed) {
    // What keeps a user going: one frame coming and one delivery under way, whatever waits (a
    // delivery frees what waits for it, so what is owed always drains); an execution at a time while
    // the results waiting for the server's deliveries are below its share; a call once what it makes
    // (its answer, and the delivery of the result it queues) fits, or, larger, once nothing is being
    // made. A delivery or an execution that fits in the share beside what is being made (and in the
    // budget) goes as well. What waits for clients to take it is not being made: nothing of a user
    // waits for another connection's client. Queued requests leave half of the share to their results.
    const int64_t requests = of(tHold::Requests) - clientRequests, results = of(tHold::Results) - clientResults;
    const int64_t making = of(tHold::Calls) + of(tHold::Executions) + of(tHold::Deliveries);
    const int64_t made = of(tHold::Frames) + making + requests + results;
    // Fits in the share beside what is being made, and in the budget.
    const auto fits = [&](int64_t Room) { return made + Bytes + Room <= share_ && all + Bytes <= total_; };
    switch (Kind) {
      case tHold::Frames: allowed = of(tHold::Frames) == 0; break;
      case tHold::Deliveries: allowed = of(tHold::Deliveries) == 0 || fits(0); break;
      case tHold::Calls: allowed = requests < share_ / 2 && (fits(room) || making + requests + results == 0); break;
      case tHold::Executions: allowed = fits(0) || (making == 0 && results < share_); break;
      default: allowed = true; break;
    }
  }
  if (allowed) {
    Holding.held_[size_t(Kind)] += Bytes;
    ++taken_;
  }
  return allowed;
}

int64_t tClientBudget::SettingTotalBytes() {
  const int mib = GateSetting("ClientMemory", 0);
  return int64_t(mib > 0 ? std::max(mib, 16) : 512) << 20;
}

int64_t tClientBudget::SettingUserBytes(int64_t TotalBytes) {
  const int percent = std::clamp(GateSetting("UserMemoryShare", 25), 1, 100);
  return TotalBytes * percent / 100;
}

}  // namespace nsApp
