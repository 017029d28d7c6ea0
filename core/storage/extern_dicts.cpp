// The external dictionaries of the storage: loading, change checks and lookups.
#include <fstream>
#include <system_error>

#include "archive/data_rows.h"
#include "catalogue/dicts.h"
#include "catalogue/par_book.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

// Opens the file for a moment, since a file can exist and still not be readable.
bool CanOpen(const std::string& Path) {
  if (Path.empty()) return false;
  std::ifstream in(Path, std::ios::binary);
  return static_cast<bool>(in);
}

// Whether the file changed since its remembered time, which it updates.
bool FileChanged(const std::string& Path, std::filesystem::file_time_type& Remembered) {
  // The zero time stands for "was not there". A file that vanishes or cannot be opened is reported
  // as changed once, when its remembered time drops to zero, and then stays quiet until it can be
  // read again.
  const std::filesystem::file_time_type zero{};
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(Path, ec);
  if (!ec && CanOpen(Path)) {
    if (time == Remembered) return false;
    Remembered = time;
    return true;
  }
  if (Remembered == zero) return false;
  Remembered = zero;
  return true;
}

// A file of the dictionaries directory; none without a directory.
std::string DictPath(const std::string& Dir, int Index) {
  // The empty path given without a directory counts as an absent file in both CanOpen and
  // FileChanged.
  return Dir.empty() ? std::string() : mav::JoinPath(Dir, mavArcExternDictFiles[Index]);
}

}  // namespace

void TmavArcIBStorage::checkForXmlModifications(const std::string& Dir, bool Force) {
  TmavArcExternDicts& d = ExternDicts;
  bool changed = false;
  // All three files are looked at even after a change is found, so that every remembered time is
  // brought up to date; otherwise the next check would report the same change again.
  for (int i = 0; i < 3; ++i)
    if (FileChanged(DictPath(Dir, i), d.WriteTimes[i])) changed = true;
  bool started = false;
  // Besides a changed file, three states cause a load: a forced call with another directory, a
  // main dictionary that was found but not taken in, and an earlier load that failed. The last two
  // repeat at each check until a load succeeds.
  if (changed || (Force && Dir != d.Directory) || (d.MainDictPresent && d.LoadState == 0) || d.LoadFailed)
    LoadExternDictsFiles(Dir, started, 3);
  // When the load did not start the reader of the users dictionary itself, it gets its turn here,
  // without pushing aside a request that is still running.
  if (!started) runUserDicThread(false);
}

void TmavArcIBStorage::checkForXmlModifications() { checkForXmlModifications(ExternDicts.Directory, false); }

void TmavArcIBStorage::LoadExternDictsFiles(const std::string& Dir, bool& UsersThreadStarted, int What) {
  TmavArcExternDicts& d = ExternDicts;
  UsersThreadStarted = false;
  d.Directory = Dir;
  // With What 0 only the directory is remembered. Bit 1 clears the dictionaries and everything
  // built on them, bit 2 the clients; 3 clears both.
  if (What == 0) return;
  // These go together because the entries of Params point into Dicts, Objects and ObjectItems;
  // pointers from getASUTP_Event end here as well.
  if (What & 1) {
    d.Dicts.clear();
    d.ColorDicts.clear();
    d.Connections.clear();
    d.Params.clear();
    d.AParams.clear();
    d.ObjectItems.clear();
    d.Objects.clear();
    d.StartNum = 100000;
    d.ObjectSize = 50;
    d.Mode = 0;
  }
  if (What & 2) d.Clients.clear();
  d.LoadState = 0;
  d.MainDictPresent = false;

  // Declared outside the try block so that the error text can name the file being read when the
  // failure came.
  std::string current;
  try {
    current = DictPath(Dir, 0);
    if (CanOpen(current)) {
      d.MainDictPresent = true;
      Dicts::TXMLGDB_Dictionaries root = Dicts::LoadGDB_Dictionaries(current);
      const std::string serverPath = root.Get_ServerPath();
      if (serverPath != d.ServerPath) {
        d.ServerPath = serverPath;
        UsersThreadStarted = true;
        // Forced, because LoadState is still 0 at this point and an unforced call would start
        // nothing; a request for the former path is dropped.
        runUserDicThread(true);
      }
      parseExternDict(&root);
      // Set after parsing, so an exception leaves 0 and the lookups that need state 1 give no
      // answers from a half-read main file.
      d.LoadState = 1;
    } else {
      d.ServerPath.clear();
    }
    current = DictPath(Dir, 1);
    // The second file only adds to a main file that was read; its parsing works on the same tables
    // without clearing them.
    if (d.LoadState == 1 && CanOpen(current)) {
      Dicts::TXMLGDB_Dictionaries root = Dicts::LoadGDB_Dictionaries(current);
      parseExternDict(&root);
    }
    current = DictPath(Dir, 2);
    if (d.LoadState == 0 && CanOpen(current)) {
      Dicts::TXMLGDB_Dictionaries root = Dicts::LoadGDB_Dictionaries(current);
      // Set before parsing, unlike the main file's state, because parseExternDict fills ColorDicts
      // only while it sees state 2.
      d.LoadState = 2;
      parseExternDict(&root);
    }
    d.LoadFailed = false;
    // Forgetting the last error text means that the same failure is logged again if it returns
    // after a good load.
    d.LoadError.clear();
  } catch (const std::exception& e) {
    // A file being written or broken: keep what was read and try again at the next check; the
    // same failure is logged once.
    d.LoadFailed = true;
    const std::string text = "Ошибка загрузки справочника " + XmlFailureText(current, e);
    if (text != d.LoadError) {
      d.LoadError = text;
      AddLogMessage(className(), text, true);
      mav::DebugLog(text);
    }
  }
}

