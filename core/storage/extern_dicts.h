#pragma once
// The external dictionaries of a storage ("dicts.xml", "customDicts.xml", "colors.xml" of its
// directory) as the storage keeps them in memory.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mavArc {

//! Colours of a state entry.
struct stColorData {
  //! "color_1" of a bit-coded entry, "color" of a value entry.
  std::string Color1;
  //! "color_0" of a bit-coded entry; empty for a value entry.
  std::string Color0;
};

//! One state entry of a dictionary.
struct stExternDictData {
  //! "text_1" of a bit-coded entry, "text" of a value entry.
  std::string Text1;
  //! "text_0" of a bit-coded entry; empty for a value entry.
  std::string Text0;
  stColorData Colors;
  bool IsDiagnostic = false;
};

//! One dictionary.
struct stDictData {
  //! The "id" as written (may be empty).
  std::string Id;
  //! Entries are keyed by bit masks, not by values.
  bool IsBitValue = false;
  //! Rows of this dictionary with a bad quality are hidden by the event views.
  bool HideUndefValue = false;
  std::map<int32_t, stExternDictData> Data;
  std::string Pattern;
  std::string DefaultColor;
};

//! One connection.
struct stConnData {
  std::string Subst;
  std::string DispName;
};

//! One item of a process-control object.
struct stObjectItem {
  int32_t Num = 0;
  std::string DictId;
  std::string Suffix;
};

//! One process-control object; the connection texts are empty without a connection.
struct stGlbData {
  uint32_t No = 0;
  bool HasConnection = false;
  std::string Subst;
  std::string DispName;
  std::string SubGroup;
  std::string Name;
  std::string AlarmClass;
};

//! One configured event parameter. The references point into the storage's maps and stay
//! valid until the next load empties them.
struct stParamData {
  std::string Prefix;
  uint16_t PrefixMask = 0;
  std::string AlarmClass;
  const stGlbData* Glb = nullptr;
  const stObjectItem* Item = nullptr;
  const stDictData* Dict = nullptr;
};

//! One analog parameter.
struct stAParamData {
  std::string Units;
};

//! Everything the storage read from its dictionaries.
struct TmavArcExternDicts {
  std::map<std::string, stDictData> Dicts;
  //! The dictionaries of "colors.xml", in document order.
  std::vector<stDictData> ColorDicts;
  std::map<int, stConnData> Connections;
  std::map<int, stParamData> Params;
  std::map<int, stAParamData> AParams;
  std::map<int, std::string> Clients;
  std::map<int, stObjectItem> ObjectItems;
  std::map<int, stGlbData> Objects;
  uint32_t StartNum = 100000;
  uint32_t ObjectSize = 50;
  //! 0 nothing loaded, 1 the main dictionary (with additions), 2 the colour dictionary only.
  int LoadState = 0;
  //! "dicts.xml" could be opened at the last load.
  bool MainDictPresent = false;
  int Mode = 0;
  std::string Directory;
  //! "ServerPath" of "dicts.xml": the directory of the users dictionary.
  std::string ServerPath;
  //! Last-write times of "dicts.xml", "customDicts.xml" and "colors.xml" as last seen (zero: none).
  std::filesystem::file_time_type WriteTimes[3] = {};
  //! The last load stopped at a file that could not be read: the next check loads again.
  bool LoadFailed = false;
  //! The text of that failure, logged once until the files load again.
  std::string LoadError;
};

//! The dictionary files of a storage's directory, in the order they are checked.
inline constexpr const char* mavArcExternDictFiles[3] = {"dicts.xml", "customDicts.xml", "colors.xml"};

}  // namespace mavArc
