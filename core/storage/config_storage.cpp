/*
 * Keeps the numbered settings of a storage as a list in memory and gives them typed access. Reload
 * fills the list from the table, and the typed getters go through GetConfigItem, which answers
 * from that list except for the version, and then turn the text into a number, flag or time with a
 * default when it is missing or unreadable. Setters format the value and go through SetConfigItem,
 * which writes to the database first and touches the list only after the commit. Lookups depend on
 * the list being sorted by item number, or fall back to a scan while it is not.
 */
#include "storage/config_storage.h"

#include <cctype>
#include <cstdio>

#include "platform/clock.h"
#include "platform/exceptions.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

// The casts matter: isspace is undefined for negative values, which non-ASCII characters can be
// when char is signed.
std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// Reads "h:nn[:ss]" from text at pos; true when it is a time.
bool ParseTime(const std::string& text, mav::TDateTime& time) {
  int h = 0, n = 0, s = 0;
  char tail = 0;
  // The fourth conversion catches text after the seconds: "1:02:03x" yields 4 parts and is
  // refused. Two parts, as in "7:15", mean that the seconds are 0.
  const int parts = std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &n, &s, &tail);
  if (parts == 2 || parts == 3) return mav::TryEncodeTime(h, n, parts == 3 ? s : 0, 0, time);
  return false;
}

}  // namespace

TmavArcConfigStorage::TmavArcConfigStorage(TmavArcIBStorage* storage)
    : TmavListTemplate2(true, {}, false), TmavArcListReloadBase("mavMODIFIED_ConfigStorage"), Storage(storage) {
  if (!Storage) throw mav::Exception("Storage не должно быть NULL");
  // The list searches and sorts with this comparison, so it must be in place before the first
  // Find; it looks at the item number alone.
  setCompareItems([this](TmavArcConfigItem* a, TmavArcConfigItem* b) { return CompareItemsIds(a, b); });
}

TmavArcConfigStorage::~TmavArcConfigStorage() = default;

int TmavArcConfigStorage::CompareItemsIds(TmavArcConfigItem* a, TmavArcConfigItem* b) const {
  return a->Id < b->Id ? -1 : (a->Id > b->Id ? 1 : 0);
}

void TmavArcConfigStorage::Reload() {
  // Sorting is off while rows are added, and each way out of the method switches it on again,
  // because GetConfigItemOverId searches a sorted list differently. A closed storage ends up with
  // an empty, sorted list.
  SetSorted(false);
  Clear();
  try {
    if (Storage->getConnected()) {
      Storage->StartTransaction(trpRead);
      mav::db::Query* query = Storage->getQuery();
      query->Prepare("SELECT * FROM \"mavConfigStorage\" ORDER BY \"Id\"");
      query->Execute();
      while (query->Fetch())
        Add(new TmavArcConfigItem(query->FieldByName("Id").AsInt(), query->FieldByName("Data").AsString()));
      query->Close();
      Storage->Commit();
      // Reached only after a complete read; a failure leaves Modified as it was.
      Modified = false;
    }
  } catch (const std::exception& e) {
    SetSorted(true);
    // Cleared after a failure too, so the flag does not ask for the same load again; the error
    // goes to the storage instead of the caller.
    NeedsLoad = false;
    Storage->SetError(e.what());
    return;
  }
  SetSorted(true);
  NeedsLoad = false;
}

TmavArcConfigItem* TmavArcConfigStorage::GetConfigItemOverId(int id) {
  // Find compares numbers only, so a key with empty text is enough.
  TmavArcConfigItem key(id, {});
  int index = 0;
  // Find relies on the order, which does not hold while sorting is off, so the items are walked
  // one by one then.
  if (!getSorted()) {
    for (int i = 0; i < getCount(); ++i)
      if (Get(i)->Id == id) return Get(i);
    return nullptr;
  }
  return Find(&key, index) ? Get(index) : nullptr;
}

std::string TmavArcConfigStorage::GetConfigItem(int id) {
  // The version bypasses the list: it is queried in a read transaction of its own, and is empty
  // when the storage is closed or has no such row.
  if (id == ciVersion) {
    if (!Storage->getConnected()) return "";
    Storage->StartTransaction(trpRead);
    mav::db::Query* query = Storage->getQuery();
    query->Prepare("SELECT * FROM \"mavConfigStorage_S\"(:\"Id\")");
    query->ParamByName("Id").SetInt(id);
    query->Execute();
    std::string result = query->Fetch() ? query->FieldByName("Data").AsString() : "";
    query->Close();
    Storage->Commit();
    return result;
  }
  TmavArcConfigItem* item = GetConfigItemOverId(id);
  return item ? item->Data : "";
}

