/*
 * Copies an old archive database into a new storage, first the catalogues and then the data
 * tables. Run keeps a fixed order because later steps look up what earlier ones wrote: event
 * groups before parameters, parameters before view groups and data, archives before data, read
 * configurations before read marks. Old rows come through ReadOld, which commits after its query,
 * while the new rows are written in a storage transaction that the step opens and commits, apart
 * from ConvertConfig. ListOldPar joins both sides: it maps an old parameter number to the code and
 * task under which the new parameter is found. ReadVersion stands outside Run and is left to the
 * caller.
 */
#include "manager/convert/old_storage.h"

#include <algorithm>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/opc_quality.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "catalogue/event_states.h"
#include "catalogue/read_configs.h"
#include "catalogue/read_last.h"
#include "catalogue/task_book.h"
#include "catalogue/view_groups.h"
#include "platform/builtin_passwords.h"
#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

constexpr char kLogSource[] = "TfrmArcConvert";

// Accepts digits only, no sign and no blank. The callers pass at most two characters, so the
// std::stoi that follows can neither fail nor overflow.
bool IsDecimal(const std::string& Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A count field of a table name; raises when it is not a decimal number.
int DecimalField(const std::string& Suffix, size_t Pos, size_t Length) {
  // substr throws when the position lies past the end, so a name that is too short becomes an
  // empty field here and is reported by the exception below.
  const std::string text = Pos < Suffix.size() ? Suffix.substr(Pos, Length) : std::string();
  if (!IsDecimal(text)) throw mav::Exception("\"" + text + "\" is not a valid integer value");
  return std::stoi(text);
}

// Like substr, but a position past the end gives an empty string instead of an exception. An empty
// date text then fails in ParseOldTableDate.
std::string Mid(const std::string& Text, size_t Pos, size_t Length) {
  return Pos < Text.size() ? Text.substr(Pos, Length) : std::string();
}

// Table names reach statements unquoted (dialect 1 has no quoted identifiers).
bool IsPlainName(const std::string& Name) {
  return !Name.empty() && std::all_of(Name.begin(), Name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  });
}

// Names in the system tables are padded with blanks to the column width. Zero bytes are removed at
// the end only, blanks on both sides.
std::string Trim(std::string Text) {
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\0')) Text.pop_back();
  size_t start = 0;
  while (start < Text.size() && Text[start] == ' ') ++start;
  return Text.substr(start);
}

}  // namespace

// The connection uses the character set NONE, so the server hands over the stored bytes
// unconverted and the step from code page 1251 to UTF-8 has to be made here.
std::string OldText(const mav::db::Field& Field) { return mav::cp1251::ToUtf8(Field.AsString()); }

mav::db::ConnectParams OldStorageConnectParams() {
  mav::db::ConnectParams params;
  params.user = "SA";
  params.password = mav::SaPassword();
  params.charset = "NONE";
  params.dialect = 1;
  return params;
}

// Takes DD_MM_YY and puts the year into 2000 to 2099: "15_03_07" is 15 March 2007. Date is passed
// on to TryEncodeDate only when the separators and digits fit.
bool ParseOldTableDate(const std::string& Text, mav::TDateTime& Date) {
  if (Text.size() != 8 || Text[2] != '_' || Text[5] != '_') return false;
  const std::string d = Text.substr(0, 2), m = Text.substr(3, 2), y = Text.substr(6, 2);
  if (!IsDecimal(d) || !IsDecimal(m) || !IsDecimal(y)) return false;
  return mav::TryEncodeDate(2000 + std::stoi(y), std::stoi(m), std::stoi(d), Date);
}

