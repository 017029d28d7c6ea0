#pragma once
// Conversion of an old-format storage ("ArhivTelvar.gdb", SQL dialect 1) into a storage of the
// current format: the reference books first, then the archive data tables. Widget-free; the run
// reports its progress through a checkpoint that may ask it to stop.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/par_book.h"
#include "db/database.h"
#include "db/query.h"
#include "db/transaction.h"
#include "platform/datetime.h"
#include "storage/arc_common.h"

namespace mavArc {

class TmavArcIBStorage;

//! The file name of an old storage inside its folder.
inline constexpr char mavArcOldDatabaseFile[] = "ArhivTelvar.gdb";

//! The period and date a data table's name carries after its prefix. Count 0, unit second and
//! date 0 when absent; a date that does not parse gives that for the whole result. A count, hour,
//! minute or second field that is not decimal raises mav::Exception.
void GetPeriodAndDateOverNameTable(const std::string& Suffix, int& Count, TmavArcEnumTypePeriod& TypePeriod,
                                   mav::TDateTime& Date);
//! A dd_mm_yy date (year 2000 + yy); false when it is no date.
bool ParseOldTableDate(const std::string& Text, mav::TDateTime& Date);
//! The start of the period of a time by unit (quarters unchanged).
mav::TDateTime GetBeginPeriodDateTime(mav::TDateTime Time, TmavArcEnumTypePeriod TypePeriod);

//! Connection parameters of an old storage: user "SA" with its password setting, dialect 1,
//! character set NONE.
mav::db::ConnectParams OldStorageConnectParams();

//! One conversion run from an attached old database into an open receiving storage.
class TmavArcConvertRun {
public:
  TmavArcConvertRun(mav::db::Database& Old, TmavArcIBStorage* Storage);
  ~TmavArcConvertRun();
  TmavArcConvertRun(const TmavArcConvertRun&) = delete;
  TmavArcConvertRun& operator=(const TmavArcConvertRun&) = delete;

  //! The checkpoint: takes the progress position, true asks the run to stop.
  std::function<bool(double Position)> CheckStopConvert;

  //! NUMBER_VERSION of the first row of VERSION; raises when it cannot be read.
  int ReadVersion();
  //! Every step with its checkpoint; false when a checkpoint stopped the run. Raises on failure.
  bool Run();

  // The steps, in the order Run calls them.
  void ConvertConfig();
  void ConvertEventStates();
  void ConvertPars();
  void ConvertArchives();
  void ConvertViewGroups();
  void ConvertReadConfigStd();
  void ConvertReadLastStd();
  void ConvertReadConfigExt();
  void ConvertReadLastExt();
  //! Copies every data table; false when a checkpoint stopped it.
  bool ConvertData();
  //! Copies one data table (the name as listed); false when it was skipped.
  bool ConvertDataTable(const std::string& Name);

  //! The default number of missing days read by the configuration step.
  int DefaultNumberMissingDay() const { return NumberMissingDay; }
  //! The old parameters by old number, with their new codes.
  TmavArcListParTemplate& OldPars() { return *ListOldPar; }
  //! The old user tables in name order (names outside [A-Z0-9_$] left out).
  std::vector<std::string> ReadTableNames();
  //! Records refused per copied table.
  const std::map<std::string, int>& RefusedRecords() const { return Refused; }

private:
  // Runs one old statement and calls Row for each row, then commits the old transaction.
  void ReadOld(const std::string& Sql, const std::function<void(mav::db::Query&)>& Row);
  // The new parameter of an old number, or null.
  TmavArcPar* NewParOverOldId(int OldId);
  bool Check(double Position);

  mav::db::Database& Old;
  TmavArcIBStorage* Storage;
  mav::db::Transaction OldTransaction;
  std::unique_ptr<TmavArcListParTemplate> ListOldPar;
  int NumberMissingDay = 5;
  std::map<std::string, int> Refused;
};

//! Text of an old database column: Windows-1251 bytes as UTF-8.
std::string OldText(const mav::db::Field& Field);

}  // namespace mavArc
