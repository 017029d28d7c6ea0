// Who gives up a place to a newcomer at the cap: silence past its bound for anyone, a user past its
// share for the newcomer of a user below it, nobody else.
#include <gtest/gtest.h>

#include "hda/client_places.h"

namespace {

using namespace nsApp;

constexpr int64_t kNow = 1000000;

// A client of User admitted AgoMs before now, silent for SilentMs, with its state.
tPlaceHolder Client(const char* User, int64_t SilentMs, bool Called = true, int64_t AgoMs = 600000) {
  tPlaceHolder client;
  client.User = QString::fromUtf8(User);
  client.SinceMs = kNow - AgoMs;
  client.LastActiveMs = kNow - SilentMs;
  client.Called = Called;
  return client;
}
tPlaceHolder InCall(tPlaceHolder Client) {
  Client.InCall = true;
  return Client;
}
tPlaceHolder Waiting(tPlaceHolder Client) {
  Client.Waits = true;
  return Client;
}
tPlaceHolder Closing(tPlaceHolder Client) {
  Client.Closing = true;
  return Client;
}

TEST(ClientPlacesTest, AUserKeepsAQuarterOfThePlacesAtLeastOne) {
  const struct {
    int cap, percent, places;
  } cases[] = {{64, 25, 16}, {8, 25, 2}, {4, 25, 1}, {2, 25, 1}, {1, 25, 1}, {10, 0, 1}, {10, 100, 10}, {10, 500, 10}};
  for (const auto& c : cases) EXPECT_EQ(UserPlaces(c.cap, c.percent), c.places) << c.cap << " " << c.percent;
}

TEST(ClientPlacesTest, ChoiceForANewcomerAtTheCap) {
  const struct {
    const char* what;
    std::vector<tPlaceHolder> served;
    std::vector<QString> coming;
    const char* newcomer;
    int userPlaces;
    int64_t idleMs;
    int victim;
    tPlaceReason reason;
    const char* refusal;
  } cases[] = {
      {"the one silent longest past the idle time, of any user",
       {Client("a", 4000), Client("b", 9000), Client("a", 100), Client("b", 8000)},
       {},
       "a",
       1,
       3000,
       1,
       tPlaceReason::Silent,
       ""},
      {"one that never called, past the handshake time",
       {Client("a", 100), Client("a", 5000, false, 5000), Client("a", 100), Client("a", 100)},
       {},
       "a",
       1,
       30000,
       1,
       tPlaceReason::Silent,
       ""},
      {"the handshake time is the idle time when that is shorter",
       {Client("a", 100), Client("a", 2000, false, 2000), Client("a", 100), Client("a", 100)},
       {},
       "a",
       4,
       2000,
       1,
       tPlaceReason::Silent,
       ""},
      {"within the handshake time a silent newcomer keeps its place",
       {Client("a", 4999, false, 4999), Client("a", 100), Client("a", 100), Client("a", 100)},
       {},
       "a",
       1,
       30000,
       -1,
       tPlaceReason::None,
       "a: мест уже 4 при доле 1 (UserShare), прочие заняты"},
      {"a user at its share takes no silent place of a user within its share",
       {Client("a", 100), Client("a", 100), Client("a", 100), Client("b", 9000)},
       {},
       "a",
       1,
       3000,
       -1,
       tPlaceReason::None,
       "a: мест уже 3 при доле 1 (UserShare), прочие заняты"},
      {"but one of its own, though another user's is silent longer",
       {Client("a", 4000), Client("a", 100), Client("b", 9000), Client("c", 100)},
       {},
       "a",
       1,
       3000,
       0,
       tPlaceReason::Silent,
       ""},
      {"a newcomer below its share takes the silent place of any user",
       {Client("a", 100), Client("a", 100), Client("a", 100), Client("b", 9000)},
       {},
       "c",
       1,
       3000,
       3,
       tPlaceReason::Silent,
       ""},
      {"a client inside a call or waiting for deliveries is not silent",
       {InCall(Client("a", 9000)), Waiting(Client("a", 9000)), Client("a", 100), Client("a", 100)},
       {},
       "a",
       1,
       3000,
       -1,
       tPlaceReason::None,
       "a: мест уже 4 при доле 1 (UserShare), прочие заняты"},
      {"a user past its share gives way to another below it, the one silent longest",
       {Client("a", 1000), Client("a", 2000), Client("a", 1500), Client("b", 100)},
       {},
       "c",
       1,
       3000,
       1,
       tPlaceReason::OverShare,
       ""},
      {"whatever its clients do, one outside a call first",
       {InCall(Client("a", 2900)), Waiting(Client("a", 50)), Waiting(Client("a", 10)), Client("b", 100)},
       {},
       "b",
       2,
       3000,
       1,
       tPlaceReason::OverShare,
       ""},
      {"inside a call when nothing else is left",
       {InCall(Client("a", 10)), InCall(Client("a", 20)), Client("b", 10), Client("d", 20)},
       {},
       "c",
       1,
       3000,
       1,
       tPlaceReason::OverShare,
       ""},
      {"a user at its share keeps its places",
       {Client("a", 10), Client("a", 20), Client("b", 10), Client("b", 20)},
       {},
       "c",
       2,
       3000,
       -1,
       tPlaceReason::None,
       "все места у клиентов, что вызывали сервер за 3 с, подключились только что или ждут данных, и ни у "
       "кого нет мест больше доли 2 (UserShare)"},
      {"a client being closed holds no place",
       {Closing(Client("a", 9000)), Client("a", 10), Client("b", 10), Client("b", 20)},
       {},
       "c",
       1,
       3000,
       3,
       tPlaceReason::OverShare,
       ""},
      {"places being made for a user count as held",
       {Client("a", 10), Client("a", 20), Client("a", 30), Client("b", 40)},
       {QStringLiteral("c")},
       "c",
       1,
       3000,
       -1,
       tPlaceReason::None,
       "c: мест уже 1 при доле 1 (UserShare), прочие заняты"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tPlaceChoice choice =
        ChoosePlace(c.served, c.coming, QString::fromUtf8(c.newcomer), {4, c.userPlaces, c.idleMs}, kNow);
    EXPECT_EQ(choice.Victim, c.victim);
    EXPECT_EQ(choice.Reason, c.reason);
    EXPECT_EQ(choice.Refusal, QString::fromUtf8(c.refusal));
  }
}

}  // namespace
