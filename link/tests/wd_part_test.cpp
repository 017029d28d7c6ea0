/*
 * Drives the kernel link, its partners and their items against the fixture's fake kernel and
 * compares recorded calls and callbacks with exact lists. The usual path attaches an item to a
 * partner, calls Acquire so that the link creates the kernel and advises the partner, then lets
 * the fake kernel deliver, shut down or fail. The link is one object for the whole process, so its
 * state outlasts the partners and items a test keeps on its stack.
 */
#include <gtest/gtest.h>

#include "link/tests/link_fixture.h"
#include "platform/log.h"
#include "platform/notifier.h"

namespace mav::test {
namespace {

// Keeps callbacks as text in their order of arrival. A message is recorded before the optional
// throw, so a test can see the delivery and also what the partner does with the exception.
class RecordingItem : public TWdPartnerItem {
public:
  void KernelStarted() override { events.push_back("started"); }
  void KernelStopped() override { events.push_back("stopped"); }
  void MessageArrived(const uint8_t* whole, const uint8_t* data, int32_t count) override {
    events.push_back("message " + std::to_string(count) + " " + std::string(data, data + count));
    if (throwText) throw EWDError(throwText);
  }
  bool RequestArrived(const uint8_t*, const uint8_t* data, int32_t count, std::vector<uint8_t>& answer) override {
    // Echoes the payload with a mark: q is answered with q and !, which also shows that the prefix
    // was cut off.
    answer.assign(data, data + count);
    answer.push_back('!');
    return true;
  }
  std::vector<std::string> events;
  const char* throwText = nullptr;
};

using WdPartTest = FakeKernelTest;

TEST_F(WdPartTest, AcquireCreatesKernelAdvisesOnceAndPassesState) {
  TWDPartner partner("P", 4);
  RecordingItem item;
  item.SetPartner(&partner);
  EXPECT_TRUE(item.events.empty());
  item.Acquire();
  EXPECT_EQ(kernel->creations, 1);
  // Advise appears once because Connect, called from the partner's Advise, already advises the
  // registered partners; the outer Advise then finds the channel set and returns.
  EXPECT_EQ(kernel->calls, (std::vector<std::string>{"GetPartner P", "Advise P", "GetState P"}));
  EXPECT_TRUE(partner.IsAdvised());
  EXPECT_TRUE(item.Holds());
  EXPECT_EQ(item.events, (std::vector<std::string>{"started"}));
  EXPECT_EQ(kernel->Advised("P"), 1);

  // A held kernel is probed on the next connect.
  kernel->calls.clear();
  WdServ().Connect();
  EXPECT_EQ(kernel->calls, (std::vector<std::string>{"GetPartner SESSION"}));
}

TEST_F(WdPartTest, ItemAttachedToAdvisedPartnerStartsAtOnce) {
  TWDPartner partner("P", 4);
  RecordingItem first;
  first.SetPartner(&partner);
  first.Acquire();
  RecordingItem second;
  second.SetPartner(&partner);
  EXPECT_EQ(second.events, (std::vector<std::string>{"started"}));
  // State changes go to attached items whether or not they hold, so second hears this one without
  // an Acquire of its own.
  kernel->SetState(0);
  EXPECT_EQ(second.events, (std::vector<std::string>{"started", "stopped"}));
}

TEST_F(WdPartTest, LastHolderReleaseUnadvises) {
  TWDPartner partner("P", 4);
  RecordingItem a, b;
  a.SetPartner(&partner);
  b.SetPartner(&partner);
  a.Acquire();
  b.Acquire();
  a.Release();
  EXPECT_TRUE(partner.IsAdvised());
  b.Release();
  EXPECT_FALSE(partner.IsAdvised());
  // Timer off and nothing advised: the kernel object goes.
  EXPECT_EQ(WdServ().Kernel(), nullptr);
}

TEST_F(WdPartTest, ShutdownUnadvisesAndReleasesKernel) {
  // With the timer off, losing the last advised partner is enough to drop the kernel. With it on,
  // CheckRelease needs the shutdown flag to do so, and the same step clears the flag.
  for (const bool timer : {false, true}) {
    SCOPED_TRACE(timer);
    WdServ().SetActive(timer);
    TWDPartner partner("P", 4);
    RecordingItem item;
    item.SetPartner(&partner);
    item.Acquire();
    ASSERT_NE(WdServ().Kernel(), nullptr);
    kernel->Shutdown();
    EXPECT_FALSE(partner.IsAdvised());
    EXPECT_FALSE(item.Holds());
    EXPECT_EQ(WdServ().Kernel(), nullptr);
    EXPECT_FALSE(WdServ().ShutdownFlag());
  }
}

TEST_F(WdPartTest, FailedProbeDisconnectsAndNextConnectCreatesAgain) {
  WdServ().SetActive(true);
  TWDPartner partner("P", 4);
  RecordingItem item;
  item.SetPartner(&partner);
  item.Acquire();
  kernel->answering = false;
  // This call finds the loss and disconnects, but creates nothing in the same pass; that takes the
  // second Connect below.
  WdServ().Connect();
  EXPECT_EQ(WdServ().Kernel(), nullptr);
  EXPECT_FALSE(partner.IsAdvised());
  kernel->answering = true;
  WdServ().Connect();
  EXPECT_EQ(kernel->creations, 2);
  EXPECT_TRUE(partner.IsAdvised());
}

TEST_F(WdPartTest, HostChangeDropsKernelOnlyForAnotherText) {
  WdServ().SetActive(true);
  TWDPartner partner("P", 4);
  RecordingItem item;
  item.SetPartner(&partner);
  item.Acquire();
  kernel->calls.clear();
  WdServ().SetHost("");
  EXPECT_TRUE(kernel->calls.empty());
  WdServ().SetHost("node2");
  // SetHost compares the texts before it disconnects, and it does not reconnect by itself: the new
  // host is used by the next Connect.
  EXPECT_EQ(kernel->calls, (std::vector<std::string>{"Unadvise P"}));
  EXPECT_EQ(WdServ().Kernel(), nullptr);
  WdServ().Connect();
  EXPECT_EQ(kernel->hosts.back(), "node2");
}

TEST_F(WdPartTest, MessagesByHandleAndLength) {
  TWDPartner partner("P", 4);
  RecordingItem item;
  item.SetPartner(&partner);
  item.Acquire();
  const std::vector<uint8_t> prefixOnly = {1, 2, 3, 4};
  const std::vector<uint8_t> shortOne = {1, 2, 3};
  const std::vector<uint8_t> full = {1, 2, 3, 4, 'a', 'b'};
  item.events.clear();
  // The prefix is 4 bytes, so 4 bytes arrive with a count of 0, 3 bytes are dropped and 6 bytes
  // give a count of 2. Handle 0 is never given to an item.
  kernel->Deliver("P", item.Handle(), prefixOnly);
  kernel->Deliver("P", item.Handle(), shortOne);
  kernel->Deliver("P", item.Handle() + 1000, full);
  kernel->Deliver("P", 0, full);
  kernel->Deliver("P", item.Handle(), full);
  EXPECT_EQ(item.events, (std::vector<std::string>{"message 0 ", "message 2 ab"}));

  // An item of another partner is not this partner's.
  TWDPartner other("Q", 4);
  RecordingItem stranger;
  stranger.SetPartner(&other);
  // The handle is live in the table that partners share, but its item is not in P's list, so P
  // ignores it.
  kernel->Deliver("P", stranger.Handle(), full);
  EXPECT_TRUE(stranger.events.empty());
}

TEST_F(WdPartTest, ExceptionInsideCallbackIsLoggedAndDropped) {
  TWDPartner partner("P", 4);
  RecordingItem item;
  item.SetPartner(&partner);
  item.Acquire();
  item.throwText = "boom";
  kernel->Deliver("P", item.Handle(), {0, 0, 0, 0, 'x'});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "boom");
}

// Without a hook the link's failures are warnings of the process's logger; a hook takes them instead.
TEST(WdLogTest, FailuresGoToTheProcessLoggerUnlessHooked) {
  std::vector<std::pair<log::Level, std::string>> seen;
  auto sink = std::make_shared<log::HookSink>([&](const log::Entry& e) {
    seen.emplace_back(e.level, std::string(e.text));
    return true;
  });
  log::Process().AddSink(sink);
  ::testing::internal::CaptureStderr();
  WdLog("bad frame from the kernel");
  std::vector<std::string> hooked;
  SetWdLogHook([&](const std::string& text) { hooked.push_back(text); });
  WdLog("hooked");
  // The hook and the sink refer to local variables, so both are taken out before the test returns.
  SetWdLogHook({});
  const std::string said = ::testing::internal::GetCapturedStderr();
  log::Process().RemoveSink(sink.get());
  EXPECT_EQ(
      seen,
      (std::vector<std::pair<log::Level, std::string>>{{log::Level::Warning, "wdlink: bad frame from the kernel"}}));
  EXPECT_EQ(said, "[warning] wdlink: bad frame from the kernel\n");
  EXPECT_EQ(hooked, std::vector<std::string>{"hooked"});
}

TEST_F(WdPartTest, RequestSinkAnswersForAttachedItemsOnly) {
  TWDPartner partner("P", 4);
  RecordingItem item;
  item.SetPartner(&partner);
  item.Acquire();
  std::vector<uint8_t> answer;
  EXPECT_EQ(kernel->Request("P", item.Handle(), {9, 9, 9, 9, 'q'}, answer), WD_S_OK);
  EXPECT_EQ(answer, (std::vector<uint8_t>{'q', '!'}));
  // An unknown handle succeeds with an empty answer, and the bytes left from the request before
  // are cleared. A request shorter than the prefix fails instead.
  EXPECT_EQ(kernel->Request("P", item.Handle() + 77, {9, 9, 9, 9, 'q'}, answer), WD_S_OK);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(kernel->Request("P", item.Handle(), {9, 9}, answer), WD_E_FAIL);
}

TEST_F(WdPartTest, SendResultReachesCaller) {
  TWDPartner partner("P", 4);
  RecordingItem item;
  item.SetPartner(&partner);
  EXPECT_EQ(partner.SendData(&item, "abcd", 0, nullptr), WD_E_FAIL);  // not advised: nothing sent
  EXPECT_TRUE(kernel->sent.empty());
  item.Acquire();
  kernel->sendResult = 7;
  EXPECT_EQ(partner.SendData(&item, "abcd", 2, "xy"), 7);
  ASSERT_EQ(kernel->sent.size(), 1u);
  EXPECT_EQ(kernel->sent[0].item, item.Handle());
  // The 4 prefix bytes and 2 payload bytes go out as one buffer of 6, and the kernel's result
  // comes back unchanged.
  EXPECT_EQ(kernel->sent[0].bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'x', 'y'}));
}

