/*
 * Opens, creates, drops and queries a Firebird attachment through one client-library handle, where
 * zero means not attached. Connection parameters are packed into a byte block, library calls on
 * the attachment run under a NetCall on the shared link, and most failures are thrown as a
 * DbError. The first failure that Fail finds to be a lost connection sets a flag, and
 * CheckAttached then refuses further work until a detach and a new attach. Detach and Drop run the
 * registered listeners first, while the handle is still valid.
 */
#include "db/database.h"

#include <dlfcn.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "db/sql_log.h"
#include "platform/log.h"

namespace mav::db {
namespace {

// Database parameter block built from values.
class Dpb {
public:
  Dpb() { bytes_.push_back(isc_dpb_version1); }
  void Text(char tag, const std::string& value) {
    if (value.empty()) return;
    if (value.size() > 255) throw DbError("Connection parameter too long");
    bytes_.push_back(tag);
    bytes_.push_back(static_cast<char>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
  }
  void Int(char tag, int value) {
    bytes_.push_back(tag);
    bytes_.push_back(4);
    // Least significant byte first, whatever the machine's own order: 16384 (0x4000) goes out as
    // 00 40 00 00.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((static_cast<unsigned>(value) >> (8 * i)) & 0xFF));
  }
  const char* Data() const { return bytes_.data(); }
  // The narrowing cannot overflow here: five texts of at most 257 bytes, two numbers of 6 and the
  // version byte make 1298.
  short Size() const { return static_cast<short>(bytes_.size()); }

private:
  std::vector<char> bytes_;
};

Dpb MakeDpb(const ConnectParams& params) {
  EnsureUtf8DatabaseNames();
  Dpb dpb;
  dpb.Text(isc_dpb_user_name, params.user);
  dpb.Text(isc_dpb_password, params.password);
  dpb.Text(isc_dpb_sql_role_name, params.role);
  // An empty character set becomes UTF8 here, since Text would drop it and leave the connection
  // without one.
  dpb.Text(isc_dpb_lc_ctype, params.charset.empty() ? "UTF8" : params.charset);
  if (params.dialect != 1 && params.dialect != 3) throw DbError("Unsupported SQL dialect");
  dpb.Int(isc_dpb_sql_dialect, params.dialect);
  return dpb;
}

}  // namespace

namespace {
// A nonzero answer to the confirmation request vetoes the shutdown; other reasons get 0 and go
// ahead.
int RefuseSignalShutdown(const int reason, const int, void*) { return reason == fb_shutrsn_signal ? 1 : 0; }
}  // namespace

void LeaveTerminationSignalsToTheProgram() {
  // The initialiser of the static runs once even when threads race here; a failed registration is
  // not retried.
  static const bool registered = [] {
    ISC_STATUS_ARRAY status{};
    return fb_shutdown_callback(status, RefuseSignalShutdown, fb_shut_confirmation, nullptr) == 0;
  }();
  (void)registered;
}

void EnsureUtf8DatabaseNames() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto utf8 = [] {
      const char* codeset = nl_langinfo(CODESET);
      return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    };
    if (utf8()) return;
    // Only the character type: the environment's when it is UTF-8, else C.UTF-8 (as Qt does).
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    // setlocale returns null when the locale is missing, and one that exists may still use another
    // codeset, so both are tested.
    if (std::setlocale(LC_CTYPE, "") && utf8()) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") && utf8()) return;
    // Neither try gave UTF-8: put back the saved type, copied above because later setlocale calls
    // may overwrite the returned string.
    std::setlocale(LC_CTYPE, previous.c_str());
  });
}

Database::~Database() { Detach(); }

void Database::Attach(const std::string& name, const ConnectParams& params) {
  if (IsAttached()) throw DbError("Database already attached");
  const Dpb dpb = MakeDpb(params);
  ISC_STATUS_ARRAY status{};
  if (sqlLog_) sqlLog_->Write("ATTACH", name);
  link_.Clear();
  // A nonzero result means failure. The NetCall lives to the end of the if statement, so it is
  // still there while the error is built.
  if (NetCall call(link_, NetOpens::Connection, NetServerPort(name));
      isc_attach_database(status, 0, name.c_str(), &handle_, dpb.Size(), dpb.Data())) {
    handle_ = 0;
    throw MakeLoginError(status, WithCutReason(NoConnectionText(name)), params.user);
  }
  name_ = name;
  dialect_ = params.dialect;
  lost_ = false;
  lostText_.clear();
  ++generation_;
}

