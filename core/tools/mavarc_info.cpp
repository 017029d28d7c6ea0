// Opens the Firebird server of the archive storages and prints what the common definitions
// compute for a time: period texts, data-table name suffixes and the summer-time shift.
//   mavarc-info [--host HOST] [--time "dd.mm.yyyy hh:nn:ss"]
#include <ibase.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/builtin_passwords.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/registry.h"
#include "storage/arc_common.h"

namespace {

using namespace mavArc;

// Joins every message of a status vector with "; ", so an error and its secondary causes print on
// one line. A vector without messages gives an empty string.
std::string StatusText(const ISC_STATUS* status) {
  std::string text;
  char buffer[512];
  // fb_interpret moves this pointer on to the next message and returns 0 after the last one, so it
  // works on a copy and the caller's pointer stays put.
  const ISC_STATUS* vector = status;
  while (fb_interpret(buffer, sizeof buffer, &vector)) {
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

// Attaches to the server's service manager as SYSMAV and asks its version.
bool PrintServerVersion(const std::string& host) {
  ISC_STATUS_ARRAY status{};
  isc_svc_handle service = 0;
  // The host prefix makes the client connect over the network: "localhost" becomes
  // "localhost:service_mgr".
  const std::string name = host + ":service_mgr";
  const char* user = "SYSMAV";
  // Raises RegistryRefused for a user outside the operators: main says how to join them.
  const std::string password = mav::SysmavPassword();
  // Sent as every program sends it (UTF-8, whole), or not at all.
  if (const std::string fault = mav::PasswordFault(password); !fault.empty()) {
    std::fprintf(stderr, "Cannot open the Firebird server %s: SYSMAV's password is refused: %s\n", host.c_str(),
                 fault.c_str());
    return false;
  }
  mav::db::EnsureUtf8DatabaseNames();
  // The parameter block has to open with these two version bytes; the tagged entries follow them.
  std::vector<char> spb = {isc_spb_version, isc_spb_current_version};
  // Appends one entry: the tag, a single length byte, then the text without a terminator. One
  // length byte holds at most 255, which is why the password goes through PasswordFault before it
  // gets here.
  auto put = [&spb](char tag, const std::string& value) {
    spb.push_back(tag);
    spb.push_back(static_cast<char>(value.size()));
    spb.insert(spb.end(), value.begin(), value.end());
  };
  put(isc_spb_user_name, user);
  put(isc_spb_password, password);
  if (isc_service_attach(status, 0, name.c_str(), &service, static_cast<unsigned short>(spb.size()), spb.data())) {
    std::fprintf(stderr, "Cannot open the Firebird server %s: %s\n", host.c_str(), StatusText(status).c_str());
    return false;
  }
  const char request[] = {isc_info_svc_server_version};
  char result[256] = {};
  bool ok = !isc_service_query(status, &service, nullptr, 0, nullptr, sizeof request, request, sizeof result, result);
  // The reply is the item's tag, a two-byte length with the low byte first, then the text. Bytes
  // 10 and 0 after the tag mean ten characters starting at result + 3; they need no terminator, so
  // the length bounds the printing.
  if (ok && result[0] == isc_info_svc_server_version) {
    const int len = isc_vax_integer(result + 1, 2);
    std::printf("Firebird server %s: %.*s\n", host.c_str(), len, result + 3);
  } else {
    std::fprintf(stderr, "Cannot read the server version: %s\n", StatusText(status).c_str());
    ok = false;
  }
  // Detaching reuses the status vector, so it has to come after the failure above has been printed
  // from it.
  isc_service_detach(status, &service);
  return ok;
}

// Pads UTF-8 text with blanks to a width in characters.
std::string Pad(const std::string& text, size_t width) {
  size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: two Cyrillic
  // letters take four bytes but count as 2, so a width of 16 adds 14 blanks. A printf width would
  // count the bytes.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars < width ? text + std::string(width - chars, ' ') : text;
}

// Takes a date alone, which means midnight, or a date with all of hours, minutes and seconds;
// "01.02.2024 10:30" yields five fields and is refused. On failure the caller's time is left
// unchanged.
bool ParseTime(const char* text, TDateTime& time) {
  int d, m, y, h = 0, n = 0, s = 0;
  const int parts = std::sscanf(text, "%d.%d.%d %d:%d:%d", &d, &m, &y, &h, &n, &s);
  if (parts != 3 && parts != 6) return false;
  TDateTime date = 0, clock = 0;
  if (!mav::TryEncodeDate(y, m, d, date) || !mav::TryEncodeTime(h, n, s, 0, clock)) return false;
  time = date + clock;
  return true;
}

void PrintTables(TDateTime time) {
  struct Row {
    TmavArcEnumTypePeriod type;
    std::vector<int> lengths;
  };
  int year, month, day;
  mav::DecodeDate(time, year, month, day);
  // Each length of seconds and minutes divides 60 and each length of hours divides 24, so whole
  // periods fill the next larger unit.
  const std::vector<Row> rows = {{tpSecond, {1, 2, 3, 5, 10, 15, 20, 30}},
                                 {tpMinute, {1, 2, 3, 5, 10, 15, 20, 30}},
                                 {tpHour, {1, 2, 3, 4, 6, 8, 12}},
                                 {tpDay, {1}},
                                 {tpMonth, {1}},
                                 {tpQuartal, {1}},
                                 {tpYear, {1}}};
  for (const auto& row : rows) {
    // Month, quarter and year tables are named after the first day of their period.
    TDateTime date = time;
    if (row.type == tpMonth) date = mav::EncodeDate(year, month, 1);
    // Integer division finds the quarter's first month: August gives (8 - 1) / 3 * 3 + 1 = 7,
    // December gives 10.
    if (row.type == tpQuartal) date = mav::EncodeDate(year, (month - 1) / 3 * 3 + 1, 1);
    if (row.type == tpYear) date = mav::EncodeDate(year, 1, 1);
    for (int length : row.lengths) {
      std::printf("  %s %s %lld s\n", Pad(mavArcGetStrPeriod(row.type, length), 16).c_str(),
                  Pad(mavArcMakeNameTable(row.type, length, date), 18).c_str(),
                  static_cast<long long>(mavArcGetPeriodInSec(row.type, length)));
    }
  }
}

}  // namespace

// Returns 0 after the help or when the server's version was read, 1 when it was not, and 2 for bad
// arguments.
int main(int argc, char** argv) {
  std::string host = "localhost";
  TDateTime time = mav::Now();
  const char* usage =
      "usage: mavarc-info [--host HOST] [--time \"dd.mm.yyyy hh:nn:ss\"]\n"
      "Prints the Firebird client's and server's versions and what the archive definitions compute for a\n"
      "time (now by default): period texts, data-table name suffixes and the summer-time shift.\n";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--host") && i + 1 < argc) {
      host = argv[++i];
    } else if (!std::strcmp(argv[i], "--time") && i + 1 < argc) {
      if (!ParseTime(argv[++i], time)) {
        std::fprintf(stderr, "Bad time \"%s\": expected dd.mm.yyyy [hh:nn:ss]\n", argv[i]);
        return 2;
      }
    } else {
      // A known switch that ends the command line without its value also lands here; it gets the
      // usage text alone, not "unknown switch".
      if (argv[i][0] == '-' && std::strcmp(argv[i], "--host") && std::strcmp(argv[i], "--time"))
        std::fprintf(stderr, "unknown switch \"%s\"\n", argv[i]);
      std::fputs(usage, stderr);
      return 2;
    }
  }

