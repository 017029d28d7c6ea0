#pragma once
// The configuration items of a storage: one text value per numbered item, loaded like a book
// and written through "mavConfigStorage_IU".
#include <functional>
#include <string>

#include "platform/datetime.h"
#include "storage/list_reload_base.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcIBStorage;

//! One configuration item.
class TmavArcConfigItem {
public:
  TmavArcConfigItem(int id, std::string data) : Id(id), Data(std::move(data)) {}
  int Id;
  std::string Data;
};

//! Numbers of the configuration items.
enum TmavArcConfigItemId : int {
  ciVersion = 1,
  ciDateTimeCreate = 2,
  ciNameStorage = 3,
  ciTimeClear = 4,
  ciClearStorage = 5,
  ciCountRecordBufferOverflow = 6,
  ciIntervalRunProcessMessages = 7,
  ciTimeSweep = 8,
  ciSweepStorage = 9,
  ciRsrvIsBuild = 10,
  ciRsrvTimeBuild = 11,
  ciRsrvPathStorage = 12,
  ciRsrvComputerName = 13,
  ciRsrvIsPackFiles = 14,
  ciSyncIsBuild = 15,
  ciSyncAliasName = 16,
  ciSyncBufferDay = 17,
};

class TmavArcConfigStorage : public mavListTemplate2::TmavListTemplate2<TmavArcConfigItem>,
                             public TmavArcListReloadBase {
public:
  //! Raises "Storage не должно быть NULL" without a storage.
  explicit TmavArcConfigStorage(TmavArcIBStorage* storage);
  ~TmavArcConfigStorage() override;

  //! Loads every item from the table "mavConfigStorage".
  void Reload() override;
  void ClearItems() override { Clear(); }
  //! The loaded item of that number, or null.
  TmavArcConfigItem* GetConfigItemOverId(int id);
  //! The item's text; the version is always read afresh from the database.
  std::string GetConfigItem(int id);
  //! Writes the item through "mavConfigStorage_IU"; false when closed or failed.
  bool SetConfigItem(int id, const std::string& value);

  std::string getVersion();
  bool setVersion(const std::string& value);
  mav::TDateTime getDateTimeCreate();
  bool setDateTimeCreate(mav::TDateTime value);
  std::string getNameStorage();
  bool setNameStorage(const std::string& value);
  mav::TDateTime getTimeClear();
  bool setTimeClear(mav::TDateTime value);
  bool getClearStorage();
  bool setClearStorage(bool value);
  int getCountRecordBufferOverflow();
  bool setCountRecordBufferOverflow(int value);
  int getIntervalRunProcessMessages();
  bool setIntervalRunProcessMessages(int value);
  mav::TDateTime getTimeSweep();
  bool setTimeSweep(mav::TDateTime value);
  bool getSweepStorage();
  bool setSweepStorage(bool value);
  bool getRsrvIsBuild();
  bool setRsrvIsBuild(bool value);
  mav::TDateTime getRsrvTimeBuild();
  bool setRsrvTimeBuild(mav::TDateTime value);
  std::string getRsrvPathStorage();
  bool setRsrvPathStorage(const std::string& value);
  std::string getRsrvComputerName();
  bool setRsrvComputerName(const std::string& value);
  bool getRsrvIsPackFiles();
  bool setRsrvIsPackFiles(bool value);
  bool getSyncIsBuild();
  bool setSyncIsBuild(bool value);
  std::string getSyncAliasName();
  bool setSyncAliasName(const std::string& value);
  int getSyncBufferDay();
  bool setSyncBufferDay(int value);

  //! Compares item numbers.
  int CompareItemsIds(TmavArcConfigItem* a, TmavArcConfigItem* b) const;

  //! The class library's text-to-bool: "-1"/"0", any number (non-zero true), "True"/"False".
  static bool TextToBool(const std::string& text, bool fallback);
  //! A time of day "h:nn[:ss]"; the fallback when the text is not one.
  static mav::TDateTime TextToTime(const std::string& text, mav::TDateTime fallback);
  //! A date "dd.mm.yy" or "dd.mm.yyyy" with an optional time; the fallback when not one.
  static mav::TDateTime TextToDateTime(const std::string& text, mav::TDateTime fallback);
  static std::string TimeToText(mav::TDateTime value);
  //! Told after an item was written, and after a reload that another program's write caused.
  std::function<void()> OnChange;
  static std::string DateTimeToText(mav::TDateTime value);

private:
  int GetInt(int id, int fallback);
  bool GetBool(int id, bool fallback);
  mav::TDateTime GetTime(int id, mav::TDateTime fallback);

  TmavArcIBStorage* Storage;
};

}  // namespace mavArc