// Adds one document to the tables. The order of the sections matters: objects copy texts from the
// connections, and configured parameters point at dictionaries, objects and object items, so those
// must be there first.
void TmavArcIBStorage::parseExternDict(Dicts::TXMLGDB_Dictionaries* Root) {
  if (!Root || !Root->Exists()) return;
  TmavArcExternDicts& d = ExternDicts;
  if (Root->HasAttribute("Mode")) d.Mode = Root->Get_Mode();

  Dicts::TXMLDictsList dicts = Root->Get_DictsList();
  for (int i = 0; i < dicts.Count(); ++i) {
    Dicts::TXMLDict dict = dicts.Get_Dict(i);
    // The dictionary to start from is the one named as parent, else an earlier one with the same
    // id, else the one referred to. A second document can thus extend a dictionary of the first by
    // repeating its id.
    std::string base = dict.Get_InheritsFrom();
    if (base.empty()) base = dict.Get_Id();
    if (base.empty()) base = dict.Get_Ref();
    stDictData data;
    data.HideUndefValue = dict.Get_HideUndefValue();
    // The kind, the hide flag and the entries are taken over, the flag even over the dictionary's
    // own; pattern and default colour are set from this element below.
    if (auto it = d.Dicts.find(base); it != d.Dicts.end()) {
      data.IsBitValue = it->second.IsBitValue;
      data.HideUndefValue = it->second.HideUndefValue;
      data.Data = it->second.Data;
    }
    data.Id = dict.Get_Id();
    data.Pattern = dict.Get_Pattern();
    data.DefaultColor = dict.Get_DefaultColor();
    if (!dict.HasAttribute("id")) {
      // A dictionary without an id is numbered by the count of those stored so far, so the first
      // one in an empty table becomes "0".
      dict.Set_Id(std::to_string(d.Dicts.size()));
      data.Id = dict.Get_Id();
    }
    for (int j = 0; j < dict.Count(); ++j) {
      const Dicts::TXMLParam param = dict.Get_Param(j);
      const std::string value = param.Get_Value(), bit = param.Get_Bit();
      // A dictionary holds either values or bits, never both. The first usable entry decides, or
      // the inherited ones do, and entries of the other kind are skipped. An entry with both a
      // value and a bit counts as a value.
      if (value.empty()) {
        if (bit.empty()) continue;
        if (!data.IsBitValue && data.Data.empty()) data.IsBitValue = true;
        if (!data.IsBitValue) continue;
      } else if (data.IsBitValue) {
        continue;
      }
      int key = XmlStrToIntDef(data.IsBitValue ? bit : value, -1);
      // Negative and unreadable numbers share the key 0, where a later entry replaces an earlier
      // one.
      if (key < 0) key = 0;
      stExternDictData entry;
      if (data.IsBitValue) {
        // Bits are stored as masks so that they can be looked up by the XOR of two states: bit 3
        // gets the key 8, and bit 35 does too, since 35 % 32 is 3.
        key = static_cast<int32_t>(1u << (key % 32));
        entry.Text1 = param.Get_Text_1();
        entry.Text0 = param.Get_Text_0();
        entry.Colors.Color1 = param.Get_Color_1();
        entry.Colors.Color0 = param.Get_Color_0();
      } else {
        entry.Text1 = param.Get_Text();
        entry.Colors.Color1 = param.Get_Color();
      }
      entry.IsDiagnostic = param.Get_IsDiagnostic();
      data.Data[key] = std::move(entry);
    }
    // Copied before the move below empties data. A list is kept beside the table because
    // GetEventColor takes the first matching pattern in document order.
    if (d.LoadState == 2) d.ColorDicts.push_back(data);
    // Assigned in place: configured parameters of an earlier document keep pointing at it.
    d.Dicts[data.Id] = std::move(data);
  }

  const Dicts::TXMLConnections conns = Root->Get_Connections();
  for (int i = 0; i < conns.Count(); ++i) {
    const Dicts::TXMLConn conn = conns.Get_Conn(i);
    const uint32_t id = conn.Get_ID();
    // Id 0 is left out because an object with connection id 0 is treated as having none.
    if (id != 0) d.Connections[static_cast<int>(id)] = stConnData{conn.Get_Subst(), conn.Get_DispName()};
  }

  const Dicts::TXMLASUTP_Objects asutp = Root->Get_ASUTP_Objects();
  if (asutp.HasChildNodes()) {
    d.StartNum = asutp.Get_StartNum();
    // Zero is replaced by the default in both numbers; an object size of 0 would make the division
    // for the configured parameters below fail.
    if (d.StartNum == 0) d.StartNum = 100000;
    d.ObjectSize = asutp.Get_ObjectSize();
    if (d.ObjectSize == 0) d.ObjectSize = 50;
    const Dicts::TXMLObjectItems items = asutp.Get_ObjectItems();
    for (int i = 0; i < items.Count(); ++i) {
      const Dicts::TXMLItem item = items.Get_Item(i);
      const int num = static_cast<int>(item.Get_Num());
      d.ObjectItems[num] = stObjectItem{num, item.Get_DictId(), item.Get_Suffix()};
    }
    const Dicts::TXMLObjectsList objects = asutp.Get_ObjectsList();
    for (int i = 0; i < objects.Count(); ++i) {
      const Dicts::TXMLGLB glb = objects.Get_GLB(i);
      stGlbData data;
      data.No = glb.Get_No();
      data.SubGroup = glb.Get_SubGroup();
      data.Name = glb.Get_Name();
      data.AlarmClass = glb.Get_AlarmClass();
      const uint32_t connId = glb.Get_ConnID();
      // The texts are copied into the object, so a connection that becomes known only later does
      // not reach it.
      if (connId != 0) {
        if (auto it = d.Connections.find(static_cast<int>(connId)); it != d.Connections.end()) {
          data.HasConnection = true;
          data.Subst = it->second.Subst;
          data.DispName = it->second.DispName;
        }
      }
      d.Objects[static_cast<int>(data.No)] = std::move(data);
    }
  }

  const Dicts::TXMLConfig config = Root->Get_Config();
  for (int i = 0; i < config.Count(); ++i) {
    const Dicts::TXMLCfgParam cfg = config.Get_CfgParam(i);
    const int number = XmlStrToIntDef(cfg.Get_No(), -1);
    stParamData data;
    data.Prefix = cfg.Get_Prefix();
    data.AlarmClass = cfg.Get_AlarmClass();
    const std::string mask = cfg.Get_Prefix_mask();
    if (!mask.empty()) {
      int value = 0;
      if (!XmlTryStrToInt(mask, value)) {
        // Not an integer: no mask, and the prefix says so.
        data.Prefix = "Bad prefix mask (" + mask + "): ";
        value = 0;
      }
      // Only the low 16 bits count, matching the 16-bit source value the mask is tested against.
      data.PrefixMask = static_cast<uint16_t>(value);
    }
    const std::string dictId = cfg.Get_DictId();
    auto dict = d.Dicts.find(dictId);
    // A parameter without its dictionary is logged and left out, so the entries stored here have a
    // Dict pointer that the lookups can use without a null test.
    if (dict == d.Dicts.end()) {
      mav::DebugLog("Не найден справочник 'DictID' = " + dictId);
      continue;
    }
    data.Dict = &dict->second;
    const uint32_t num = static_cast<uint32_t>(number);
    // Numbers above StartNum encode an object and an item. With the defaults 100000 and 50, 100123
    // leaves 123: 123 / 50 + 1 is object 3 and 123 % 50 is item 23. Either pointer stays unset
    // when its table has no such number.
    if (num > d.StartNum) {
      const uint32_t objectNo = (num - d.StartNum) / d.ObjectSize + 1;
      const uint32_t itemNo = (num - d.StartNum) % d.ObjectSize;
      if (auto it = d.Objects.find(static_cast<int>(objectNo)); it != d.Objects.end()) data.Glb = &it->second;
      if (auto it = d.ObjectItems.find(static_cast<int>(itemNo)); it != d.ObjectItems.end()) data.Item = &it->second;
    }
    d.Params[number] = std::move(data);
  }

  const Dicts::TXMLAnalogsConfig analogs = Root->Get_AnalogsConfig();
  for (int i = 0; i < analogs.Count(); ++i) {
    const Dicts::TXMLAParam ap = analogs.Get_AParam(i);
    const std::string units = ap.Get_Units();
    // Empty units are not stored; the lookup returns empty text for an unknown number anyway.
    if (!units.empty()) d.AParams.emplace(XmlStrToIntDef(ap.Get_No(), -1), stAParamData{units});
  }

  const Dicts::TXMLClientsList clients = Root->Get_ClientsList();
  for (int i = 0; i < clients.Count(); ++i) {
    const Dicts::TXMLClient client = clients.Get_Client(i);
    d.Clients.emplace(client.Get_Id(), client.Get_Name());
  }
}