// Takes the same steps as Attach, with the page size and default character set added to the block.
void Database::Create(const std::string& name, const ConnectParams& params, int pageSize,
                      const std::string& defaultCharset) {
  if (IsAttached()) throw DbError("Database already attached");
  Dpb dpb = MakeDpb(params);
  dpb.Int(isc_dpb_page_size, pageSize);
  dpb.Text(isc_dpb_set_db_charset, defaultCharset);
  ISC_STATUS_ARRAY status{};
  if (sqlLog_) sqlLog_->Write("CREATE", name);
  link_.Clear();
  if (NetCall call(link_, NetOpens::Connection, NetServerPort(name));
      isc_create_database(status, 0, name.c_str(), &handle_, dpb.Size(), dpb.Data(), 0)) {
    handle_ = 0;
    throw MakeLoginError(status, WithCutReason("Невозможно создать базу данных \"" + name + "\""), params.user);
  }
  name_ = name;
  dialect_ = params.dialect;
  lost_ = false;
  lostText_.clear();
  ++generation_;
}

void Database::AddDetachListener(const void* key, std::function<void()> listener) {
  // A key holds one listener: adding under the same key replaces the old one.
  RemoveDetachListener(key);
  detachListeners_.emplace_back(key, std::move(listener));
}

void Database::RemoveDetachListener(const void* key) {
  std::erase_if(detachListeners_, [key](const auto& entry) { return entry.first == key; });
}

void Database::Detach() {
  if (!IsAttached()) return;
  // A copy is walked, because a listener may add or remove listeners, which would invalidate the
  // iterators of the loop.
  auto listeners = detachListeners_;
  for (auto& [key, listener] : listeners) {
    // An exception is logged and the next listener still runs; the destructor calls Detach too,
    // and a throw from there would end the program.
    try {
      listener();
    } catch (...) {
      mav::log::Caught("Обработчик отключения от базы данных");
    }
  }
  ISC_STATUS_ARRAY status{};
  if (sqlLog_) sqlLog_->Write("DETACH", name_);
  if (NetCall call(link_); isc_detach_database(status, &handle_)) {
    // A dead connection cannot be detached politely: release the handle locally.
    handle_ = 0;
  }
  handle_ = 0;
  link_.Clear();
}

void Database::Drop() {
  CheckAttached();
  auto listeners = detachListeners_;
  // Unlike in Detach, an exception from a listener leaves here and the database is not dropped. If
  // the drop itself fails, the handle is kept and the database stays attached.
  for (auto& [key, listener] : listeners) listener();
  ISC_STATUS_ARRAY status{};
  if (sqlLog_) sqlLog_->Write("DROP", name_);
  if (NetCall call(link_); isc_drop_database(status, &handle_)) Fail(status, "Cannot drop \"" + name_ + "\"");
  handle_ = 0;
  link_.Clear();
}

bool Database::Ping() {
  if (!IsAttached() || lost_) return false;
  // A round trip of its own: fb_ping detaches a broken attachment inside the call, while the
  // client library's event thread may still be walking it.
  const char items[] = {isc_info_ods_version, isc_info_end};
  char buffer[32] = {};
  ISC_STATUS_ARRAY status{};
  if (NetCall call(link_); isc_database_info(status, &handle_, sizeof items, items, sizeof buffer, buffer) == 0)
    return true;
  if (IsConnectionLostStatus(status)) {
    try {
      Fail(status);
    } catch (const DbError&) {
      // Fail has marked the attachment lost; false says the rest.
    }
  }
  return false;
}

void Database::CheckAttached() const {
  if (!IsAttached()) throw DbError(NoConnectionText(name_));
  // Carries a network code and the lost flag, so callers that test IsConnectionLost treat it like
  // the original failure.
  if (lost_) throw DbError(lostText_.empty() ? NoConnectionText(name_) : lostText_, {isc_network_error}, 0, true);
}