// Splits the part of a data table's name behind its prefix, choosing the format by length. Eight
// characters are a bare date, thirteen are a count, a unit letter and a date, and any other length
// is read as hours, minutes and seconds with the date at position 11. The outputs are filled only
// when the date is valid, so Date == 0 tells the caller to skip the table. A count field that is
// not a number raises.
void GetPeriodAndDateOverNameTable(const std::string& Suffix, int& Count, TmavArcEnumTypePeriod& TypePeriod,
                                   mav::TDateTime& Date) {
  Count = 0;
  TypePeriod = tpSecond;
  Date = 0;
  int count = 0;
  TmavArcEnumTypePeriod type = tpSecond;
  std::string dateText;
  if (Suffix.size() == 8) {
    dateText = Suffix;
  } else if (Suffix.size() == 13) {
    // "01_M_15_03_07" gives the count 1, the letter M at position 3 and the date from position 5,
    // so one month and 15 March 2007.
    count = DecimalField(Suffix, 0, 2);
    switch (Suffix[3]) {
      case 'D': type = tpDay; break;
      case 'M': type = tpMonth; break;
      case 'Q': type = tpQuartal; break;
      case 'Y': type = tpYear; break;
      default: type = tpSecond; break;
    }
    dateText = Suffix.substr(5, 8);
  } else {
    const int length = DecimalField(Suffix, 0, 2) * 3600 + DecimalField(Suffix, 3, 2) * 60 + DecimalField(Suffix, 6, 2);
    // The largest unit that fits is sought, below 60 minutes or below 24 hours. "00_30_00" is 1800
    // seconds and becomes 30 minutes, "01_00_00" is 3600 and becomes 1 hour, while "01_30_00" is
    // 5400, fits neither and stays 5400 seconds. The result must equal the unit and count of an
    // archive, or ConvertDataTable finds none.
    if (length % 60 == 0 && length / 60 < 60) {
      count = length / 60;
      type = tpMinute;
    } else if (length % 3600 == 0 && length / 3600 < 24) {
      count = length / 3600;
      type = tpHour;
    } else {
      count = length;
      type = tpSecond;
    }
    dateText = Mid(Suffix, 11, 8);
  }
  mav::TDateTime date = 0;
  if (!ParseOldTableDate(dateText, date)) return;
  Count = count;
  TypePeriod = type;
  Date = date;
}

// Cuts a time down to the start of its period by zeroing the smaller parts: 15 March 2007 10:20
// becomes 1 March 2007 00:00 for tpMonth and 15 March 2007 10:00 for tpHour. A unit without a case
// returns the time unchanged.
mav::TDateTime GetBeginPeriodDateTime(mav::TDateTime Time, TmavArcEnumTypePeriod TypePeriod) {
  int y, mo, d, h, mi, s, ms;
  mav::DecodeDateTime(Time, y, mo, d, h, mi, s, ms);
  switch (TypePeriod) {
    case tpSecond: return mav::EncodeDateTime(y, mo, d, h, mi, s, 0);
    case tpMinute: return mav::EncodeDateTime(y, mo, d, h, mi, 0, 0);
    case tpHour: return mav::EncodeDateTime(y, mo, d, h, 0, 0, 0);
    case tpDay: return mav::EncodeDate(y, mo, d);
    case tpMonth: return mav::EncodeDate(y, mo, 1);
    case tpYear: return mav::EncodeDate(y, 1, 1);
    default: return Time;
  }
}

// The dialog owns both the old database and the new storage and keeps them alive longer than this
// object.
TmavArcConvertRun::TmavArcConvertRun(mav::db::Database& Old, TmavArcIBStorage* Storage)
    : Old(Old), Storage(Storage), OldTransaction(Old), ListOldPar(std::make_unique<TmavArcListParTemplate>(true)) {}

TmavArcConvertRun::~TmavArcConvertRun() = default;

// Runs one SELECT on the old database and hands each row to the callback while the cursor is open.
// The callback must not call ReadOld itself, because the inner call would commit the shared
// transaction under the outer cursor. When something raises, the commit is skipped and a following
// call goes on with the transaction that is still active.
void TmavArcConvertRun::ReadOld(const std::string& Sql, const std::function<void(mav::db::Query&)>& Row) {
  if (!OldTransaction.Active()) OldTransaction.StartWithParams("read\nnowait\nrec_version\nread_committed");
  {
    mav::db::Query query(OldTransaction);
    query.Prepare(Sql, false);
    query.Execute();
    while (query.Fetch()) Row(query);
    // The inner block destroys the query before the transaction it belongs to is committed.
    query.Close();
  }
  OldTransaction.Commit();
}

// Without a callback the run cannot be stopped and goes through to its end.
bool TmavArcConvertRun::Check(double Position) { return CheckStopConvert && CheckStopConvert(Position); }