int TmavArcIBStorage::ExternDictsIsLoaded() const {
  // The added 1 keeps mode 0 apart from "not loaded". State 2, with only the third file read, also
  // answers 0.
  return ExternDicts.LoadState == 1 ? ExternDicts.Mode + 1 : 0;
}

// Takes the number behind the first marker in the parameter's code, "e:" for events and "a:" for
// periodic analogs: "e:1205" gives 1205. Other archive types, a missing marker and any state but 1
// give -1, which the callers take as "no dictionary data".
int TmavArcIBStorage::extractBaseParamNumFromPar(const TmavArcPar* Par, TmavArcEnumTypeArc TypeArc) const {
  if (!Par || ExternDicts.LoadState != 1) return -1;
  const char* marker = TypeArc == taEvent ? "e:" : TypeArc == taPeriodicAnalog ? "a:" : nullptr;
  if (!marker) return -1;
  const size_t pos = Par->Code.find(marker);
  if (pos == std::string::npos) return -1;
  return XmlStrToIntDef(Par->Code.substr(pos + 2), -1);
}

std::string TmavArcIBStorage::GetEventState_FromExternDictionary(const TmavArcPar* Par,
                                                                 const TmavArcNoPeriodicDataRow* Row, int What) const {
  const TmavArcExternDicts& d = ExternDicts;
  if (!Par || !Row || d.LoadState == 0 || Row->rtti() != RttiEventDataRow) return {};
  const int n = extractBaseParamNumFromPar(Par, taEvent);
  // In state 2 the number is -1 for every parameter, so this is the way to the colours by pattern;
  // texts do not exist in that state.
  if (n < 0) return d.LoadState == 2 && What == 1 ? GetEventColor(Par, Row) : std::string();
  const auto param = d.Params.find(n);
  if (param == d.Params.end()) return {};
  const stDictData& dict = *param->second.Dict;
  const std::string prefix =
      What == 1 ? std::string()
                : GetEventPrefix_FromExternDictionary(static_cast<unsigned long>(n),
                                                      static_cast<unsigned short>(Row->sourceValue()));
  // A dictionary with the id "-" has no texts: the bare number is shown, without prefix or colour.
  if (dict.Id == "-") return What == 1 ? std::string() : std::to_string(Row->errorValue());
  std::string text;
  if (dict.IsBitValue) {
    // A bit text describes a change, so a row with the previous value -1 has nothing to show.
    if (Row->prevValue() == -1) return {};
    // The changed bits are the lookup key. From 5 to 7 the XOR is 2 and the bit was set, which
    // picks the first text; from 7 to 5 the key is again 2 but the second text is taken. When
    // several bits change at once the key matches no single-bit entry and the result is empty.
    const int changed = Row->prevValue() ^ Row->errorValue();
    const bool set = (Row->errorValue() & ~Row->prevValue()) != 0;
    const auto entry = dict.Data.find(changed);
    if (entry == dict.Data.end()) return {};
    if (What == 0)
      text = set ? entry->second.Text1 : entry->second.Text0;
    else
      text = set ? entry->second.Colors.Color1 : entry->second.Colors.Color0;
  } else {
    const auto entry = dict.Data.find(Row->errorValue());
    if (entry == dict.Data.end()) return {};
    text = What == 0 ? entry->second.Text1 : entry->second.Colors.Color1;
  }
  // A prefix never appears alone: without a text the result is empty. For colours the prefix was
  // left empty above.
  return text.empty() ? std::string() : prefix + text;
}

