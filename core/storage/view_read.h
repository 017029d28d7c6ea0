#pragma once
// Readers of archive rows, one per consumer: the rows of one kind of archive for the parameters of
// a selection and a time window, kept current while the storage grows. The storage keeps its
// readers in a client list and tells them of connections, new data, reloads and its own end.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/timer_alarm.h"
#include "platform/datetime.h"
#include "storage/arc_common.h"
#include "storage/list_template2.h"

namespace mav {
class iTableView;
}
namespace mav::db {
class Transaction;
}

namespace mavArc {

class TmavArcBase;
class TmavArcClientsViewRead;
class TmavArcIBStorage;
class TmavArcViewGroupRead;

//! What a reader reads.
enum TmavArcEnumViewTypeRead : uint8_t {
  //! Rows between BeginDate and EndDate.
  vtrBetweenDateTime = 0,
  //! Rows of the window of length LastDate that ends now.
  vtrLastDateTime = 1,
  //! The LastCount newest rows (non-periodic archives).
  vtrLastCount = 2,
  //! Rows up to now without a lower bound (non-periodic archives).
  vtrNowDateTime = 3,
};

//! The base of the readers; each kind holds its rows and names its archive.
class TmavArcViewRead {
public:
  using TmavArcViewReadEvent = std::function<void(TmavArcViewRead* Sender)>;
  using TmavArcViewReadAllowEvent = std::function<void(TmavArcViewRead* Sender, bool& Allow)>;

  //! Registers with the storage (when given); an update interval above 0 arms the update alarm.
  TmavArcViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup, TmavArcEnumTypeArc EnumTypeArc,
                  int32_t MinIntervalUpdate, bool IsAutoUpdate);
  //! Gives up the update alarm and leaves the storage's client list.
  virtual ~TmavArcViewRead();
  TmavArcViewRead(const TmavArcViewRead&) = delete;
  TmavArcViewRead& operator=(const TmavArcViewRead&) = delete;

  //! The archive whose rows this reader shows; null without a connected storage.
  virtual TmavArcBase* getArc() = 0;
  //! Removes every row held.
  virtual void Clear() = 0;

  //! Moves the reader (and its selection) to another storage or to none, and reads there.
  void setStorage(TmavArcIBStorage* Value);
  TmavArcIBStorage* getStorage() const { return Storage; }
  void AddInListClients();
  void RemoveFromListClients();

  //! The full read: clears the rows and lets the archive read them again, when active and asked.
  void ReadData();
  //! Lets the archive add the newest rows, without events (only clears without a connection).
  void UpdateData();
  void ReadBetweenDateTime(mav::TDateTime Begin, mav::TDateTime End);
  //! Reads the window of length Span (days) that ends now.
  void ReadLastDateTime(mav::TDateTime Span);
  void ReadLastCount(int32_t Count);
  void ReadNowDateTime();

  // Settings: a new value is stored and read at once; an equal one does nothing.
  void setTypeRead(TmavArcEnumViewTypeRead Value);
  TmavArcEnumViewTypeRead getTypeRead() const { return TypeRead; }
  void setBeginDate(mav::TDateTime Value);
  mav::TDateTime getBeginDate() const { return BeginDate; }
  void setEndDate(mav::TDateTime Value);
  mav::TDateTime getEndDate() const { return EndDate; }
  void setLastDate(mav::TDateTime Value);
  mav::TDateTime getLastDate() const { return LastDate; }
  void setLastCount(int32_t Value);
  int32_t getLastCount() const { return LastCount; }
  void setViewGroup(TmavArcViewGroupRead* Value);
  //! The selection, replayed first when it is modified and the storage reloads automatically.
  TmavArcViewGroupRead* getViewGroup();
  //! An extra condition of the archive's query. Trusted input: it becomes SQL text as it is.
  //! Raises for a text with ";" or a comment marker.
  void setSQLFilter(const std::string& Value);
  const std::string& getSQLFilter() const { return SQLFilter; }
  //! Reads only while active.
  void setIsActive(bool Value);
  bool getIsActive() const { return IsActive; }
  //! Period of the update alarm in seconds; 0 or less: none.
  void setMinIntervalUpdate(int32_t Value);
  int32_t getMinIntervalUpdate() const { return MinIntervalUpdate; }

  //! Hands a selection text to the selection (no read).
  void setNameViewGroup(const std::string& Value);
  std::string getNameViewGroup() const;
  //! The selection is the group of all parameters.
  bool getReadAllPar() const;
  //! The archive type's display name, empty without an archive.
  std::string getCaption();
  TmavArcEnumTypeArc getEnumTypeArc() const { return EnumTypeArc; }
  bool getIsModified() const { return IsModified; }
  bool getIsNeedRead() const { return IsNeedRead; }
  bool getIsNeedUpdate() const { return IsNeedUpdate; }
  bool getIsReadFull() const { return IsReadFull; }

  //! The storage opened: read.
  void DoConnect();
  //! The storage closed: the rows go and the selection is marked modified (when active).
  void DoDisconnect();
  //! New data: update at once (interval 0) or at the next alarm (above 0).
  void DoUpdateData();
  //! Everything again: from the first edit number, at once.
  void DoReloadData();
  void DoRefresh();
  //! Re-arms the update alarm; without an interval, one update step at once.
  void AddTimerAlarm();
  //! The update step, run by the alarm.
  void OnTimerUpdate(mav::TDateTime FireTime);

