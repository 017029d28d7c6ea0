#pragma once
// Proof of a commit whose answer a broken connection lost. A writer numbers its write
// transactions and puts the number into its own row of "mavWriteMarks" inside each of them; once
// it can reach the database again, the row tells whether the transaction committed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mav::db {
class Database;
class Query;
class Transaction;
}  // namespace mav::db

namespace mavArc {

inline constexpr char mavArcWriteMarksTable[] = "mavWriteMarks";
//! Days a writer's row outlives its last write before an opening removes it.
inline constexpr int mavArcWriteMarksKeepDays = 7;

//! Makes the table where missing and drops rows of writers gone for longer than the keep days;
//! raises what the server answers.
void mavArcEnsureWriteMarks(mav::db::Database& db);

//! This process's prefix of writer keys: unique among every run of every computer.
const std::string& mavArcWriteMarkRun();

//! The outcome of a transaction whose commit answer was lost.
enum class TmavArcWriteOutcome { Committed, NotCommitted, Unknown };

class TmavArcWriteMarker {
public:
  //! key: the writer within this run (an archive, its cache).
  explicit TmavArcWriteMarker(const std::string& key);
  ~TmavArcWriteMarker();
  TmavArcWriteMarker(const TmavArcWriteMarker&) = delete;
  TmavArcWriteMarker& operator=(const TmavArcWriteMarker&) = delete;

  const std::string& Key() const { return key_; }
  //! Puts a new number into the writer's row inside the transaction and answers it.
  int64_t Put(mav::db::Transaction& transaction) { return Put(transaction, Next()); }
  //! Puts a number taken with Next into the writer's row inside the transaction; answers it.
  int64_t Put(mav::db::Transaction& transaction, int64_t number);
  //! A new number, for the caller to put with Put or with a statement of its own (PutStatement).
  static int64_t Next();
  //! The statement that puts a number: its "?" are the writer's key (PutTypes) and the number.
  static const std::string& PutStatement();
  static const std::vector<std::string>& PutTypes();
  //! Lets the prepared statement go.
  void Release();

  //! Whether the transaction that put the number committed, asked over the given attachment: a
  //! transaction still holding the row is waited for (up to waitSeconds). Unknown when the
  //! database cannot tell yet (not reachable, still locked).
  static TmavArcWriteOutcome Outcome(mav::db::Database& db, const std::string& key, int64_t number,
                                     int waitSeconds);

private:
  std::string key_;
  std::unique_ptr<mav::db::Query> query_;
  mav::db::Transaction* queryTransaction_ = nullptr;
};

}  // namespace mavArc
