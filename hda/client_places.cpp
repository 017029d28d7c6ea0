#include "hda/client_places.h"

#include <QHash>

#include <algorithm>

namespace nsApp {

int UserPlaces(int MaxClients, int Percent) {
  return std::max(1, int(int64_t(MaxClients) * std::clamp(Percent, 1, 100) / 100));
}

tPlaceChoice ChoosePlace(const std::vector<tPlaceHolder>& Served, const std::vector<QString>& Coming,
                         const QString& User, const tPlaceRules& Rules, int64_t NowMs) {
  QHash<QString, int> held;
  for (const tPlaceHolder& client : Served)
    if (!client.Closing) ++held[client.User];
  for (const QString& user : Coming) ++held[user];
  tPlaceChoice choice;

  // Silence frees a place, a client that never called only after the handshake time: for anyone
  // below its share; for a user at its share or past it, only its own or one of a user past its share.
  const int64_t handshake = std::min(kHandshakeMs, Rules.IdleMs);
  const int mine = held.value(User);
  int64_t longest = -1;
  for (size_t i = 0; i < Served.size(); ++i) {
    const tPlaceHolder& client = Served[i];
    if (client.Closing || client.InCall || client.Waits) continue;
    if (mine >= Rules.UserPlaces && client.User != User && held.value(client.User) <= Rules.UserPlaces) continue;
    const int64_t silent = NowMs - client.LastActiveMs;
    if (silent < (client.Called ? Rules.IdleMs : handshake) || silent <= longest) continue;
    longest = silent;
    choice.Victim = int(i);
  }
  if (choice.Victim >= 0) {
    choice.Reason = tPlaceReason::Silent;
    choice.Held = held.value(Served[size_t(choice.Victim)].User);
    return choice;
  }

  if (mine >= Rules.UserPlaces) {
    choice.Held = mine;
    choice.Refusal = QStringLiteral("%1: мест уже %2 при доле %3 (UserShare), прочие заняты")
                         .arg(User)
                         .arg(mine)
                         .arg(Rules.UserPlaces);
    return choice;
  }
  // A user past its share gives way to one below it, whatever its clients do; one not inside a call
  // goes first, as it is closed at once.
  bool freeOfCall = false;
  longest = -1;
  for (size_t i = 0; i < Served.size(); ++i) {
    const tPlaceHolder& client = Served[i];
    if (client.Closing || held.value(client.User) <= Rules.UserPlaces) continue;
    const int64_t silent = NowMs - client.LastActiveMs;
    if (choice.Victim >= 0 && (freeOfCall > !client.InCall || (freeOfCall == !client.InCall && silent <= longest)))
      continue;
    freeOfCall = !client.InCall;
    longest = silent;
    choice.Victim = int(i);
  }
  if (choice.Victim >= 0) {
    choice.Reason = tPlaceReason::OverShare;
    choice.Held = held.value(Served[size_t(choice.Victim)].User);
    return choice;
  }
  choice.Held = mine;
  choice.Refusal = QStringLiteral(
                       "все места у клиентов, что вызывали сервер за %1 с, подключились только что или ждут данных, и "
                       "ни у кого нет мест больше доли %2 (UserShare)")
                       .arg(Rules.IdleMs / 1000)
                       .arg(Rules.UserPlaces);
  return choice;
}

}  // namespace nsApp