bool TmavArcConfigStorage::SetConfigItem(int id, const std::string& value) {
  if (!Storage->getConnected()) return false;
  try {
    Storage->StartTransaction(trpWriteNoWait);
    mav::db::Query* query = Storage->getQuery();
    query->Prepare("EXECUTE PROCEDURE \"mavConfigStorage_IU\"(?, ?)", false);
    query->Params(0).SetInt(id);
    query->Params(1).SetString(value);
    query->Execute();
    query->Close();
    // A refused commit returns before the list or OnChange is touched, so listeners hear only of
    // values that passed this step.
    if (!Storage->Commit()) return false;
  } catch (const std::exception&) {
    Storage->SetError("Ошибка установки параметра конфигурации хранилища: " + GetConfigItemCaptionOverId(id) + " = " +
                      value);
    return false;
  }
  // The commit above leaves the transaction active when an outer one is still open. The list then
  // keeps its old text, since the new value is not final yet.
  if (Storage->GetIBTransaction()->Active()) {
    // Inside a caller's transaction, which may still roll back: read from the database next time.
    NeedsLoad = true;
  } else if (TmavArcConfigItem* item = GetConfigItemOverId(id)) {
    item->Data = value;
  } else {
    // An item the book did not hold yet is there at once, before the change event reloads it.
    Add(new TmavArcConfigItem(id, value));
  }
  // Called in all three cases above, so a listener may still find the old text in the list while a
  // caller's transaction is open.
  if (OnChange) OnChange();
  return true;
}

bool TmavArcConfigStorage::TextToBool(const std::string& raw, bool fallback) {
  const std::string text = Trim(raw);
  int number = 0;
  // Numbers are tried before words: "-1" and "5" are true, "0" is false. Text that is neither a
  // number nor true or false in any letter case, empty text included, gives the fallback.
  if (mav::TryStrToInt(text, number)) return number != 0;
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") return true;
  if (lower == "false") return false;
  return fallback;
}

mav::TDateTime TmavArcConfigStorage::TextToTime(const std::string& text, mav::TDateTime fallback) {
  mav::TDateTime time = 0;
  return ParseTime(Trim(text), time) ? time : fallback;
}

mav::TDateTime TmavArcConfigStorage::TextToDateTime(const std::string& raw, mav::TDateTime fallback) {
  const std::string text = Trim(raw);
  int d = 0, m = 0, y = 0, consumed = 0;
  // %n stores how many characters the date took and is not counted in the result, so 3 means that
  // day, month and year were all read.
  if (std::sscanf(text.c_str(), "%d.%d.%d%n", &d, &m, &y, &consumed) != 3) return fallback;
  // Cuts out the year as written, because the number of digits decides, not the value. In
  // "05.03.24 7:15" the date takes 8 characters and its last dot is at 5, so 2 characters from
  // position 6 give "24".
  const std::string yearText = text.substr(text.rfind('.', consumed) + 1, consumed - text.rfind('.', consumed) - 1);
  if (yearText.size() <= 2) {
    // Two-digit years fall within fifty years of the current one.
    int cy, cm, cd;
    mav::DecodeDate(mav::Now(), cy, cm, cd);
    // The current century is added first and then moved by one if needed. If the current year is
    // 2024, "80" becomes 2080, which is above 2074, so it turns into 1980; "24" stays 2024.
    y += cy / 100 * 100;
    if (y > cy + 50) y -= 100;
    if (y < cy - 50) y += 100;
  }
  mav::TDateTime date = 0;
  if (!mav::TryEncodeDate(y, m, d, date)) return fallback;
  const std::string rest = Trim(text.substr(consumed));
  // A date alone is valid and stands for its midnight. Text that follows the date must be a full
  // time, or the whole value falls back.
  if (rest.empty()) return date;
  mav::TDateTime time = 0;
  if (!ParseTime(rest, time)) return fallback;
  return date + time;
}

std::string TmavArcConfigStorage::TimeToText(mav::TDateTime value) { return mav::FormatDateTime("h:nn:ss", value); }

// Writes two digits of the year, so a stored date reads back unchanged only within the fifty-year
// window of TextToDateTime.
std::string TmavArcConfigStorage::DateTimeToText(mav::TDateTime value) {
  return mav::FormatDateTime("dd.mm.yy h:nn:ss", value);
}

int TmavArcConfigStorage::GetInt(int id, int fallback) {
  int value = 0;
  // A missing item arrives as empty text, which is no number, so it gives the fallback just as
  // unreadable text does.
  return mav::TryStrToInt(Trim(GetConfigItem(id)), value) ? value : fallback;
}

bool TmavArcConfigStorage::GetBool(int id, bool fallback) { return TextToBool(GetConfigItem(id), fallback); }

mav::TDateTime TmavArcConfigStorage::GetTime(int id, mav::TDateTime fallback) {
  return TextToTime(GetConfigItem(id), fallback);
}

