/*
 * Decides whether a local socket's peer may act, from the ids the kernel reports for it. Root and
 * this process's effective user pass without a group lookup; others are checked group by group
 * until one matches. A failed lookup counts as no membership.
 */
#include "platform/peer_credentials.h"

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mav {

bool ReadPeerCredentials(int fd, PeerCredentials& peer) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  peer.pid = cred.pid;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  return true;
}

bool UserInGroup(uid_t uid, gid_t primary, const std::string& group) {
  if (group.empty()) return false;
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown group name returns 0 with found left null, so both are tested.
  if (::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  const gid_t wanted = found->gr_gid;
  // The socket reports only the primary group, so supplementary ones must come from the user
  // database.
  if (primary == wanted) return true;
  // The supplementary groups, as the user has them.
  passwd pw{};
  passwd* user = nullptr;
  std::vector<char> pwBuffer(16384);
  if (::getpwuid_r(uid, &pw, pwBuffer.data(), pwBuffer.size(), &user) != 0 || !user) return false;
  if (user->pw_gid == wanted) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the array is too small, the call fails and sets count to the number needed: with 100
  // groups, 64 becomes 100 and the second call fits.
  if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<size_t>(count));
  return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

bool PeerTrusted(const PeerCredentials& peer, const std::vector<std::string>& groups) {
  if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
  return std::any_of(groups.begin(), groups.end(),
                     [&](const std::string& group) { return UserInGroup(peer.uid, peer.gid, group); });
}

bool PeerTrusted(int fd, const std::vector<std::string>& groups) {
  PeerCredentials peer;
  return ReadPeerCredentials(fd, peer) && PeerTrusted(peer, groups);
}

}  // namespace mav
