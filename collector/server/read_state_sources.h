#pragma once
// What the read-state window shows: handles of read objects for the rows, the gathered errors
// and warnings of every family, and the grid data sources of servers, archives, one history and
// the errors.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "admin/view_data_source.h"
#include "collector/read_history.h"
#include "platform/datetime.h"

namespace mavArc {

class TmavArcReadSystem;
class TmavArcReadServer;
class TmavArcReadArc;

//! Family kinds, as the systems answer GetKind.
enum TmavArcReadFamily : uint8_t { rfStd = 0, rfExt = 1, rfExt2 = 2, rfStg = 3 };

//! Handles of read objects: a grid row carries a number, never an address; the number resolves
//! only while its object lives (objects are forgotten as they go).
class TmavArcReadHandles {
public:
  uint64_t Handle(const void* object);
  const void* Resolve(uint64_t handle) const;
  void Forget(const void* object);
  TmavArcReadServer* Server(uint64_t handle) const;
  TmavArcReadArc* Arc(uint64_t handle) const;

private:
  uint64_t next_ = 0;
  std::unordered_map<const void*, uint64_t> byObject_;
  std::unordered_map<uint64_t, const void*> byHandle_;
};

//! One gathered entry: a copy of a history entry with its source (null once forgotten, and for
//! the general history).
struct TmavArcReadError {
  uint32_t Number = 0;
  TmavArcEnumState Type = esError;
  std::string Text;
  mav::TDateTime Time = 0;
  TmavArcReadServer* Server = nullptr;
  TmavArcReadArc* Arc = nullptr;
};

//! The errors and warnings of the four families and the general history, kept in the order of
//! their numbers; the newest is shown first.
class TmavArcReadListErrors {
public:
  TmavArcReadListErrors(std::array<TmavArcReadSystem*, 4> systems, TmavArcReadHistoryStateBase* general);

  //! Takes the entries made since the last gathering; true when the list changed. A controller
  //! archive's entry replaces the entries that repeat it (same controller, instance, archive type
  //! and period, kind and text).
  bool Gather();
  //! Entries of the object keep their texts but lose their source.
  void Forget(const void* object);
  //! Removes the entries of a server or archive.
  void DropObject(const void* object);
  //! Empties the list; entries gathered before do not come back.
  void Clear();

  int getCount() const { return static_cast<int>(entries_.size()); }
  //! Row 0 is the newest entry.
  const TmavArcReadError& Row(int row) const { return entries_[entries_.size() - 1 - row]; }
  //! The number of the newest entry seen so far.
  uint32_t KeptNumber() const { return kept_; }

private:
  bool GatherFrom(TmavArcReadHistoryStateBase& history, TmavArcReadServer* server, TmavArcReadArc* arc,
                  uint32_t& newest);
  bool Repeats(const TmavArcReadError& old, const TmavArcHistoryState& entry, TmavArcReadArc* arc) const;

  std::array<TmavArcReadSystem*, 4> systems_;
  TmavArcReadHistoryStateBase* general_;
  std::vector<TmavArcReadError> entries_;
  uint32_t kept_ = 0;
};

//! "[dd.mm.yy hh:mm:ss]" of an entry, with its leading space.
std::string mavArcReadEntryTime(mav::TDateTime t);
//! The newest entry of a history as text and time, "<Неизвестно>" for an empty one.
std::string mavArcReadStateText(TmavArcReadHistoryStateBase& history);

//! The base of the read-state sources: repaints keep the selection while the row count holds.
class TmavArcReadStateSource : public TmavArcViewCustomDataSource {
  Q_OBJECT
public:
  using TmavArcViewCustomDataSource::TmavArcViewCustomDataSource;
  //! The rows changed: the views read everything again.
  void Reset();
  //! The values changed: cells are read again; rows are reset only when their count changed.
  void Repaint();
  //! The kind column's tag (entry kinds shown as images); -1 for none.
  int KindTag = -1;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
  int shown_ = -1;
};

//! The read servers of one family, sorted by controller and instance (remote storages: by
//! controller and computer name). Tag 0 is the server's handle.
class TmavArcReadViewStateServer : public TmavArcReadStateSource {
  Q_OBJECT
public:
  TmavArcReadViewStateServer(TmavArcReadSystem* system, TmavArcReadHandles* handles, QObject* parent = nullptr);
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  TmavArcReadServer* ServerAt(int row) const;
  //! The column tags and captions of the family.
  std::vector<TmavGridColumn> DefaultColumns() const;
  //! The tag of the state column.
  int StateTag() const;

private:
  std::vector<TmavArcReadServer*> Sorted() const;
  TmavArcReadSystem* system_;
  TmavArcReadHandles* handles_;
};

//! The read archives of the master server (none without one). Tag 0 is the archive's handle.
class TmavArcReadViewStateArc : public TmavArcReadStateSource {
  Q_OBJECT
public:
  TmavArcReadViewStateArc(uint8_t family, TmavArcReadHandles* handles, QObject* parent = nullptr);
  //! Serves the archives of a server (null: none).
  void SetMaster(TmavArcReadServer* server);
  TmavArcReadServer* Master() const;
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  TmavArcReadArc* ArcAt(int row) const;
  std::vector<TmavGridColumn> DefaultColumns() const;
  int StateTag() const;

private:
  std::vector<TmavArcReadArc*> Sorted() const;
  uint8_t family_;
  TmavArcReadHandles* handles_;
  uint64_t master_ = 0;
};

//! One history: 1 kind, 2 text, 3 time.
class TmavArcViewHistoryState : public TmavArcReadStateSource {
  Q_OBJECT
public:
  explicit TmavArcViewHistoryState(TmavArcReadHandles* handles, QObject* parent = nullptr);
  //! Binds the history of a server or an archive (by handle), or none (0).
  void Bind(uint64_t handle, bool arc);
  uint64_t Bound() const { return bound_; }
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  static std::vector<TmavGridColumn> DefaultColumns();

private:
  TmavArcReadHistoryStateBase* History() const;
  TmavArcReadHandles* handles_;
  uint64_t bound_ = 0;
  bool boundArc_ = false;
};

//! The errors panel: 1 kind, 2 family, 3 controller, 4 instance, 5 message, 6 time.
class TmavArcViewReadErrors : public TmavArcReadStateSource {
  Q_OBJECT
public:
  TmavArcViewReadErrors(std::array<TmavArcReadSystem*, 4> systems, TmavArcReadHistoryStateBase* general,
                        QObject* parent = nullptr);
  TmavArcReadListErrors& List() { return list_; }
  int GetRecordCount() const override;
  QVariant GetValue(int row, int tag, int column) const override;
  static std::vector<TmavGridColumn> DefaultColumns();

private:
  TmavArcReadListErrors list_;
};

}  // namespace mavArc