int TmavArcConvertRun::ReadVersion() {
  int version = 0;
  bool found = false;
  // The first row decides; further rows are read but ignored.
  ReadOld("SELECT * FROM VERSION", [&](mav::db::Query& q) {
    if (found) return;
    version = q.FieldByName("NUMBER_VERSION").AsInt();
    found = true;
  });
  if (!found) throw mav::Exception("The table VERSION is empty");
  return version;
}

// Returns false as soon as a checkpoint confirms a stop. The checkpoints lie between the steps,
// after their commits, so a stop leaves no storage transaction of a step open and does not undo
// what was written.
bool TmavArcConvertRun::Run() {
  ConvertConfig();
  if (Check(1)) return false;
  ConvertEventStates();
  if (Check(3)) return false;
  ConvertPars();
  if (Check(2)) return false;
  ConvertArchives();
  if (Check(4)) return false;
  ConvertViewGroups();
  if (Check(5)) return false;
  ConvertReadConfigStd();
  if (Check(6)) return false;
  ConvertReadLastStd();
  if (Check(7)) return false;
  ConvertReadConfigExt();
  if (Check(8)) return false;
  ConvertReadLastExt();
  if (Check(10)) return false;
  return ConvertData();
}

void TmavArcConvertRun::ConvertConfig() {
  bool found = false;
  std::string name;
  mav::TDateTime timeClear = 0;
  bool clear = false;
  // SELECT * lets the query succeed whether or not NUMBER_MISSING_DAY exists; naming an absent
  // column would make the statement fail. The first row is used.
  ReadOld("SELECT * FROM CONFIG_MANAGER", [&](mav::db::Query& q) {
    if (found) return;
    found = true;
    // The value, or 5 when there is none, becomes the default for archives without a number of
    // their own in ConvertArchives.
    const int missing = q.FieldIndex("NUMBER_MISSING_DAY");
    // A NULL in the optional column counts as no column.
    NumberMissingDay = missing >= 0 && !q.Fields(missing).IsNull() ? q.Fields(missing).AsInt() : 5;
    name = OldText(q.FieldByName("NAME_STORAGE"));
    timeClear = q.FieldByName("TIME_CLEAR").AsDateTime();
    clear = q.FieldByName("B_CLEAR").AsInt() != 0;
  });
  if (!found) throw mav::Exception("The table CONFIG_MANAGER is empty");
  TmavArcConfigStorage* config = Storage->getConfigStorage();
  config->setNameStorage(name);
  config->setTimeClear(timeClear);
  config->setClearStorage(clear);
}

void TmavArcConvertRun::ConvertEventStates() {
  // If a row raises, the Commit at the end is not reached and the transaction stays open; the
  // dialog rolls it back in FailRun. The other steps that write in a transaction work the same
  // way.
  Storage->StartTransaction(trpWriteNoWait, true);
  int previous = -1;
  TmavArcEventState* group = nullptr;
  ReadOld(
      "SELECT STATE_EVENT_GROUP.ID_CODE_GROUP, STATE_EVENT_GROUP.NAME_GROUP_STATE, STATE_EVENT_BOOK.STATE, "
      "STATE_EVENT_BOOK.NAME_CODE FROM STATE_EVENT_BOOK LEFT OUTER JOIN STATE_EVENT_GROUP ON "
      "(STATE_EVENT_BOOK.ID_CODE_GROUP = STATE_EVENT_GROUP.ID_CODE_GROUP) ORDER BY STATE_EVENT_GROUP.ID_CODE_GROUP",
      [&](mav::db::Query& q) {
        const int code = q.FieldByName("ID_CODE_GROUP").AsInt();
        // Rows are ordered by group, so a changed code starts a new group. The test for a null
        // group covers the first row whatever its code is.
        if (code != previous || !group) {
          previous = code;
          TmavArcListEventStates* book = Storage->getListEventStates();
          // Codes above 1000 are handed over as they are, the others as 0: 1001 stays 1001, while
          // 1000 becomes 0. The group is then found by the id that comes back, not by the old
          // code.
          const int id = book->AddToStorageGroupState(OldText(q.FieldByName("NAME_GROUP_STATE")),
                                                      code > 1000 ? code : 0, true);
          group = book->GetEventStateOverId(id);
          if (!group) throw mav::Exception("The decoding group " + std::to_string(code) + " was not written");
        }
        group->getListEventRefStates()->AddToStorageRefState(OldText(q.FieldByName("NAME_CODE")),
                                                             q.FieldByName("STATE").AsInt(), true);
      });
  Storage->Commit(true);
}