std::string Database::WithCutReason(const std::string& context) const {
  const std::string reason = link_.CutReason();
  if (reason.empty()) return context;
  return context.empty() ? reason : context + ": " + reason;
}

void Database::Fail(const ISC_STATUS* status, const std::string& context) {
  DbError error = MakeDbError(status, WithCutReason(context));
  // The flag is set before the handler runs, so a failure met inside the handler does not call it
  // again. The text is kept for CheckAttached to repeat.
  if (error.IsConnectionLost() && !lost_) {
    lost_ = true;
    lostText_ = error.what();
    if (onLost_) onLost_(error);
  }
  throw error;
}

std::string Database::InfoString(char item) {
  CheckAttached();
  const char items[] = {item, isc_info_end};
  char buffer[512] = {};
  ISC_STATUS_ARRAY status{};
  if (NetCall call(link_); isc_database_info(status, &handle_, sizeof items, items, sizeof buffer, buffer))
    Fail(status);
  // The reply is the item's tag, a two-byte length and the data; another tag means the item was
  // not answered.
  if (buffer[0] != item) return "";
  const int length = isc_vax_integer(buffer + 1, 2);
  // Version items hold a count and then counted strings; take the first.
  if (item == isc_info_firebird_version || item == isc_info_version) {
    // buffer[3] is the count and buffer[4] the length of the first string; the cast keeps lengths
    // above 127 from turning negative.
    const int len = static_cast<unsigned char>(buffer[4]);
    return std::string(buffer + 5, len);
  }
  return std::string(buffer + 3, length);
}

int Database::InfoInt(char item) {
  CheckAttached();
  const char items[] = {item, isc_info_end};
  char buffer[64] = {};
  ISC_STATUS_ARRAY status{};
  if (NetCall call(link_); isc_database_info(status, &handle_, sizeof items, items, sizeof buffer, buffer))
    Fail(status);
  if (buffer[0] != item) return 0;
  const int length = isc_vax_integer(buffer + 1, 2);
  // With length bytes 04 00 and data 00 40 00 00 the result is 16384.
  return isc_vax_integer(buffer + 3, static_cast<short>(length));
}

std::string Database::ServerVersion() { return InfoString(isc_info_firebird_version); }

void Database::ServerVersionNumbers(int& major, int& minor) {
  major = minor = 0;
  // "LI-V3.0.11.33637 Firebird 3.0": the numbers follow the platform prefix and "V".
  const std::string text = ServerVersion();
  const auto v = text.find('V');
  // In the sample, V is at index 3 and the scan of "3.0.11" stops after 3 and 0. Without a V both
  // numbers stay 0.
  if (v != std::string::npos) std::sscanf(text.c_str() + v + 1, "%d.%d", &major, &minor);
}

void Database::OdsVersion(int& major, int& minor) {
  major = InfoInt(isc_info_ods_version);
  minor = InfoInt(isc_info_ods_minor_version);
}

int Database::PageSize() { return InfoInt(isc_info_page_size); }

int64_t Database::PagesAllocated() {
  CheckAttached();
  const char items[] = {isc_info_allocation, isc_info_end};
  char buffer[64] = {};
  ISC_STATUS_ARRAY status{};
  if (NetCall call(link_); isc_database_info(status, &handle_, sizeof items, items, sizeof buffer, buffer))
    Fail(status);
  if (buffer[0] != isc_info_allocation) return 0;
  const int length = isc_vax_integer(buffer + 1, 2);
  // Decodes up to eight bytes, where the isc_vax_integer of InfoInt stops at four.
  return isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(buffer + 3), static_cast<short>(length));
}

int Database::SqlDialect() { return InfoInt(isc_info_db_sql_dialect); }

int Database::ClientMajorVersion() { return isc_get_client_major_version(); }

int Database::ClientMinorVersion() { return isc_get_client_minor_version(); }

std::string Database::ClientLibraryName() {
  // The object that holds one of the client's own functions.
  Dl_info info{};
  // Finds the loaded object that contains this address; a failed lookup gives an empty name.
  if (!dladdr(reinterpret_cast<void*>(&isc_attach_database), &info) || !info.dli_fname) return "";
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Database::ClientVersion() {
  char buffer[256] = {};
  isc_get_client_version(buffer);
  return buffer;
}

}  // namespace mav::db