std::string TmavArcIBStorage::GetEventColor(const TmavArcPar* Par, const TmavArcNoPeriodicDataRow* Row) const {
  if (!Par || Par->Code.empty()) return {};
  // The first dictionary whose pattern occurs in the code decides, even if its colour is empty.
  // Its entry for the row's value comes before its default colour, which also serves calls without
  // a row.
  for (const stDictData& dict : ExternDicts.ColorDicts) {
    if (dict.Pattern.empty() || Par->Code.find(dict.Pattern) == std::string::npos) continue;
    if (Row) {
      const auto entry = dict.Data.find(Row->errorValue());
      if (entry != dict.Data.end()) return entry->second.Colors.Color1;
    }
    return dict.DefaultColor;
  }
  return {};
}

std::string TmavArcIBStorage::GetEventPrefix_FromExternDictionary(unsigned long ParamNum,
                                                                  unsigned short SourceValue) const {
  const auto param = ExternDicts.Params.find(static_cast<int>(ParamNum));
  if (param == ExternDicts.Params.end()) return {};
  // Mask 0 gives the prefix for any source value. Otherwise one common bit is needed: mask 4
  // matches source value 6 but not 3.
  if (param->second.PrefixMask != 0 && (param->second.PrefixMask & SourceValue) == 0) return {};
  return param->second.Prefix;
}