TEST_F(WdPartTest, FailedAdviseRaisesAndLeavesPartnerUnadvised) {
  TWDPartner partner("P", 4);
  RecordingItem item;
  item.SetPartner(&partner);
  kernel->adviseResult = WD_E_FAIL;
  EXPECT_THROW(item.Acquire(), EWDError);
  EXPECT_FALSE(partner.IsAdvised());
  // Advise throws before it stores the channel, and Acquire never reaches the line that sets the
  // hold.
  EXPECT_FALSE(item.Holds());
}

TEST_F(WdPartTest, CreationFailureReportedOncePerStreakWithoutReentry) {
  RecordingNotifier notifier;
  ScopedNotifier scoped(notifier);
  kernel->failText = "kernel missing";
  // A box that runs the event loop lets the timer call Connect again meanwhile.
  struct Reentering : Notifier {
    RecordingNotifier& inner;
    explicit Reentering(RecordingNotifier& n) : inner(n) {}
    int Message(const NotifyMessage& m) override {
      // Runs while the outer Connect is still reporting, so it must return at once. Without that
      // guard the factory would be asked a fourth time and the count of 3 below would fail.
      WdServ().Connect();
      return inner.Message(m);
    }
  } reentering(notifier);
  ScopedNotifier scoped2(reentering);
  WdServ().Connect();
  WdServ().Connect();
  WdServ().Connect();
  EXPECT_EQ(kernel->hosts.size(), 3u);
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].text, "kernel missing");
  kernel->failText.clear();
  WdServ().Connect();
  EXPECT_NE(WdServ().Kernel(), nullptr);
  // The successful Connect ended the streak, so the next failure is reported anew.
  WdServ().Disconnect();
  kernel->failText = "kernel missing";
  WdServ().Connect();
  EXPECT_EQ(notifier.Messages().size(), 2u);
}

}  // namespace
}  // namespace mav::test