std::string TmavArcConfigStorage::getVersion() { return GetConfigItem(ciVersion); }
bool TmavArcConfigStorage::setVersion(const std::string& v) { return SetConfigItem(ciVersion, v); }
// Gives 0 when the item is missing or is not a date.
mav::TDateTime TmavArcConfigStorage::getDateTimeCreate() { return TextToDateTime(GetConfigItem(ciDateTimeCreate), 0); }
bool TmavArcConfigStorage::setDateTimeCreate(mav::TDateTime v) { return SetConfigItem(ciDateTimeCreate, DateTimeToText(v)); }
std::string TmavArcConfigStorage::getNameStorage() { return GetConfigItem(ciNameStorage); }
bool TmavArcConfigStorage::setNameStorage(const std::string& v) { return SetConfigItem(ciNameStorage, v); }
// Without a stored value this is 1:00; the sweep time below defaults to 2:00 and the Rsrv build
// time to 3:00.
mav::TDateTime TmavArcConfigStorage::getTimeClear() { return GetTime(ciTimeClear, mav::EncodeTime(1, 0, 0, 0)); }
bool TmavArcConfigStorage::setTimeClear(mav::TDateTime v) { return SetConfigItem(ciTimeClear, TimeToText(v)); }
bool TmavArcConfigStorage::getClearStorage() { return GetBool(ciClearStorage, true); }
// Flags are stored as the numbers -1 and 0, which TextToBool reads back as non-zero and zero.
bool TmavArcConfigStorage::setClearStorage(bool v) { return SetConfigItem(ciClearStorage, v ? "-1" : "0"); }
int TmavArcConfigStorage::getCountRecordBufferOverflow() { return GetInt(ciCountRecordBufferOverflow, 600000); }
bool TmavArcConfigStorage::setCountRecordBufferOverflow(int v) {
  return SetConfigItem(ciCountRecordBufferOverflow, std::to_string(v));
}
int TmavArcConfigStorage::getIntervalRunProcessMessages() { return GetInt(ciIntervalRunProcessMessages, 500); }
bool TmavArcConfigStorage::setIntervalRunProcessMessages(int v) {
  return SetConfigItem(ciIntervalRunProcessMessages, std::to_string(v));
}
mav::TDateTime TmavArcConfigStorage::getTimeSweep() { return GetTime(ciTimeSweep, mav::EncodeTime(2, 0, 0, 0)); }
bool TmavArcConfigStorage::setTimeSweep(mav::TDateTime v) { return SetConfigItem(ciTimeSweep, TimeToText(v)); }
bool TmavArcConfigStorage::getSweepStorage() { return GetBool(ciSweepStorage, false); }
bool TmavArcConfigStorage::setSweepStorage(bool v) { return SetConfigItem(ciSweepStorage, v ? "-1" : "0"); }
bool TmavArcConfigStorage::getRsrvIsBuild() { return GetBool(ciRsrvIsBuild, false); }
bool TmavArcConfigStorage::setRsrvIsBuild(bool v) { return SetConfigItem(ciRsrvIsBuild, v ? "-1" : "0"); }
mav::TDateTime TmavArcConfigStorage::getRsrvTimeBuild() { return GetTime(ciRsrvTimeBuild, mav::EncodeTime(3, 0, 0, 0)); }
bool TmavArcConfigStorage::setRsrvTimeBuild(mav::TDateTime v) { return SetConfigItem(ciRsrvTimeBuild, TimeToText(v)); }
std::string TmavArcConfigStorage::getRsrvPathStorage() { return GetConfigItem(ciRsrvPathStorage); }
bool TmavArcConfigStorage::setRsrvPathStorage(const std::string& v) { return SetConfigItem(ciRsrvPathStorage, v); }
std::string TmavArcConfigStorage::getRsrvComputerName() { return GetConfigItem(ciRsrvComputerName); }
bool TmavArcConfigStorage::setRsrvComputerName(const std::string& v) { return SetConfigItem(ciRsrvComputerName, v); }
bool TmavArcConfigStorage::getRsrvIsPackFiles() { return GetBool(ciRsrvIsPackFiles, false); }
bool TmavArcConfigStorage::setRsrvIsPackFiles(bool v) { return SetConfigItem(ciRsrvIsPackFiles, v ? "-1" : "0"); }
bool TmavArcConfigStorage::getSyncIsBuild() { return GetBool(ciSyncIsBuild, false); }
bool TmavArcConfigStorage::setSyncIsBuild(bool v) { return SetConfigItem(ciSyncIsBuild, v ? "-1" : "0"); }
std::string TmavArcConfigStorage::getSyncAliasName() { return GetConfigItem(ciSyncAliasName); }
bool TmavArcConfigStorage::setSyncAliasName(const std::string& v) { return SetConfigItem(ciSyncAliasName, v); }
int TmavArcConfigStorage::getSyncBufferDay() { return GetInt(ciSyncBufferDay, 30); }
bool TmavArcConfigStorage::setSyncBufferDay(int v) { return SetConfigItem(ciSyncBufferDay, std::to_string(v)); }

}  // namespace mavArc
