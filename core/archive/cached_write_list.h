#pragma once
// A write cache: rows waiting to be written, first in first out, with the callback that writes
// one row. A drain pass writes from the head within a time budget. When the owner closes its
// passes (a commit), the rows of a pass leave the cache only once the close succeeded. Marks may
// follow the rows: a mark is due once every row before it has left the cache, and a transactional
// pass ends only where a mark follows its last row, so that rows and their mark commit together;
// a pass whose marks fail to be written is undone, rows and marks staying for the next, however
// long they fail.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/arc_result_codes.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "storage/records_mark.h"

namespace mavArc {

template <class Row>
class TmavArcCachedWriteList {
public:
  //! Writes one row; 0 or above taken, negative failed.
  using WriteCallback = std::function<int32_t(Row& row)>;
  //! Writes a run of rows from the head in one round trip: answers how many of the first rows it
  //! wrote; 0 when the head is not for a batch (it is written on its own); negative when the
  //! round trip failed and wrote nothing (the rows offered are then written one by one).
  using BatchCallback = std::function<int(const std::vector<Row*>& rows)>;
  //! What a drain pass did.
  struct DrainResult {
    int Written = 0;
    //! Rows given up after their tries (each with its error recorded).
    int Dropped = 0;
    //! The pass ended at a failing head row kept for later (the connection is lost), or its close
    //! failed and its rows stay for the next pass.
    bool Blocked = false;
  };
  //! Tries of a failing head row, while the connection is not lost, before it is given up.
  static constexpr int MaxTries = 3;
  //! Rows offered to the batch callback at once.
  static constexpr int BatchRows = 50;
  //! Rows a pass past its budget still writes to end where a mark follows.
  static constexpr int MarkReachRows = 4096;
  //! A mark and its position: due once the row numbered After has left the cache.
  struct PlacedMark {
    int64_t After;
    TmavArcRecordsMark Mark;
  };

  explicit TmavArcCachedWriteList(WriteCallback callback) : OnWrite(std::move(callback)) {}
  virtual ~TmavArcCachedWriteList() = default;

  int getCount() const { return static_cast<int>(Rows.size()); }
  //! Appends a row.
  void Add(std::unique_ptr<Row> row) { Rows.push_back(std::move(row)); }
  //! The head row or null.
  Row* First() const { return Rows.empty() ? nullptr : Rows.front().get(); }
  //! The row at a position (0 the head).
  Row* Get(int index) const { return Rows.at(static_cast<size_t>(index)).get(); }
  void Clear() {
    MarkTries = 0;
    Uncertain = {};
    Head += static_cast<int64_t>(Rows.size());
    Rows.clear();
    Marks.clear();
    HeadTries = 0;
  }
  //! A pass whose close failed in a way that may have committed it all the same (its answer lost
  //! with the connection): its number and how many head rows it took.
  struct UncertainPass {
    int64_t Mark = 0;
    int64_t Rows = 0;
  };
  //! Hands every row over, leaving the cache empty; with marks, also the marks, their After
  //! counted from the first row handed over; with uncertain, the uncertain pass over those rows.
  std::deque<std::unique_ptr<Row>> TakeRows(std::vector<PlacedMark>* marks = nullptr,
                                            UncertainPass* uncertain = nullptr) {
    HeadTries = 0;
    MarkTries = 0;
    if (uncertain) *uncertain = Uncertain;
    Uncertain = {};
    if (marks)
      for (auto& m : Marks) marks->push_back(PlacedMark{m.After - Head, std::move(m.Mark)});
    Marks.clear();
    Head += static_cast<int64_t>(Rows.size());
    return std::exchange(Rows, {});
  }
  //! Puts rows before those held, in their order, with the marks among them (After counted from
  //! the first row put).
  void PutFirst(std::deque<std::unique_ptr<Row>> rows, std::vector<PlacedMark> marks = {},
                UncertainPass uncertain = {}) {
    HeadTries = 0;
    // Rows put before an uncertain pass's would split it: they come only with their own.
    if (uncertain.Rows > 0) Uncertain = uncertain;
    Head -= static_cast<int64_t>(rows.size());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) Rows.push_front(std::move(*it));
    for (auto it = marks.rbegin(); it != marks.rend(); ++it)
      Marks.push_front(PlacedMark{it->After + Head, std::move(it->Mark)});
  }

  //! Puts a mark after the last row held; false (the mark untouched) when the cache is empty.
  bool AddMark(TmavArcRecordsMark& mark) {
    if (Rows.empty()) return false;
    Marks.push_back(PlacedMark{Head + static_cast<int64_t>(Rows.size()) - 1, std::move(mark)});
    return true;
  }
  int getMarkCount() const { return static_cast<int>(Marks.size()); }
  void ForgetMarks(const void* owner) {
    std::erase_if(Marks, [owner](const PlacedMark& m) { return m.Mark.Owner == owner; });
    MarkTries = 0;
  }
  //! Runs when a pass has written rows that marks follow: inside the pass (before OnEndPass) with
  //! the marks now due; they leave the cache with the pass's rows, and OnMarksCommitted follows
  //! once OnEndPass succeeded.
  std::function<void(std::vector<TmavArcRecordsMark*>& due)> OnMarksDue;
  std::function<void(std::vector<TmavArcRecordsMark*>& due)> OnMarksCommitted;

