#pragma once
// Who is at the other end of a local (Unix) socket, and whether that user may act as a service:
// root, the effective user of this process, or a member of one of the given groups.
#include <string>
#include <vector>

#include <sys/types.h>

namespace mav {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

//! The credentials of the peer of a connected local socket; false when they cannot be read.
bool ReadPeerCredentials(int fd, PeerCredentials& peer);
//! Whether a user belongs to a group by name (as its primary group or a supplementary one).
bool UserInGroup(uid_t uid, gid_t primary, const std::string& group);
//! Root, this process's effective user, or a member of one of the groups.
bool PeerTrusted(const PeerCredentials& peer, const std::vector<std::string>& groups);
//! The same, read from a socket; false when its credentials cannot be read.
bool PeerTrusted(int fd, const std::vector<std::string>& groups);

}  // namespace mav