// Loads all old parameters into ListOldPar, makes their names distinct and then writes them. The
// list stays filled afterwards, because NewParOverOldId and ConvertDataTable translate old numbers
// through it.
void TmavArcConvertRun::ConvertPars() {
  TmavArcListTasks* tasks = Storage->getListTasks();
  ReadOld("SELECT * FROM PAR_BOOK", [&](mav::db::Query& q) {
    // A task name unknown to the new storage falls back to the task with id 1.
    TmavArcTask* task = tasks->GetTaskOverName(OldText(q.FieldByName("COD_TASK")));
    ListOldPar->Add(new TmavArcPar(Storage, q.FieldByName("ID_PAR").AsInt(), OldText(q.FieldByName("NAME_PAR")),
                                   OldText(q.FieldByName("COD_VARIABLE")), task ? task->Id : 1,
                                   q.FieldByName("ID_CODE_GROUP").AsInt(), q.FieldByName("MAX_VALUE").AsDouble(),
                                   q.FieldByName("MIN_VALUE").AsDouble(), q.FieldByName("DEL_PAR").AsInt() != 0, ""));
  });
  // Equal names in a task: only the highest old number keeps its name, the others get their code.
  std::vector<TmavArcPar*> byName;
  for (int i = 0; i < ListOldPar->getCount(); ++i) byName.push_back(ListOldPar->Get(i));
  std::stable_sort(byName.begin(), byName.end(), [](TmavArcPar* a, TmavArcPar* b) {
    const int c = TmavArcListParBase::CompareItemsNamesAndIdTask(a, b);
    return c != 0 ? c < 0 : a->Id < b->Id;
  });
  // Within equal names the old numbers ascend, so each entry but the last is renamed. Numbers 3, 7
  // and 9 named "T" with codes A, B and C become "T [A]", "T [B]" and "T". The next entry still
  // has its old name when it is compared, so the chain is not broken by a renaming.
  for (size_t i = 0; i + 1 < byName.size(); ++i) {
    if (TmavArcListParBase::CompareItemsNamesAndIdTask(byName[i], byName[i + 1]) == 0)
      byName[i]->Name += " [" + byName[i]->Code + "]";
  }

  Storage->StartTransaction(trpWriteNoWait, true);
  TmavArcListEventStates* states = Storage->getListEventStates();
  TmavArcListPar* book = Storage->getListPar();
  for (int i = ListOldPar->getCount() - 1; i >= 0; --i) {
    TmavArcPar* par = ListOldPar->Get(i);
    // A code with exactly three colons gets a "D" after the first one: "a:b:c:d" becomes
    // "a:Db:c:d". The change is made in the entry of ListOldPar itself, so later lookups by code
    // find the parameter under its new code.
    if (std::count(par->Code.begin(), par->Code.end(), ':') == 3) par->Code.insert(par->Code.find(':') + 1, "D");
    // A reference to a group that the new storage does not have is cleared to 0, which is why the
    // event groups are written first.
    if (!states->GetEventStateOverId(par->IdEventStates)) par->IdEventStates = 0;
    book->AddToStorage(par->Name, par->Code, par->IdTaskBook, par->IdEventStates, par->MaxValue, par->MinValue,
                       par->DeleteRecord, par->Unit, true);
  }
  Storage->Commit(true);
}

void TmavArcConvertRun::ConvertArchives() {
  Storage->StartTransaction(trpWriteNoWait, true);
  ReadOld("SELECT * FROM STORAGE_BOOK", [&](mav::db::Query& q) {
    const auto kind = TypeArcOfNumberChecked(q.FieldByName("TYPE_ARC").AsInt());
    // The old unit number is one lower than the new enumeration, hence the + 1. The read
    // configurations and marks shift it the same way.
    const auto unit = static_cast<TmavArcEnumTypePeriod>(q.FieldByName("TYPE_PERIOD").AsInt() + 1);
    const int own = q.FieldIndex("NUMBER_MISSING_DAY");
    int missing = NumberMissingDay;
    // The archive's own value wins. Without one the default from ConvertConfig is used, times five
    // for units after tpDay, so 5 becomes 25 for a monthly archive.
    if (own >= 0 && !q.Fields(own).IsNull())
      missing = q.Fields(own).AsInt();
    else if (unit > tpDay)
      missing *= 5;
    const std::string name = OldText(q.FieldByName("NAME_STORAGE"));
    const int periodStorage = q.FieldByName("PERIOD_STORAGE").AsInt();
    const bool deleted = q.FieldByName("DEL_ARHIV").AsInt() != 0;
    // Types ordered before taEvent go to the periodic list, the rest to the non-periodic one.
    if (kind < taEvent) {
      Storage->getListPeriodicArc()->AddToStorage(name, kind, unit, q.FieldByName("PERIOD").AsInt(), 0, periodStorage,
                                                  deleted, missing, "", 300, false, false, tprDay, true);
    } else {
      Storage->getListNoPeriodicArc()->AddToStorage(name, kind, periodStorage, deleted, missing, "", false, false,
                                                    tprDay, true);
    }
  });
  Storage->Commit(true);
}

