/*
 * Manages server users and database upkeep by two routes: SQL statements in short transactions of
 * their own, and requests to the server's service manager. A service request is a byte block of
 * tags, lengths and values, and goes through attach, start, queries until the work is over, and
 * detach. RunServiceAction takes all these steps for one action, while SecurityService attaches in
 * its constructor, reuses the handle for each request and detaches in its destructor. Service
 * calls are made within a NetCall on a NetLink, and the link can later tell why a call was cut
 * off.
 */
#include "db/services.h"

#include <ibase.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "db/query.h"
#include "db/sql_text.h"
#include "db/transaction.h"
#include "platform/builtin_passwords.h"
#include "storage/server_name.h"

namespace mav::db {
namespace {

// User names go into DDL as identifiers, so only plain names are accepted.
std::string CheckedUserName(const std::string& user) {
  // The name is put into the statement without quotes, so blanks, quotes and semicolons have to be
  // refused here.
  if (user.empty() || user.size() > 31) throw DbError("Invalid user name \"" + user + "\"");
  for (char c : user)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$')
      throw DbError("Invalid user name \"" + user + "\"");
  return user;
}

// Runs one statement in its own write transaction. The text already carries its values as
// literals, so parameter parsing is off, and the change takes effect with the commit at the end.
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

// DDL takes no parameters, so the password goes in as a quoted literal. The plugin is named
// because the server keeps users per plugin: altering or dropping must name the same one to find
// this user.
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
  // Names written without quotes in CREATE USER are stored in upper case, hence UPPER: "masha"
  // finds MASHA.
  query.Prepare("SELECT COUNT(*) FROM SEC$USERS WHERE SEC$USER_NAME = UPPER(:Name)");
  query.ParamByName("Name").SetString(user);
  query.Execute();
  const bool exists = query.Fetch() && query.Fields(0).AsInt() > 0;
  query.Close();
  tr.Commit();
  return exists;
}

namespace {

// A text of the service parameter block: the tag, a 1-byte length, the bytes; a longer text is
// refused, never cut.
void PutSpbText(std::vector<char>& spb, char tag, const std::string& value) {
  // The length has to fit its single byte.
  if (value.size() > 255) throw DbError("Connection parameter too long");
  spb.push_back(tag);
  spb.push_back(static_cast<char>(value.size()));
  spb.insert(spb.end(), value.begin(), value.end());
}

// A text of a service request: the tag, a 2-byte length, the bytes.
void PutRequestText(std::vector<char>& request, char tag, const std::string& value) {
  if (value.size() > 0xFFFF) throw DbError("Service parameter too long");
  request.push_back(tag);
  // Low byte first, as the services API expects: a length of 300 (0x012C) is written as 2C 01.
  request.push_back(static_cast<char>(value.size() & 0xFF));
  request.push_back(static_cast<char>((value.size() >> 8) & 0xFF));
  request.insert(request.end(), value.begin(), value.end());
}

// A context with why the bound on calls shut the service's connection down, when it did.
std::string WithReason(const std::string& context, const NetLink& link) {
  const std::string reason = link.CutReason();
  return reason.empty() ? context : context + ": " + reason;
}

// A service request on the server of a database name; runs it and waits until it is done.
void RunServiceAction(const std::string& name, const ConnectParams& params, char action,
                      const std::vector<char>& options, const std::string& context) {
  // "host:path" → service manager of that host and the path on it.
  const mavArc::TmavArcServerName server = mavArc::mavArcSplitServerName(name);
  const std::string& host = server.Server;
  const std::string& path = server.Path;
  // Without a host the client's local service manager is used.
  const std::string service = host.empty() ? "service_mgr" : host + ":service_mgr";
  EnsureUtf8DatabaseNames();

  // The version bytes must lead the block; the tagged texts follow them.
  std::vector<char> spb = {isc_spb_version, isc_spb_current_version};
  PutSpbText(spb, isc_spb_user_name, params.user);
  PutSpbText(spb, isc_spb_password, params.password);

  ISC_STATUS_ARRAY status{};
  isc_svc_handle handle = 0;
  NetLink link;
  // Declared in the if, the NetCall lasts through the throw as well. A failed attach leaves no
  // handle to detach.
  if (NetCall call(link, NetOpens::Connection, NetServerPort(service));
      isc_service_attach(status, 0, service.c_str(), &handle, static_cast<unsigned short>(spb.size()), spb.data()))
    throw MakeDbError(status, WithReason("Cannot reach the server's services", link));

  std::vector<char> request = {action};
  // Only the path is sent, without the host, because the server opens the file itself.
  PutRequestText(request, isc_spb_dbname, path);
  request.insert(request.end(), options.begin(), options.end());

  if (NetCall call(link);
      isc_service_start(status, &handle, nullptr, static_cast<unsigned short>(request.size()), request.data())) {
    // The error is built before the detach, which gets a status array of its own, so the reason
    // for the failure is not overwritten.
    DbError error = MakeDbError(status, WithReason(context + " \"" + name + "\"", link));
    ISC_STATUS_ARRAY ignore{};
    isc_service_detach(ignore, &handle);
    throw error;
  }
  // The service answers line requests until its work is done.
  const char items[] = {isc_info_svc_line};
  char buffer[1024];
  for (;;) {
    // Cleared before each query, so nothing of an earlier reply can be taken for a new one.
    std::memset(buffer, 0, sizeof buffer);
    if (NetCall call(link);
        isc_service_query(status, &handle, nullptr, 0, nullptr, sizeof items, items, sizeof buffer, buffer)) {
      DbError error = MakeDbError(status, WithReason(context + " \"" + name + "\"", link));
      ISC_STATUS_ARRAY ignore{};
      isc_service_detach(ignore, &handle);
      throw error;
    }
    if (buffer[0] != isc_info_svc_line) break;
    // A reply is the tag, a 2-byte length and the line's text. The text is not used; a zero length
    // means that the service has no more to say and is done.
    if (isc_vax_integer(buffer + 1, 2) == 0) break;
  }
  NetCall call(link);
  isc_service_detach(status, &handle);
}

// Numeric options have no length field: the tag is followed by four bytes, lowest first. The value
// 20000 (0x4E20) becomes 20 4E 00 00.
std::vector<char> IntOption(char tag, uint32_t value) {
  std::vector<char> option = {tag};
  for (int i = 0; i < 4; ++i) option.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return option;
}

}  // namespace

// Sweeping is a bit in the options of the repair action. The call returns only when the service
// has finished, which can take long on a big database; SweepDatabaseAsync does the same on another
// thread.
void SweepDatabase(const std::string& name, const ConnectParams& params) {
  RunServiceAction(name, params, isc_action_svc_repair, IntOption(isc_spb_options, isc_spb_rpr_sweep_db),
                   "Cannot sweep");
}

// An interval of 0 turns the automatic sweep off.
void SetSweepInterval(const std::string& name, const ConnectParams& params, int interval) {
  RunServiceAction(name, params, isc_action_svc_properties,
                   IntOption(isc_spb_prp_sweep_interval, static_cast<uint32_t>(interval)),
                   "Cannot set the sweep interval of");
}

void SetForcedWrites(const std::string& name, const ConnectParams& params, bool forced) {
  // The write mode is a single byte after its tag, so IntOption, which writes four, does not fit
  // here.
  RunServiceAction(name, params, isc_action_svc_properties,
                   {isc_spb_prp_write_mode, static_cast<char>(forced ? isc_spb_prp_wm_sync : isc_spb_prp_wm_async)},
                   "Cannot set the write mode of");
}

std::future<void> SweepDatabaseAsync(const std::string& name, const ConnectParams& params) {
  // Name and parameters are captured by value because the task may outlive the caller's objects.
  // An error from the sweep is raised by get() on the future, and destroying the future waits for
  // the sweep to end.
  return std::async(std::launch::async, [name, params] { SweepDatabase(name, params); });
}

namespace {

// Parameter bytes that hold a password: room reserved up front, so growing leaves no copy behind,
// and wiped when they go.
class SecretBytes {
public:
  // The room must cover the final size: a vector that outgrows it moves to new storage and frees
  // the old bytes without wiping them.
  explicit SecretBytes(size_t room) { bytes.reserve(room); }
  // explicit_bzero is used because a plain memset just before the memory is freed may be optimised
  // away.
  ~SecretBytes() { explicit_bzero(bytes.data(), bytes.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  std::vector<char> bytes;
};

constexpr char kRequireWireCrypt[] = "WireCrypt = Required";

// Lets the client library read and write its handle inside a void* member; the constructor's
// static_assert makes sure that it fits.
isc_svc_handle& Handle(void*& storage) { return *reinterpret_cast<isc_svc_handle*>(&storage); }

}  // namespace

// Attaches to the service manager of the host and keeps the handle for the later requests. Any
// failure throws, so an existing object is an attached one. An empty host means localhost here,
// not the local service manager that RunServiceAction would use.
SecurityService::SecurityService(const std::string& host, const std::string& adminUser,
                                 const std::string& adminPassword) {
  static_assert(sizeof(isc_svc_handle) <= sizeof(void*));
  const std::string service = (host.empty() ? std::string("localhost") : host) + ":service_mgr";
  if (adminUser.size() > 255 || adminPassword.size() > 255) throw DbError("Administrator name or password too long");
  // The client sends the password as UTF-8 only from a UTF-8 character type, as the programs attach.
  EnsureUtf8DatabaseNames();
  // The 8 is two version bytes plus a tag and a length byte for each of the three texts.
  SecretBytes secret(8 + adminUser.size() + adminPassword.size() + sizeof kRequireWireCrypt);
  std::vector<char>& spb = secret.bytes;
  spb = {isc_spb_version, isc_spb_current_version};
  PutSpbText(spb, isc_spb_user_name, adminUser);
  PutSpbText(spb, isc_spb_password, adminPassword);
  // New passwords travel in the requests: never over an unencrypted wire.
  PutSpbText(spb, isc_spb_config, kRequireWireCrypt);
  ISC_STATUS_ARRAY status{};
  isc_svc_handle handle = 0;
  if (NetCall call(link_, NetOpens::Connection, NetServerPort(service));
      isc_service_attach(status, 0, service.c_str(), &handle, static_cast<unsigned short>(spb.size()), spb.data())) {
    // Said to an administrator at a login dialog: a refused login is not "not defined".
    const std::string server = host.empty() ? std::string("localhost") : host;
    DbError error = MakeDbError(status);
    // A refused login gets its own message. Both branches pass on the original codes, so callers
    // can still test them.
    if (error.HasCode(isc_login))
      throw DbError("Сервер баз данных \"" + server + "\" не принял имя или пароль администратора \"" + adminUser +
                        "\"",
                    error.Codes(), error.SqlCode());
    throw DbError("Нет связи с сервером баз данных \"" + server + "\": " + WithReason(error.what(), link_),
                  error.Codes(), error.SqlCode(), error.IsConnectionLost());
  }
  // Stored only after a successful attach.
  Handle(handle_) = handle;
}

// The detach status is ignored, since a destructor must not throw.
SecurityService::~SecurityService() {
  ISC_STATUS_ARRAY status{};
  NetCall call(link_);
  if (Handle(handle_)) isc_service_detach(status, &Handle(handle_));
}

// Starts a request on the shared handle and reads replies until an empty line or another tag
// comes. Reading to the end matters: the next request can start only when this one is over. On an
// error the handle stays attached, and the destructor releases it.
void SecurityService::Run(const std::vector<char>& request, const std::string& context) {
  ISC_STATUS_ARRAY status{};
  NetCall call(link_);
  if (isc_service_start(status, &Handle(handle_), nullptr, static_cast<unsigned short>(request.size()),
                        const_cast<char*>(request.data())))
    throw MakeDbError(status, WithReason(context, link_));
  // Waits until the service has done its work; a failure arrives here.
  const char items[] = {isc_info_svc_line};
  char buffer[1024];
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    if (isc_service_query(status, &Handle(handle_), nullptr, 0, nullptr, sizeof items, items, sizeof buffer, buffer))
      throw MakeDbError(status, WithReason(context, link_));
    if (buffer[0] != isc_info_svc_line || isc_vax_integer(buffer + 1, 2) == 0) break;
  }
}

void SecurityService::AddUser(const std::string& user, const std::string& password) {
  // A password the programs cannot send would lock them out.
  if (const std::string fault = PasswordFault(password); !fault.empty()) throw DbError("Пароль не принят: " + fault);
  // The 7 is the action byte plus a tag and a 2-byte length for each of the two texts: a 5-letter
  // name and a 10-character password need 22 bytes.
  SecretBytes secret(7 + user.size() + password.size());
  std::vector<char>& request = secret.bytes;
  request = {isc_action_svc_add_user};
  PutRequestText(request, isc_spb_sec_username, user);
  PutRequestText(request, isc_spb_sec_password, password);
  // Run finishes before secret goes out of scope, so the bytes are wiped after use, also when it
  // throws. The context names the user but not the password.
  Run(request, "Cannot add the user \"" + user + "\"");
}

void SecurityService::ModifyUser(const std::string& user, const std::string& password) {
  // A password the programs cannot send would lock them out.
  if (const std::string fault = PasswordFault(password); !fault.empty()) throw DbError("Пароль не принят: " + fault);
  // Same layout and room as in AddUser; only the action byte differs.
  SecretBytes secret(7 + user.size() + password.size());
  std::vector<char>& request = secret.bytes;
  request = {isc_action_svc_modify_user};
  PutRequestText(request, isc_spb_sec_username, user);
  PutRequestText(request, isc_spb_sec_password, password);
  Run(request, "Cannot change the user \"" + user + "\"");
}

void SecurityService::DeleteUser(const std::string& user) {
  // No password travels here, so a plain vector will do.
  std::vector<char> request = {isc_action_svc_delete_user};
  PutRequestText(request, isc_spb_sec_username, user);
  Run(request, "Cannot delete the user \"" + user + "\"");
}

// Asks for the user list and picks the names out of the reply, which is a tag, a 2-byte total
// length and then a run of tagged entries.
std::vector<std::string> SecurityService::ListUsers() {
  ISC_STATUS_ARRAY status{};
  NetCall call(link_);
  const char request[] = {isc_action_svc_display_user};
  if (isc_service_start(status, &Handle(handle_), nullptr, sizeof request, const_cast<char*>(request)))
    throw MakeDbError(status, "Cannot list the users");
  const char items[] = {isc_info_svc_get_users};
  std::vector<char> buffer(32000);
  if (isc_service_query(status, &Handle(handle_), nullptr, 0, nullptr, sizeof items, items,
                        static_cast<unsigned short>(buffer.size()), buffer.data()))
    throw MakeDbError(status, "Cannot list the users");
  std::vector<std::string> users;
  // Any other tag means that no user data came, and the list is empty.
  if (buffer[0] != isc_info_svc_get_users) return users;
  const size_t length = static_cast<size_t>(isc_vax_integer(buffer.data() + 1, 2));
  // Skips the tag and the 2-byte length; the end is also held within the buffer, whatever length
  // the reply states.
  size_t pos = 3;
  const size_t end = std::min(buffer.size(), pos + length);
  while (pos < end) {
    const char tag = buffer[pos++];
    // These entries are numbers: four bytes with no length before them.
    if (tag == isc_spb_sec_userid || tag == isc_spb_sec_groupid || tag == isc_spb_sec_admin) {
      pos += 4;
      continue;
    }
    if (pos + 2 > end) break;
    const size_t size = static_cast<size_t>(isc_vax_integer(buffer.data() + pos, 2));
    pos += 2;
    // An entry running past the end stops the parsing, and the names found so far are returned.
    if (pos + size > end) break;
    // Other texts, such as first and last names, are stepped over by their size. An entry for
    // MASHA takes 1 + 2 + 5 = 8 bytes.
    if (tag == isc_spb_sec_username) users.emplace_back(buffer.data() + pos, size);
    pos += size;
  }
  return users;
}

}  // namespace mav::db
