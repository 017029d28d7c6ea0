// What a remote client's holdings may take: within its user's share and the server's budget (a call
// that queues a read leaving room for its delivery), and past them only what keeps the user going,
// one frame and one delivery, one execution while the results waiting for the server's deliveries
// are below its share, and a call once what it makes fits in the share beside what is being made,
// or, larger, once nothing is being made (a delivery or an execution that fits goes as well): never
// waiting for what its clients have not taken.
#include <gtest/gtest.h>

#include "hda/client_budget.h"

namespace {

using namespace nsApp;

constexpr int64_t kMiB = int64_t(1) << 20;

TEST(ClientBudgetTest, ChargesWithinTheShareAndPastItOnlyWhatKeepsTheUserGoing) {
  struct {
    const char* what;
    // What the user's other connection holds, by kind, before the charge.
    tHold heldKind;
    int64_t held;
    tHold kind;
    int64_t bytes;
    bool allowed;
    // What the delivery of the result a call queues will take.
    int64_t room = 0;
    // Answers the user's connections have not taken, besides.
    int64_t untaken = 0;
  } cases[] = {
      {"a frame within the share", tHold::Untaken, 10 * kMiB, tHold::Frames, 50 * kMiB, true},
      {"a frame past the share while another frame comes", tHold::Frames, 80 * kMiB, tHold::Frames, 50 * kMiB, false},
      {"the user's one frame, past the share", tHold::Untaken, 90 * kMiB, tHold::Frames, 50 * kMiB, true},
      {"a call past the share while another runs", tHold::Calls, 80 * kMiB, tHold::Calls, 50 * kMiB, false},
      {"the user's one call, past the share", tHold::Frames, 90 * kMiB, tHold::Calls, 50 * kMiB, true},
      {"a call beside untaken answers that fill the share", tHold::Untaken, 110 * kMiB, tHold::Calls, 0, true},
      {"a call while queued requests fill the share", tHold::Requests, 110 * kMiB, tHold::Calls, 0, false},
      {"a call while queued requests hold half the share", tHold::Requests, 50 * kMiB, tHold::Calls, 60 * kMiB, false},
      {"the user's one call, past the share beside requests below half of it", tHold::Requests, 45 * kMiB, tHold::Calls,
       60 * kMiB, false},
      {"the user's one call, past the share beside untaken answers", tHold::Untaken, 50 * kMiB, tHold::Calls, 60 * kMiB,
       true},
      {"a call past the share that fits beside the one being made", tHold::Calls, 40 * kMiB, tHold::Calls, 50 * kMiB,
       true, 0, 80 * kMiB},
      {"a call past the share that fits beside results waiting for delivery", tHold::Results, 60 * kMiB, tHold::Calls,
       30 * kMiB, true, 0, 80 * kMiB},
      {"a call past the share that does not fit beside results waiting for delivery", tHold::Results, 60 * kMiB,
       tHold::Calls, 50 * kMiB, false, 0, 80 * kMiB},
      {"the user's one call, larger than the share, while an answer is untaken", tHold::Untaken, 1, tHold::Calls,
       120 * kMiB, true},
      {"the user's one call, larger than the share, while a result waits for delivery", tHold::Results, 1, tHold::Calls,
       120 * kMiB, false},
      {"the user's one call, larger than the share, nothing waiting", tHold::Frames, 10 * kMiB, tHold::Calls,
       120 * kMiB, true},
      {"a call while an answer is delivered", tHold::Deliveries, 80 * kMiB, tHold::Calls, 50 * kMiB, false},
      {"the user's one delivery, past the share, while a call runs", tHold::Calls, 80 * kMiB, tHold::Deliveries,
       50 * kMiB, true},
      {"the user's one delivery, past the share, while queued requests fill it", tHold::Requests, 110 * kMiB,
       tHold::Deliveries, 50 * kMiB, true},
      {"the user's one delivery while untaken answers fill the share", tHold::Untaken, 110 * kMiB, tHold::Deliveries,
       50 * kMiB, true},
      {"the user's one delivery while the results it frees fill the share", tHold::Results, 150 * kMiB,
       tHold::Deliveries, 80 * kMiB, true},
      {"a delivery past the share while another is made", tHold::Deliveries, 60 * kMiB, tHold::Deliveries, 50 * kMiB,
       false},
      {"an execution while queued requests fill the share", tHold::Requests, 100 * kMiB, tHold::Executions, 50 * kMiB,
       true},
      {"an execution while results not delivered fill the share", tHold::Results, 100 * kMiB, tHold::Executions,
       50 * kMiB, false},
      {"an execution while untaken answers fill the share", tHold::Untaken, 110 * kMiB, tHold::Executions, 50 * kMiB,
       true},
      {"an execution while another runs", tHold::Executions, 60 * kMiB, tHold::Executions, 50 * kMiB, false},
      {"an execution that fits beside a delivery being made, untaken answers past the share", tHold::Deliveries,
       60 * kMiB, tHold::Executions, 30 * kMiB, true, 0, 80 * kMiB},
      {"a delivery that fits beside another being made, untaken answers past the share", tHold::Deliveries, 60 * kMiB,
       tHold::Deliveries, 30 * kMiB, true, 0, 80 * kMiB},
      {"a queued read whose delivery fits beside what is held", tHold::Results, 30 * kMiB, tHold::Calls, kMiB, true,
       60 * kMiB},
      {"a queued read whose delivery does not fit, while results wait", tHold::Results, 50 * kMiB, tHold::Calls, kMiB,
       false, 60 * kMiB},
      {"a queued read whose delivery fits beside the one under way", tHold::Deliveries, 60 * kMiB, tHold::Calls, kMiB,
       true, 60 * kMiB},
      {"a queued read whose delivery alone passes the share, while a request waits", tHold::Requests, kMiB,
       tHold::Calls, kMiB, false, 120 * kMiB},
      {"a queued read whose delivery alone passes the share, nothing waiting", tHold::Frames, 10 * kMiB, tHold::Calls,
       kMiB, true, 120 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto budget = std::make_shared<tClientBudget>(400 * kMiB, 100 * kMiB);
    auto other = budget->Open(QStringLiteral("пользователь 1"));
    auto mine = budget->Open(QStringLiteral("пользователь 1"));
    other->Add(c.heldKind, c.held);
    other->Add(tHold::Untaken, c.untaken);
    EXPECT_EQ(mine->Take(c.kind, c.bytes, c.room), c.allowed);
    EXPECT_EQ(mine->Held(c.kind), c.allowed ? c.bytes : 0);
  }
}

// The results and requests of a connection whose answers wait past their bound wait for its client, as
// its untaken answers do: nothing else of its user waits for them.
TEST(ClientBudgetTest, WhatWaitsForAClientHoldingItsAnswersHoldsNoOtherConnection) {
  struct {
    const char* what;
    tHold heldKind;
    int64_t held;
    tHold kind;
    int64_t bytes;
    // Whether the charge goes while the other connection's answers wait past their bound, and once they
    // no longer do.
    bool whileHeld;
    bool afterwards;
  } cases[] = {
      {"a call beside its results", tHold::Results, 110 * kMiB, tHold::Calls, kMiB, true, false},
      {"a call larger than the share beside a result", tHold::Results, kMiB, tHold::Calls, 120 * kMiB, true, false},
      {"a call beside its queued requests", tHold::Requests, 60 * kMiB, tHold::Calls, 45 * kMiB, true, false},
      {"an execution beside its results", tHold::Results, 110 * kMiB, tHold::Executions, 50 * kMiB, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto budget = std::make_shared<tClientBudget>(400 * kMiB, 100 * kMiB);
    auto other = budget->Open(QStringLiteral("пользователь 1"));
    auto mine = budget->Open(QStringLiteral("пользователь 1"));
    other->Add(c.heldKind, c.held);
    other->SetHeld(true);
    EXPECT_EQ(mine->Take(c.kind, c.bytes), c.whileHeld);
    mine->Add(c.kind, -mine->Held(c.kind));
    other->SetHeld(false);
    EXPECT_EQ(mine->Take(c.kind, c.bytes), c.afterwards);
  }
}

// Large work (a call, an execution or a delivery of kLargeWorkBytes or more) of all users takes turns,
// a few at once, so that it leaves the processors and the heap to everyone's small calls; small work
// never waits for it.
TEST(ClientBudgetTest, LargeWorkOfAllUsersGoesAFewAtOnce) {
  auto budget = std::make_shared<tClientBudget>(4096 * kMiB, 1024 * kMiB, 2);
  std::vector<std::shared_ptr<tHolding>> users;
  for (int i = 0; i < 4; ++i) users.push_back(budget->Open(QStringLiteral("пользователь %1").arg(i)));
  EXPECT_TRUE(users[0]->Take(tHold::Calls, kLargeWorkBytes));
  EXPECT_TRUE(users[1]->Take(tHold::Deliveries, 20 * kMiB));
  EXPECT_FALSE(users[2]->Take(tHold::Calls, kLargeWorkBytes)) << "a third large call";
  EXPECT_FALSE(users[2]->Take(tHold::Executions, 20 * kMiB)) << "a third large execution";
  EXPECT_FALSE(users[0]->Take(tHold::Deliveries, 20 * kMiB)) << "a third large delivery";
  EXPECT_TRUE(users[2]->Take(tHold::Calls, kLargeWorkBytes - 1)) << "a small call";
  EXPECT_TRUE(users[3]->Take(tHold::Frames, 40 * kMiB)) << "a frame";
  // One ends: the next goes.
  users[1]->Add(tHold::Deliveries, -20 * kMiB);
  EXPECT_TRUE(users[3]->Take(tHold::Executions, 20 * kMiB));
}

TEST(ClientBudgetTest, AnotherUserIsServedWhileOneHoldsItsShareAndTheBudgetBoundsAll) {
  auto budget = std::make_shared<tClientBudget>(150 * kMiB, 100 * kMiB);
  auto greedy = budget->Open(QStringLiteral("пользователь 1"));
  greedy->Add(tHold::Untaken, 100 * kMiB);
  auto other = budget->Open(QStringLiteral("пользователь 2"));
  EXPECT_TRUE(other->Take(tHold::Calls, 40 * kMiB));
  // Past the budget: the second user's second frame waits, its first goes.
  EXPECT_FALSE(other->Take(tHold::Calls, 20 * kMiB));
  EXPECT_TRUE(other->Take(tHold::Frames, 20 * kMiB));
  EXPECT_FALSE(other->Take(tHold::Frames, 1));
  EXPECT_EQ(budget->HeldBy(QStringLiteral("пользователь 2")), 60 * kMiB);
  // A connection gone gives back all it held.
  greedy.reset();
  EXPECT_TRUE(other->Take(tHold::Frames, 40 * kMiB));
  EXPECT_EQ(budget->HeldBy(QStringLiteral("пользователь 1")), 0);
}

}  // namespace

// Memory freed by large work goes back to the system once, and only at a look at which nothing was
// under way and nothing was taken since the look before, and as long after the freeing as asked.
TEST(ClientBudgetTest, FreedMemoryIsDueBackOnlyWhenTheServerIsQuiet) {
  auto budget = std::make_shared<tClientBudget>(400 * kMiB, 100 * kMiB);
  auto client = budget->Open(QStringLiteral("пользователь 1"));
  EXPECT_FALSE(budget->GiveBackDue()) << "nothing freed";
  client->NoteFreed();
  ASSERT_TRUE(client->Take(tHold::Calls, 10 * kMiB));
  EXPECT_FALSE(budget->GiveBackDue()) << "a call under way";
  client->Add(tHold::Calls, -10 * kMiB);
  ASSERT_TRUE(client->Take(tHold::Deliveries, 10 * kMiB));
  client->Add(tHold::Deliveries, -10 * kMiB);
  EXPECT_FALSE(budget->GiveBackDue()) << "a delivery made since the previous look";
  EXPECT_TRUE(budget->GiveBackDue());
  EXPECT_FALSE(budget->GiveBackDue()) << "given back already";
  // What waits for its clients does not keep the memory freed.
  client->Add(tHold::Untaken, 50 * kMiB);
  budget->NoteFreed();
  EXPECT_TRUE(budget->GiveBackDue());
  // Asked to wait after memory was last freed: due only once that long has passed, at a quiet look.
  budget->NoteFreed();
  const int64_t freed = tClientBudget::SteadyMs();
  EXPECT_FALSE(budget->GiveBackDue(5000, freed + 4000)) << "freed 4 s ago";
  ASSERT_TRUE(client->Take(tHold::Calls, 10 * kMiB));
  client->Add(tHold::Calls, -10 * kMiB);
  EXPECT_FALSE(budget->GiveBackDue(5000, freed + 6000)) << "a call since the previous look";
  EXPECT_TRUE(budget->GiveBackDue(5000, freed + 6100));
}