std::string TmavArcIBStorage::GetEventAlarmClass_FromExternDictionary(const TmavArcPar* Par) const {
  const stParamData* param = getASUTP_Event(Par);
  return param ? param->AlarmClass : std::string();
}

std::string TmavArcIBStorage::GetAnalogUnits_FromExternDictionary(const TmavArcPar* Par) const {
  // Analog parameters are numbered apart from events, by the "a:" marker and in a table of their
  // own.
  const int n = extractBaseParamNumFromPar(Par, taPeriodicAnalog);
  if (n < 0) return {};
  const auto it = ExternDicts.AParams.find(n);
  return it == ExternDicts.AParams.end() ? std::string() : it->second.Units;
}

bool TmavArcIBStorage::isEventStateIsBitValue(const TmavArcPar* Par) const {
  const stParamData* param = getASUTP_Event(Par);
  // False covers both a value dictionary and a parameter that the configuration does not know.
  return param && param->Dict->IsBitValue;
}

bool TmavArcIBStorage::HideUndefValue(const TmavArcPar* Par) const {
  const stParamData* param = getASUTP_Event(Par);
  return param && param->Dict->HideUndefValue;
}

bool TmavArcIBStorage::isAsutpEvent(const TmavArcPar* Par, unsigned short Value) const {
  const int n = extractBaseParamNumFromPar(Par, taEvent);
  // Only numbers above StartNum belong to objects, the same limit parseExternDict uses.
  if (n < 0 || static_cast<uint32_t>(n) <= ExternDicts.StartNum) return false;
  const auto param = ExternDicts.Params.find(n);
  // Being unknown does not exclude an event: a parameter without configuration or a value without
  // an entry still counts, and only an entry marked as diagnostic gives false.
  if (param == ExternDicts.Params.end()) return true;
  const auto entry = param->second.Dict->Data.find(Value);
  return entry == param->second.Dict->Data.end() || !entry->second.IsDiagnostic;
}