// Goes from the old number to the old entry and from its code and task to the new parameter. Null
// means that the old number is unknown or that the new storage has no such parameter, and callers
// have to test for it.
TmavArcPar* TmavArcConvertRun::NewParOverOldId(int OldId) {
  TmavArcPar* old = ListOldPar->GetParOverId(OldId);
  return old ? Storage->getListPar()->GetParOverCodeAndIdTask(old->Code, old->IdTaskBook) : nullptr;
}

void TmavArcConvertRun::ConvertViewGroups() {
  Storage->StartTransaction(trpWriteNoWait, true);
  int previous = 0;
  TmavArcViewGroup* group = nullptr;
  ReadOld(
      "SELECT REFERENCE_GROUP_PAR.ID_GROUP, REFERENCE_GROUP_PAR.NAME_GROUP, REFERENCE_GROUP_PAR.ID_PAR_MAIN, "
      "CONFIGURATION_VIEW_GROUP.ID_GROUP, CONFIGURATION_VIEW_GROUP.ID_PAR, CONFIGURATION_VIEW_GROUP.COLOR_PAR, "
      "CONFIGURATION_VIEW_GROUP.INDEX_OF_GROUP FROM REFERENCE_GROUP_PAR LEFT OUTER JOIN CONFIGURATION_VIEW_GROUP ON "
      "(REFERENCE_GROUP_PAR.ID_GROUP = CONFIGURATION_VIEW_GROUP.ID_GROUP) ORDER BY REFERENCE_GROUP_PAR.ID_GROUP",
      [&](mav::db::Query& q) {
        // Read by position, because ID_GROUP occurs twice in the select list and the joined one is
        // NULL for a group without members.
        const int id = q.Fields(0).AsInt();
        if (id != previous || !group) {
          previous = id;
          TmavArcPar* main = NewParOverOldId(q.FieldByName("ID_PAR_MAIN").AsInt());
          group = nullptr;
          // A main parameter that cannot be translated is stored as 0. The pointer is cleared
          // beforehand, so the check below notices a group that was not handed back.
          Storage->getListViewGroup()->AddToStorageGroup(0, OldText(q.FieldByName("NAME_GROUP")), main ? main->Id : 0,
                                                         0, true, &group);
          if (!group) throw mav::Exception("The view group " + std::to_string(id) + " was not written");
        }
        // The outer join yields one row for a group without members. The group itself is already
        // written at this point, and there is no parameter to add.
        if (q.FieldByName("ID_PAR").IsNull()) return;
        if (TmavArcPar* par = NewParOverOldId(q.FieldByName("ID_PAR").AsInt()))
          group->AddToStorageRefPar(0, par, q.FieldByName("COLOR_PAR").AsInt(), q.FieldByName("INDEX_OF_GROUP").AsInt(),
                                    true);
      });
  Storage->Commit(true);
}

void TmavArcConvertRun::ConvertReadConfigStd() {
  // These entries must exist before ConvertReadLastStd, which attaches its marks to their new ids.
  Storage->StartTransaction(trpWriteNoWait, true);
  ReadOld("SELECT LA, TYPE_ARC, INSTN, NARC, PERIOD_READ FROM CONFIG_READ", [&](mav::db::Query& q) {
    Storage->getListReadConfigStd()->AddToStorage(q.FieldByName("LA").AsInt(), q.FieldByName("TYPE_ARC").AsInt(),
                                                  q.FieldByName("INSTN").AsInt(), q.FieldByName("NARC").AsInt(),
                                                  OldText(q.FieldByName("PERIOD_READ")), 0, true);
  });
  Storage->Commit(true);
}

