#pragma once
// The wait of a Qt Remote Objects client for its replica's first state from the source.
class QIODevice;
class QRemoteObjectReplica;

namespace mav {

//! Runs the event loop until the replica has its source's state (true), the socket under it
//! closes or TimeoutMs pass. It asks nothing of the replica's meta-object, which a dynamic replica
//! has only from then on (asked before, Qt warns on standard error).
bool WaitForReplica(QRemoteObjectReplica& Replica, QIODevice& Socket, int TimeoutMs);

}  // namespace mav