  char client[128] = {};
  isc_get_client_version(client);
  std::printf("Firebird client: %s (%d.%d)\n", client, isc_get_client_major_version(),
              isc_get_client_minor_version());
  // An unreachable server only sets the exit status: the computed values below need no connection
  // and are still printed. A refused registry ends the program before them.
  bool serverOk = false;
  try {
    serverOk = PrintServerVersion(host);
  } catch (const mav::RegistryRefused& e) {
    std::fprintf(stderr, "mavarc-info: %s\n", e.what());
    return 1;
  }

  std::printf("Time: %s\n", mav::FormatDateTime("dd.mm.yyyy hh:nn:ss", time).c_str());
  std::printf("Storage format %s, database file \"%s\"\n", mavArcVersionStorage, mavArcDefaultDatabaseFile);
  std::printf("Summer time kept by this computer: %s\n", GetIsSystemShiftDateTime() ? "yes" : "no");
  std::printf("Stored (without the summer hour) as: %s\n",
              mav::FormatDateTime("dd.mm.yyyy hh:nn:ss", ShiftDateTimeToDateTime(time, tpHour, false)).c_str());
  std::printf("Controller time: %u s since 01.01.1980\n", PLC::DateTimeToTimeShort(time));
  std::printf("Data tables (mavD_<type>_<suffix>):\n");
  PrintTables(time);
  return serverOk ? 0 : 1;
}
