#pragma once
// Server administration: database users (server-wide) and the sweep of a database.
#include <future>
#include <string>

#include "db/database.h"

namespace mav::db {

//! Creates a user (Srp); the caller's connection must belong to an administrator.
void CreateUser(Database& database, const std::string& user, const std::string& password);
//! Changes a user's password.
void AlterUserPassword(Database& database, const std::string& user, const std::string& password);
void DropUser(Database& database, const std::string& user);
//! Whether a user of that name exists (read from the server's user list).
bool UserExists(Database& database, const std::string& user);

//! Sweeps a database through the server's services ("host:path" or a local path); blocks.
void SweepDatabase(const std::string& name, const ConnectParams& params);
//! Sets the automatic sweep interval of a database (0 switches automatic sweeping off).
void SetSweepInterval(const std::string& name, const ConnectParams& params, int interval);
//! Switches a database's forced (synchronous) writes on or off.
void SetForcedWrites(const std::string& name, const ConnectParams& params, bool forced);
//! Runs SweepDatabase on a thread of its own.
std::future<void> SweepDatabaseAsync(const std::string& name, const ConnectParams& params);

}  // namespace mav::db
