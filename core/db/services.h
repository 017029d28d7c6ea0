#pragma once
// Server administration: database users (server-wide) and the sweep of a database.
#include <future>
#include <string>
#include <vector>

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
//! The security service of a server, reached through its service manager over TCP ("localhost"
//! for this computer): users of the default plugin (Srp). The administrator's name and password go
//! as items of the service parameter block, never into a text.
class SecurityService {
public:
  //! Attaches to the service manager of the host (empty: "localhost"); raises DbError.
  SecurityService(const std::string& host, const std::string& adminUser, const std::string& adminPassword);
  ~SecurityService();
  SecurityService(const SecurityService&) = delete;
  SecurityService& operator=(const SecurityService&) = delete;
  void AddUser(const std::string& user, const std::string& password);
  void ModifyUser(const std::string& user, const std::string& password);
  void DeleteUser(const std::string& user);
  //! The names of the server's users.
  std::vector<std::string> ListUsers();

private:
  void Run(const std::vector<char>& request, const std::string& context);
  void* handle_ = nullptr;
  NetLink link_;
};

//! Runs SweepDatabase on a thread of its own.
std::future<void> SweepDatabaseAsync(const std::string& name, const ConnectParams& params);

}  // namespace mav::db