void TmavArcConvertRun::ConvertReadLastStd() {
  Storage->StartTransaction(trpWriteNoWait, true);
  ReadOld("SELECT LA, TYPE_ARC, INSTN, NARC, TIME_CREATE, NEXT_KEY, LAST_RECORD_TIME FROM LAST_RECORDS",
          [&](mav::db::Query& q) {
            const int la = q.FieldByName("LA").AsInt(), kind = q.FieldByName("TYPE_ARC").AsInt(),
                      instN = q.FieldByName("INSTN").AsInt(), nArc = q.FieldByName("NARC").AsInt();
            TmavArcListReadConfigStd* configs = Storage->getListReadConfigStd();
            // The old mark has no configuration id, so its owner is found by four matching fields.
            // The search runs from the end of the list and stops at the first match; a mark
            // without a configuration is left out.
            for (int i = configs->getCount() - 1; i >= 0; --i) {
              const TmavArcReadConfigStd* c = configs->Get(i);
              if (c->La != la || c->TypeArc != kind || c->InstN != instN || c->NArc != nArc) continue;
              // Read as 64 bits first, because a uint32_t may hold values above 2147483647 that do
              // not fit a signed 32-bit integer.
              Storage->getListReadLastStd()->AddToStorage(
                  c->Id, static_cast<uint32_t>(q.FieldByName("TIME_CREATE").AsInt64()),
                  static_cast<uint32_t>(q.FieldByName("NEXT_KEY").AsInt64()),
                  static_cast<uint32_t>(q.FieldByName("LAST_RECORD_TIME").AsInt64()), tpNone, 0, nullptr);
              break;
            }
          });
  Storage->Commit(true);
}

void TmavArcConvertRun::ConvertReadConfigExt() {
  Storage->StartTransaction(trpWriteNoWait, true);
  int previous = 0;
  TmavArcReadConfigExt* config = nullptr;
  ReadOld(
      "SELECT CONFIG_READ_EXT.ID_CONFIG_READ_EXT, CONFIG_READ_EXT.LA, CONFIG_READ_EXT.TYPE_ARC, CONFIG_READ_EXT.INSTN, "
      "CONFIG_READ_EXT.NDEVICE, CONFIG_READ_EXT.NARC, CONFIG_READ_EXT.TYPE_PERIOD, CONFIG_READ_EXT.COUNT_PERIOD, "
      "CONFIG_READ_EXT.PERIOD_READ, CONFIG_READ_EXT.SERVER_CLASS, CONFIG_PAR_EXT.N_PAR FROM CONFIG_PAR_EXT LEFT OUTER "
      "JOIN CONFIG_READ_EXT ON (CONFIG_PAR_EXT.ID_CONFIG_READ_EXT = CONFIG_READ_EXT.ID_CONFIG_READ_EXT) ORDER BY "
      "CONFIG_READ_EXT.ID_CONFIG_READ_EXT",
      [&](mav::db::Query& q) {
        const int id = q.FieldByName("ID_CONFIG_READ_EXT").AsInt();
        // One configuration spans several rows, one for each parameter. It is written at its first
        // row, and the following rows only add their N_PAR. The query starts from CONFIG_PAR_EXT,
        // so a configuration without parameters gives no row and is not written.
        if (id != previous || !config) {
          previous = id;
          TmavArcListReadConfigExt* book = Storage->getListReadConfigExt();
          // The unit counted from 1, as archives and marks use it.
          const int newId = book->AddToStorage(
              q.FieldByName("LA").AsInt(), q.FieldByName("TYPE_ARC").AsInt(), q.FieldByName("INSTN").AsInt(),
              q.FieldByName("NDEVICE").AsInt(), q.FieldByName("NARC").AsInt(), q.FieldByName("TYPE_PERIOD").AsInt() + 1,
              q.FieldByName("COUNT_PERIOD").AsInt(), OldText(q.FieldByName("PERIOD_READ")),
              q.FieldByName("SERVER_CLASS").AsInt(), true);
          config = book->GetReadConfigExtOverId(newId);
          if (!config) throw mav::Exception("The read configuration " + std::to_string(id) + " was not written");
        }
        config->getListReadConfigExtPar()->AddToStorage(q.FieldByName("N_PAR").AsInt());
      });
  Storage->Commit(true);
}

