#pragma once
// Where locks and local sockets live: the current user's private runtime directory, and the lock
// directory shared by all users. MAV_RUNTIME_DIR and MAV_LOCK_DIR move them (tests use them).
#include <string>
#include <string_view>

namespace mav {

//! The current user's private directory ($MAV_RUNTIME_DIR, else $XDG_RUNTIME_DIR/mav, else
//! /tmp/mav-<uid>), created 0700 when missing; "" with *error set when it is missing or not
//! private (another owner, access for others, a symbolic link).
std::string UserRuntimeDir(int* error = nullptr);
//! The lock directory shared by all users ($MAV_LOCK_DIR, else /run/lock); "" with *error set
//! when it is not a directory.
std::string SystemLockDir(int* error = nullptr);
//! Creates a directory 0700 when missing and checks that it is a directory of the effective user
//! that no one else can reach.
bool EnsurePrivateDir(const std::string& path, int* error = nullptr);
//! One file-name component standing for a name, distinct for distinct names: letters, digits and
//! "-_.{}" as they are, every other byte as "%XX"; over 100 characters, a prefix and a hash.
std::string EncodeFileName(std::string_view name);

}  // namespace mav
