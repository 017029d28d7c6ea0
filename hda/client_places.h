#pragma once
// Who gives up a place to a client that comes while every place is taken. Places are shared
// between users (a local client's user id; the clients over TCP, holders of the one key, are one):
// at the cap one user keeps at most its share of them against newcomers of other users. A newcomer
// takes the place of the client silent longest once that one has been silent past its bound:
// "IdleTimeout" after its latest call, or after its admission a short handshake time when it has
// never called; one inside a call or waiting for deliveries (an advise, an asynchronous read) is not
// silent; a newcomer whose user holds its share already takes only its own user's place or one of a
// user past its share. Failing that, a newcomer whose user holds less than its share takes the
// place of the client silent longest of a user holding more than its share, whatever that client
// does.
#include <QString>

#include <cstdint>
#include <vector>

namespace nsApp {

//! How long a client that has never called keeps its place, unless "IdleTimeout" is shorter.
inline constexpr int64_t kHandshakeMs = 5000;

//! One client served, as the choice sees it.
struct tPlaceHolder {
  QString User;
  //! Steady-clock milliseconds of its admission.
  int64_t SinceMs = 0;
  //! Of the end of its latest call; of its admission before any.
  int64_t LastActiveMs = 0;
  bool Called = false;
  bool InCall = false;
  //! Deliveries are due to it: an advise or an asynchronous read is queued.
  bool Waits = false;
  //! Being closed already: it holds no place for its user.
  bool Closing = false;
};

struct tPlaceRules {
  int MaxClients = 64;
  //! The places one user keeps against other users' newcomers.
  int UserPlaces = 16;
  int64_t IdleMs = 30000;
};

//! Why a client gives up its place.
enum class tPlaceReason { None, Silent, OverShare };

struct tPlaceChoice {
  //! The index of the client to close, -1 when none gives way.
  int Victim = -1;
  tPlaceReason Reason = tPlaceReason::None;
  //! What the victim's user holds, or the newcomer's when none gives way.
  int Held = 0;
  //! Refused: why, in Russian.
  QString Refusal;
};

//! The places one user keeps: Percent of the cap, at least one.
int UserPlaces(int MaxClients, int Percent);
//! The choice for a newcomer of User while every place is taken; Coming: the users of the clients
//! a place is being made for already, which count as holding theirs.
tPlaceChoice ChoosePlace(const std::vector<tPlaceHolder>& Served, const std::vector<QString>& Coming,
                         const QString& User, const tPlaceRules& Rules, int64_t NowMs);

}  // namespace nsApp
