#include "db/services.h"

#include <ibase.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "db/query.h"
#include "db/sql_text.h"
#include "db/transaction.h"

namespace mav::db {
namespace {

// User names go into DDL as identifiers, so only plain names are accepted.
std::string CheckedUserName(const std::string& user) {
  if (user.empty() || user.size() > 31) throw DbError("Invalid user name \"" + user + "\"");
  for (char c : user)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$')
      throw DbError("Invalid user name \"" + user + "\"");
  return user;
}

void RunDdl(Database& database, const std::string& sql) {
  Transaction tr(database);
  tr.Start(trWriteWait);
  Query query(tr);
  query.Prepare(sql, false);
  query.Execute();
  query.Unprepare();
  tr.Commit();
}

}  // namespace

void CreateUser(Database& database, const std::string& user, const std::string& password) {
  RunDdl(database, "CREATE USER " + CheckedUserName(user) + " PASSWORD " + QuoteLiteral(password) +
                       " USING PLUGIN Srp");
}

void AlterUserPassword(Database& database, const std::string& user, const std::string& password) {
  RunDdl(database, "ALTER USER " + CheckedUserName(user) + " PASSWORD " + QuoteLiteral(password) +
                       " USING PLUGIN Srp");
}

void DropUser(Database& database, const std::string& user) {
  RunDdl(database, "DROP USER " + CheckedUserName(user) + " USING PLUGIN Srp");
}

bool UserExists(Database& database, const std::string& user) {
  Transaction tr(database);
  tr.Start(trRead);
  Query query(tr);
  query.Prepare("SELECT COUNT(*) FROM SEC$USERS WHERE SEC$USER_NAME = UPPER(:Name)");
  query.ParamByName("Name").SetString(user);
  query.Execute();
  const bool exists = query.Fetch() && query.Fields(0).AsInt() > 0;
  query.Close();
  tr.Commit();
  return exists;
}

namespace {

// A service request on the server of a database name; runs it and waits until it is done.
void RunServiceAction(const std::string& name, const ConnectParams& params, char action,
                      const std::vector<char>& options, const std::string& context) {
  // "host:path" → service manager of that host and the path on it.
  std::string host, path = name;
  const auto colon = name.find(':');
  if (colon != std::string::npos && colon > 1) {
    host = name.substr(0, colon);
    path = name.substr(colon + 1);
  }
  const std::string service = host.empty() ? "service_mgr" : host + ":service_mgr";

  std::vector<char> spb = {isc_spb_version, isc_spb_current_version};
  auto put = [&spb](char tag, const std::string& value) {
    spb.push_back(tag);
    spb.push_back(static_cast<char>(value.size()));
    spb.insert(spb.end(), value.begin(), value.end());
  };
  put(isc_spb_user_name, params.user);
  put(isc_spb_password, params.password);

  ISC_STATUS_ARRAY status{};
  isc_svc_handle handle = 0;
  if (isc_service_attach(status, 0, service.c_str(), &handle, static_cast<unsigned short>(spb.size()), spb.data()))
    throw MakeDbError(status, "Cannot reach the server's services");

  std::vector<char> request = {action, isc_spb_dbname};
  request.push_back(static_cast<char>(path.size() & 0xFF));
  request.push_back(static_cast<char>((path.size() >> 8) & 0xFF));
  request.insert(request.end(), path.begin(), path.end());
  request.insert(request.end(), options.begin(), options.end());

  if (isc_service_start(status, &handle, nullptr, static_cast<unsigned short>(request.size()), request.data())) {
    DbError error = MakeDbError(status, context + " \"" + name + "\"");
    ISC_STATUS_ARRAY ignore{};
    isc_service_detach(ignore, &handle);
    throw error;
  }
  // The service answers line requests until its work is done.
  const char items[] = {isc_info_svc_line};
  char buffer[1024];
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    if (isc_service_query(status, &handle, nullptr, 0, nullptr, sizeof items, items, sizeof buffer, buffer)) {
      DbError error = MakeDbError(status, context + " \"" + name + "\"");
      ISC_STATUS_ARRAY ignore{};
      isc_service_detach(ignore, &handle);
      throw error;
    }
    if (buffer[0] != isc_info_svc_line) break;
    if (isc_vax_integer(buffer + 1, 2) == 0) break;
  }
  isc_service_detach(status, &handle);
}

std::vector<char> IntOption(char tag, uint32_t value) {
  std::vector<char> option = {tag};
  for (int i = 0; i < 4; ++i) option.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return option;
}

}  // namespace

void SweepDatabase(const std::string& name, const ConnectParams& params) {
  RunServiceAction(name, params, isc_action_svc_repair, IntOption(isc_spb_options, isc_spb_rpr_sweep_db),
                   "Cannot sweep");
}

void SetSweepInterval(const std::string& name, const ConnectParams& params, int interval) {
  RunServiceAction(name, params, isc_action_svc_properties,
                   IntOption(isc_spb_prp_sweep_interval, static_cast<uint32_t>(interval)),
                   "Cannot set the sweep interval of");
}

void SetForcedWrites(const std::string& name, const ConnectParams& params, bool forced) {
  RunServiceAction(name, params, isc_action_svc_properties,
                   {isc_spb_prp_write_mode, static_cast<char>(forced ? isc_spb_prp_wm_sync : isc_spb_prp_wm_async)},
                   "Cannot set the write mode of");
}

std::future<void> SweepDatabaseAsync(const std::string& name, const ConnectParams& params) {
  return std::async(std::launch::async, [name, params] { SweepDatabase(name, params); });
}

}  // namespace mav::db