  //! " AND (" + filter + ")" for the archive's query; empty without a filter.
  std::string GetSQLFilterCondition() const;
  //! A started read-only transaction of its own for a read with a filter; null without a filter
  //! or a connected storage.
  std::unique_ptr<mav::db::Transaction> NewFilterReadTransaction() const;
  //! Raises for a filter with ";" or a comment marker.
  static void CheckSQLFilter(const std::string& Value);

  //! Local time of the last full read, or of the last update that brought rows.
  mav::TDateTime LastDateTimeRead = 0;
  //! Highest edit number ("IdEdit") read so far; updates ask for higher ones; 0: from the start.
  int64_t LastIdEdit = 0;
  //! Table controls that show the rows (not owned).
  mav::iTableView* TableView = nullptr;
  mav::iTableView* TableView2 = nullptr;
  //! Follows the storage by itself: reads on connection and updates without a pending request.
  bool IsAutoUpdate;
  //! Sort order of the date-time column of the tables (kept for the view control).
  uint8_t SortOrderColumnDateTime = 0;
  //! A read between two times of a non-periodic archive takes at most that many of its earliest
  //! database rows, and then no rows of the memory cache (0: every row).
  int32_t FirstCount = 0;

  TmavArcViewReadEvent OnUpdate;
  TmavArcViewReadEvent OnReload;
  TmavArcViewReadAllowEvent OnBeforeUpdate;
  TmavArcViewReadEvent OnAfterUpdate;
  TmavArcViewReadEvent OnRefresh;

protected:
  //! Marks a request and reads.
  void RequestRead();

private:
  friend class TmavArcClientsViewRead;
  // Takes the reader off its storage whatever its handlers do.
  void ForgetStorage();

  TmavArcEnumViewTypeRead TypeRead = vtrBetweenDateTime;
  mav::TDateTime BeginDate = 0;
  mav::TDateTime EndDate = 0;
  mav::TDateTime LastDate = 0;
  int32_t LastCount = 0;
  bool IsReadFull = false;
  bool IsNeedUpdate = false;
  bool IsModified = false;
  mav::TmavTimerAlarmHandle IdAlarmUpdate;
  int32_t MinIntervalUpdate = 0;
  std::string SQLFilter;
  bool IsActive = true;
  TmavArcEnumTypeArc EnumTypeArc;
  TmavArcIBStorage* Storage;
  TmavArcViewGroupRead* ViewGroup;
  bool IsNeedRead = true;
};

//! The readers of a storage (not owned), told of the storage's changes from the last to the first.
class TmavArcClientsViewRead : public mavListTemplate2::TmavListTemplate2<TmavArcViewRead> {
public:
  TmavArcClientsViewRead() : TmavListTemplate2(false, {}, false) {}

  //! The storage opened.
  virtual void DoConnect();
  //! The storage closed.
  virtual void DoDisconnect();
  //! New rows of a kind of archive (0: every reader).
  virtual void DoUpdateData(int Kind);
  //! Read everything again, for a kind of archive (0: every reader).
  virtual void DoReloadData(int Kind);
  //! Books the readers show changed.
  virtual void DoRefresh();
  //! The storage is going away: every reader is left without storage and the list empties.
  virtual void DoDropStorage();
  //! The parameters were reloaded: the readers' selections are modified.
  virtual void DoModifiedGroups();

private:
  // Calls each reader, last first, skipping readers that left during the walk.
  void ForEach(const std::function<void(TmavArcViewRead*)>& Action);
};

//! A pair of an identifier and an index.
class TmavArcReadId {
public:
  TmavArcReadId(int32_t Id, int32_t Index) : Id(Id), Index(Index) {}
  int32_t Id;
  int32_t Index;
};

//! Pairs kept in the order of their sort kind, owned.
class TmavArcListReadId : public mavListTemplate2::TmavListTemplate2<TmavArcReadId> {
public:
  //! Sort kinds: 0 by Id, 1 by Index.
  using TmavArcTypeSort = uint8_t;

  TmavArcListReadId();

  //! Re-sorts when the kind changes; raises "Неизвестный тип сортировки" for another kind.
  void set_TypeSort(TmavArcTypeSort Kind);
  TmavArcTypeSort get_TypeSort() const { return TypeSort; }
  TmavArcReadId* GetReadIdOverId(int32_t Id);
  TmavArcReadId* GetReadIdOverId(int32_t Id, int& Position);
  TmavArcReadId* GetReadIdOverIndex(int32_t Index);
  TmavArcReadId* GetReadIdOverIndex(int32_t Index, int& Position);
  //! Adds a pair for a new Id, indexed by the count before it minus one; a known Id adds nothing.
  void Add(int32_t Id);

  static int CompareItemsId(TmavArcReadId* Item1, TmavArcReadId* Item2);
  static int CompareItemsIndex(TmavArcReadId* Item1, TmavArcReadId* Item2);

private:
  TmavArcTypeSort TypeSort = 0;
};

}  // namespace mavArc