void TmavArcConvertRun::ConvertReadLastExt() {
  Storage->StartTransaction(trpWriteNoWait, true);
  ReadOld("SELECT LA, TYPE_ARC, INSTN, NDEVICE, LAST_RECORD_TIME, NARC, TYPE_PERIOD, COUNT_PERIOD FROM LAST_RECORDS_EXT",
          [&](mav::db::Query& q) {
            const int la = q.FieldByName("LA").AsInt(), kind = q.FieldByName("TYPE_ARC").AsInt(),
                      instN = q.FieldByName("INSTN").AsInt(), nDevice = q.FieldByName("NDEVICE").AsInt(),
                      nArc = q.FieldByName("NARC").AsInt(), unit = q.FieldByName("TYPE_PERIOD").AsInt() + 1,
                      count = q.FieldByName("COUNT_PERIOD").AsInt();
            TmavArcListReadConfigExt* configs = Storage->getListReadConfigExt();
            for (int i = configs->getCount() - 1; i >= 0; --i) {
              const TmavArcReadConfigExt* c = configs->Get(i);
              // The unit in the row was raised by one above, as ConvertReadConfigExt did when
              // storing it; without that no configuration would match.
              if (c->La != la || c->TypeArc != kind || c->InstN != instN || c->NDevice != nDevice || c->NArc != nArc ||
                  c->Period != count || c->TypePeriod != unit)
                continue;
              Storage->getListReadLastExt()->AddToStorage(c->Id, q.FieldByName("LAST_RECORD_TIME").AsDateTime(),
                                                          nullptr);
              break;
            }
          });
  Storage->Commit(true);
}

// Collects the names of user tables, leaving out views and system tables. The list is complete
// before the first table is read, because ReadOld cannot be nested. The names need no conversion
// to UTF-8, since IsPlainName lets only ASCII characters through.
std::vector<std::string> TmavArcConvertRun::ReadTableNames() {
  std::vector<std::string> names;
  ReadOld(
      "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS NULL AND "
      "(RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG IS NULL) ORDER BY RDB$RELATION_NAME",
      [&](mav::db::Query& q) {
        std::string name = Trim(q.Fields(0).AsString());
        if (IsPlainName(name)) names.push_back(std::move(name));
      });
  return names;
}

bool TmavArcConvertRun::ConvertData() {
  const std::vector<std::string> names = ReadTableNames();
  const size_t n = names.size();
  for (size_t i = 0; i < n; ++i) {
    if (!ConvertDataTable(names[i])) continue;
    // Spreads the tables over the positions from 11 up to just under 101, which the progress bar
    // cuts to at most 100. With four tables they are 11, 33.5, 56 and 78.5. Skipped tables count
    // in n but make no checkpoint, and a stop takes effect only after the current table is done.
    if (Check(11 + static_cast<double>(i) * 90.0 / static_cast<double>(n))) return false;
  }
  return true;
}