  //! Writes rows from the head: through the batch callback while it takes them, else one by one.
  //! With the limit, stops before a row once the milliseconds since the start reach the budget.
  //! A failing head row stays first while connectionLost() holds (the pass ends there);
  //! otherwise it is tried again and given up after MaxTries tries, its failure going to onDrop,
  //! so the rows behind it are written. OnBeginPass runs before the first write of a pass and
  //! OnEndPass after its last; when OnEndPass answers false every row of the pass stays.
  DrainResult Drain(bool limit, uint32_t budgetMs, const std::function<bool()>& connectionLost,
                    const std::function<void(const Row& row, int32_t code)>& onDrop) {
    DrainResult result;
    if (Uncertain.Rows > 0 && !SettleUncertain()) return DrainResult{0, 0, true};
    const uint32_t start = mav::GetTickCount();
    size_t done = 0;
    size_t singles = 0;  // rows to write one by one after a batch failed
    bool begun = false;
    std::vector<Row*> batch;
    while (done < Rows.size()) {
      if (limit && static_cast<uint32_t>(mav::GetTickCount() - start) >= budgetMs && MayEndAt(done)) break;
      if (!begun) {
        begun = true;
        if (OnBeginPass) OnBeginPass();
      }
      if (OnWriteBatch && singles == 0 && HeadTries == 0 && Rows.size() - done > 1) {
        batch.clear();
        for (size_t i = done; i < Rows.size() && batch.size() < static_cast<size_t>(BatchRows); ++i)
          batch.push_back(Rows[i].get());
        int taken = -1;
        try {
          taken = OnWriteBatch(batch);
        } catch (const std::exception& e) {
          mav::DebugLog(e.what());
        }
        if (taken > 0) {
          taken = std::min<int>(taken, static_cast<int>(batch.size()));
          done += static_cast<size_t>(taken);
          result.Written += taken;
          continue;
        }
        // One by one: the failing row among them gets its own code and tries.
        singles = taken == 0 ? 1 : batch.size();
      }
      Row& head = *Rows[done];
      int32_t code = ArcWriteResult::Write;
      if (OnWrite) {
        try {
          code = OnWriteGuard ? OnWriteGuard(head, OnWrite) : OnWrite(head);
        } catch (const std::exception& e) {
          mav::DebugLog(e.what());
        }
      } else {
        code = 0;  // Nothing writes this cache's rows: they leave it.
      }
      if (code >= 0) {
        ++done;
        if (singles > 0) --singles;
        HeadTries = 0;
        ++result.Written;
        continue;
      }
      if (connectionLost && connectionLost()) {
        // Kept first until the connection is back; trying again now would only fail again.
        HeadTries = 0;
        result.Blocked = true;
        break;
      }
      if (++HeadTries < MaxTries) continue;
      if (onDrop) onDrop(head, code);
      ++done;
      if (singles > 0) --singles;
      HeadTries = 0;
      ++result.Dropped;
    }
    // The marks behind the rows of this pass.
    std::vector<TmavArcRecordsMark*> due;
    size_t dueCount = 0;
    const int64_t passEnd = Head + static_cast<int64_t>(done);
    while (dueCount < Marks.size() && Marks[dueCount].After < passEnd) due.push_back(&Marks[dueCount++].Mark);
    // A streak of failing marks ends with a pass that has none due (they went with their owner).
    if (due.empty()) MarkTries = 0;
    bool recovered = false;
    if (!due.empty() && OnMarksDue) {
      std::string failure;
      try {
        OnMarksDue(due);
        recovered = MarkTries >= MaxTries;
        MarkTries = 0;
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (!failure.empty() && begun && OnAbortPass) {
        // A mark goes with its rows or not at all, however long it fails: rows committed without
        // it would be read and stored again. The pass is undone and tried again.
        OnAbortPass(failure);
        ++MarkTries;
        if (OnMarksFailing && IsReportedTry(MarkTries)) OnMarksFailing(due, failure, MarkTries);
        HeadTries = 0;
        return DrainResult{0, 0, true};
      }
    }
    if (begun && OnEndPass) {
      bool kept = false;
      try {
        kept = OnEndPass();
      } catch (const std::exception& e) {
        mav::DebugLog(e.what());
      }
      if (!kept) {
        // Nothing of this pass reached the tables, or whether it did is not known yet: its rows
        // stay, to be written again by a later pass once that is known.
        HeadTries = 0;
        bool uncertain = false;
        try {
          uncertain = OnCloseUncertain && OnCloseUncertain();
        } catch (const std::exception& e) {
          mav::DebugLog(e.what());
        }
        if (uncertain && done > 0) Uncertain = UncertainPass{PassMark, static_cast<int64_t>(done)};
        return DrainResult{0, 0, true};
      }
    }
    if (recovered && OnMarksRecovered) OnMarksRecovered(due);
    LeaveHead(done);
    return result;
  }

  //! Passes in a row undone because their marks failed (0 when the last one went in).
  int getMarkTries() const { return MarkTries; }
  //! Whether a streak of so many failed passes is told: at MaxTries, then at 10, 100, 1000...
  static bool IsReportedTry(int tries) {
    if (tries == MaxTries) return true;
    if (tries < 10) return false;
    while (tries % 10 == 0) tries /= 10;
    return tries == 1;
  }

  //! The number of the running pass, set by OnBeginPass (kept with the pass when its close is
  //! uncertain).
  int64_t PassMark = 0;
  //! The uncertain pass waiting to be settled (Rows 0: none).
  const UncertainPass& getUncertain() const { return Uncertain; }

  WriteCallback OnWrite;
  //! Optional: runs each single write (given the row and OnWrite), e.g. inside a savepoint.
  std::function<int32_t(Row& row, const WriteCallback& write)> OnWriteGuard;
  //! Optional: several rows per round trip.
  BatchCallback OnWriteBatch;
  //! Optional: opens a pass (starts its transaction).
  std::function<void()> OnBeginPass;
  //! Optional: closes a pass (commits); false keeps the pass's rows.
  std::function<bool()> OnEndPass;
  //! Optional: undoes an open pass (rolls it back) whose marks failed with the text given; its rows
  //! and marks stay. Without it such a pass is closed as any other.
  std::function<void(const std::string& failure)> OnAbortPass;
  //! Optional: told when due marks have failed MaxTries passes in a row, and again at 10, 100,
  //! 1000... (their rows keep waiting with them; without OnAbortPass a pass whose marks fail
  //! closes as any other).
  std::function<void(std::vector<TmavArcRecordsMark*>& due, const std::string& failure, int tries)> OnMarksFailing;
  //! Optional: told when marks reported failing have been committed at last.
  std::function<void(std::vector<TmavArcRecordsMark*>& due)> OnMarksRecovered;
  //! Optional: asked after OnEndPass answered false: whether the pass may have committed all the
  //! same. Its rows then wait for OnCheckPass before anything else is written.
  std::function<bool()> OnCloseUncertain;
  //! Whether the uncertain pass of a number committed: 1 yes (its rows leave as after a close),
  //! 0 no (they are written again), negative not known yet (the next pass asks again).
  std::function<int(int64_t mark)> OnCheckPass;

private:
  // The first done rows have left the tables' way: they leave the cache, and the marks behind
  // them are committed.
  void LeaveHead(size_t done) {
    const int64_t passEnd = Head + static_cast<int64_t>(done);
    Rows.erase(Rows.begin(), Rows.begin() + static_cast<std::ptrdiff_t>(done));
    Head = passEnd;
    size_t dueCount = 0;
    while (dueCount < Marks.size() && Marks[dueCount].After < passEnd) ++dueCount;
    if (dueCount == 0) return;
    std::vector<PlacedMark> committed(std::make_move_iterator(Marks.begin()),
                                      std::make_move_iterator(Marks.begin() + static_cast<std::ptrdiff_t>(dueCount)));
    Marks.erase(Marks.begin(), Marks.begin() + static_cast<std::ptrdiff_t>(dueCount));
    if (!OnMarksCommitted) return;
    std::vector<TmavArcRecordsMark*> due;
    for (auto& m : committed) due.push_back(&m.Mark);
    try {
      OnMarksCommitted(due);
    } catch (const std::exception& e) {
      mav::DebugLog(e.what());
    }
  }

  // Asks whether the uncertain pass committed; false while that is not known.
  bool SettleUncertain() {
    int outcome = -1;
    try {
      outcome = OnCheckPass ? OnCheckPass(Uncertain.Mark) : 0;
    } catch (const std::exception& e) {
      mav::DebugLog(e.what());
    }
    if (outcome < 0) return false;
    const auto rows = static_cast<size_t>(std::min<int64_t>(Uncertain.Rows, static_cast<int64_t>(Rows.size())));
    Uncertain = {};
    if (outcome > 0) LeaveHead(rows);
    return true;
  }

  // Whether a transactional pass may end before the row at done: nothing written yet, a mark
  // follows the last row written, or no mark is near enough to reach.
  bool MayEndAt(size_t done) const {
    if (done == 0 || !OnEndPass || Marks.empty()) return true;
    const int64_t next = Head + static_cast<int64_t>(done);
    for (const auto& m : Marks) {
      if (m.After == next - 1) return true;
      if (m.After >= next) return m.After - next >= MarkReachRows;
    }
    return true;
  }

  std::deque<std::unique_ptr<Row>> Rows;
  // The number of the head row (rows are numbered as they come; numbers survive a hand-over).
  int64_t Head = 0;
  std::deque<PlacedMark> Marks;
  int HeadTries = 0;
  // Passes in a row undone because their marks failed.
  int MarkTries = 0;
  UncertainPass Uncertain;
};

}  // namespace mavArc