bool TmavArcIBStorage::isAsutpEvent(int IdPar, unsigned short Value) {
  // Tested first so that the parameter list is not asked for when no answer is possible.
  if (ExternDicts.LoadState != 1) return false;
  TmavArcListPar* list = getListPar();
  const TmavArcPar* par = list ? list->GetParOverId(IdPar) : nullptr;
  return par && isAsutpEvent(par, Value);
}

// The shared way from a parameter to its configured data, null when there is none. The pointer
// leads into Params and must not be kept across a load that clears it.
const stParamData* TmavArcIBStorage::getASUTP_Event(const TmavArcPar* Par) const {
  const int n = extractBaseParamNumFromPar(Par, taEvent);
  if (n < 0) return nullptr;
  const auto it = ExternDicts.Params.find(n);
  return it == ExternDicts.Params.end() ? nullptr : &it->second;
}

std::string TmavArcIBStorage::GetEventSubstation_ASUTP(const TmavArcPar* Par) const {
  const stParamData* param = getASUTP_Event(Par);
  // The object is optional even for a configured parameter, so Glb is tested separately, here and
  // in the next two lookups.
  return param && param->Glb ? param->Glb->Subst : std::string();
}

std::string TmavArcIBStorage::GetEventConnection_ASUTP(const TmavArcPar* Par) const {
  const stParamData* param = getASUTP_Event(Par);
  return param && param->Glb ? param->Glb->DispName : std::string();
}

std::string TmavArcIBStorage::GetEventSubGroup_ASUTP(const TmavArcPar* Par) const {
  const stParamData* param = getASUTP_Event(Par);
  return param && param->Glb ? param->Glb->SubGroup : std::string();
}

std::string TmavArcIBStorage::GetEventLongName_ASUTP(const TmavArcPar* Par) const {
  if (!Par) return {};
  const stParamData* param = getASUTP_Event(Par);
  // Without an object the parameter's own name stands in. With one, the suffix follows after a
  // backslash, as in "Name\Suffix", unless the item is missing or its suffix is empty.
  if (!param || !param->Glb) return Par->Name;
  if (!param->Item || param->Item->Suffix.empty()) return param->Glb->Name;
  return param->Glb->Name + "\\" + param->Item->Suffix;
}

std::string TmavArcIBStorage::GetClientNameByClientID(unsigned int ClientId) const {
  const TmavArcExternDicts& d = ExternDicts;
  // Without the main dictionary the number is shown as given, with bit 0x8000 still in it.
  if (d.LoadState != 1) return std::to_string(ClientId);
  // Bit 0x8000 is not part of the client's number: 0x8005 is looked up as 5. The users map is
  // asked before the clients of the XML files, and an id that neither knows gives empty text.
  const unsigned int id = ClientId & ~0x8000u;
  if (id == 1) return "Администратор";
  if (auto name = UsersMap->Find(static_cast<int>(id))) return *name;
  if (auto it = d.Clients.find(static_cast<int>(id)); it != d.Clients.end()) return it->second;
  return {};
}

// Starts the reader of the users dictionary unless an unfinished request is in the way. Force
// replaces such a request and also allows a start before the main dictionary counts as loaded, as
// LoadExternDictsFiles needs.
bool TmavArcIBStorage::runUserDicThread(bool Force) {
  if (UsersRequest && !UsersRequest->IsDone()) {
    if (!Force) return false;
    // The old reader keeps its request and hands nothing over.
    UsersRequest->Cancel = true;
  }
  // Dropped even if nothing new starts below, so a forced call with an empty server path ends
  // without a request and returns false.
  UsersRequest.reset();
  const TmavArcExternDicts& d = ExternDicts;
  if ((d.LoadState == 1 || Force) && !d.ServerPath.empty()) {
    auto request = std::make_shared<UsersDictThreadData_t>();
    request->Users = UsersMap;
    // The request carries its own text, so a later change of ServerPath does not reach a reader
    // already at work.
    request->Directory = std::string(d.ServerPath.data(), d.ServerPath.size());
    // Kept here as well as handed to the reader, so that later calls can ask whether it is done or
    // cancel it.
    UsersRequest = request;
    mavStartUsersDicReader(std::move(request));
  }
  return UsersRequest ? UsersRequest->WaitDone(150) : false;
}

}  // namespace mavArc