// Copies one data table into the archive that matches its name. False means the table was skipped,
// for a foreign prefix, an unusable name or no matching archive; true means it was processed, even
// if some records were refused.
bool TmavArcConvertRun::ConvertDataTable(const std::string& Name) {
  enum { kAnalog, kCounter, kEvent } kind;
  std::string suffix;
  if (Name.rfind("ANALOG_", 0) == 0) {
    kind = kAnalog;
    suffix = Name.substr(7);
  } else if (Name.rfind("COUNT_", 0) == 0) {
    kind = kCounter;
    suffix = Name.substr(6);
  } else if (Name.rfind("EVENT_", 0) == 0) {
    kind = kEvent;
    suffix = Name.substr(6);
  } else {
    return false;
  }
  int count = 0;
  TmavArcEnumTypePeriod unit = tpSecond;
  mav::TDateTime date = 0;
  GetPeriodAndDateOverNameTable(suffix, count, unit, date);
  // The date of the name serves only as proof of a valid name, the rows carry their own times. A
  // count of 0 is accepted for events alone, because their archive is found without a period.
  if (date == 0 || (kind != kEvent && count == 0)) return false;

  TmavArcPeriodicArc* periodic = nullptr;
  TmavArcNoPeriodicArc* events = nullptr;
  if (kind == kEvent) {
    events = Storage->getListNoPeriodicArc()->GetArcOverType(taEvent);
    if (!events) return false;
  } else {
    periodic = Storage->getListPeriodicArc()->GetArcOverTypeAndPeriod(
        kind == kAnalog ? taPeriodicAnalog : taPeriodicCounter, unit, count);
    if (!periodic) return false;
  }
  TmavArcBase* arc = events ? static_cast<TmavArcBase*>(events) : periodic;
  // The event archive gets a transaction of its own beside the one of the storage; both are
  // committed once all rows are through.
  if (events) events->StartTransaction(trpWriteNoWait);
  arc->StartWriteData();
  Storage->StartTransaction(trpWriteNoWait, true);

  const TmavArcEnumTypePeriod arcUnit = periodic ? periodic->getTypePeriod() : tpNone;
  int refused = 0;
  int lastOld = 0;
  TmavArcPar* par = nullptr;
  std::string sql;
  switch (kind) {
    case kAnalog: sql = "SELECT ID_PAR, VALUE_, DATETIME, FILLING FROM " + Name + " ORDER BY ID_PAR"; break;
    case kCounter: sql = "SELECT ID_PAR, VALUE_, DATETIME FROM " + Name + " ORDER BY ID_PAR"; break;
    case kEvent: sql = "SELECT ID_PAR, STATE, QUALITY, DATETIME, MSEC FROM " + Name + " ORDER BY ID_PAR"; break;
  }
  // The order by ID_PAR in the statements lets the translated parameter be reused from row to row.
  // Rows whose parameter cannot be translated are passed over and do not count as refused.
  ReadOld(sql, [&](mav::db::Query& q) {
    const int oldId = q.Fields(0).AsInt();
    if (oldId != lastOld || !par) {
      // Rows come by parameter: one translation per run of rows.
      TmavArcPar* old = ListOldPar->GetParOverId(oldId);
      if (!old) return;
      par = Storage->getListPar()->GetParOverCodeAndIdTask(old->Code, old->IdTaskBook);
      lastOld = oldId;
    }
    if (!par) return;
    int32_t result = 0;
    switch (kind) {
      case kAnalog: {
        // The time is first cut to the start of the archive's period and then shifted, so all rows
        // of a period are shifted from the same starting point.
        const mav::TDateTime t = ShiftDateTimeToDateTime(GetBeginPeriodDateTime(q.Fields(2).AsDateTime(), arcUnit),
                                                         arcUnit, true);
        result = periodic->AddRecordAnalog(par, t, q.Fields(1).AsDouble(), static_cast<DFilling>(q.Fields(3).AsInt()),
                                           false, true);
        break;
      }
      case kCounter: {
        const mav::TDateTime t = ShiftDateTimeToDateTime(GetBeginPeriodDateTime(q.Fields(2).AsDateTime(), arcUnit),
                                                         arcUnit, true);
        // Goes through 64 bits so that counters up to 4294967295 keep their value.
        result = periodic->AddRecordCounter(par, t, static_cast<uint32_t>(q.Fields(1).AsInt64()), 100, false, true);
        break;
      }
      case kEvent: {
        // A TDateTime counts in days, so milliseconds are divided by 86400000: 500 ms add about
        // 0.0000058 of a day. Events keep this exact time and are not cut to a period.
        const mav::TDateTime raw = q.Fields(3).AsDateTime() + q.Fields(4).AsInt() / (24.0 * 3600.0 * 1000.0);
        const mav::TDateTime t = ShiftDateTimeToDateTime(raw, tpNone, true);
        const auto state = static_cast<uint16_t>(q.Fields(1).AsInt());
        result = events->AddRecordEvent(par, t, state, state, TmavOPCQuality(static_cast<uint16_t>(q.Fields(2).AsInt())),
                                        t, 0, false, false);
        break;
      }
    }
    // A nonzero result means that the record was not taken. It is only counted, and the run
    // continues with the next row.
    if (result != 0) ++refused;
  });
  if (events) events->Commit();
  arc->StopWriteData();
  Storage->Commit(true);
  if (refused > 0) {
    Refused[Name] = refused;
    Storage->AddLogMessage(kLogSource, Name + ": " + std::to_string(refused) + " records not written", true);
  }
  return true;
}

}  // namespace mavArc
