#pragma once
// What the server holds for its remote clients, in bytes, under one budget for the whole server and
// a share of it for each user. Each connection charges its own holdings: frames received and not yet
// executed, calls under way (by what their answers will take), requests queued and results not yet
// delivered, answers made of results while they are made, answers not yet taken by the client. A
// charge that would take the user past its share or the server past the budget waits, except the one
// that keeps the user going: a user always has one frame coming and one delivery under way (so what
// its clients are owed drains), an execution while the results waiting for the server's deliveries
// are below its share, and a call once what it makes (its answer, and the delivery of the result of
// a read it queues) fits in the share beside what is being made for the user, or, making more than
// that, once nothing is, while its queued requests take less than half of the share; a delivery or
// an execution that fits beside what is being made goes as well. What waits for a client to take it
// is not being made and holds nothing else of its user: answers not taken, and the results and
// requests of a connection whose answers wait past their bound (tHolding::SetHeld). Large work of all
// users (kLargeWorkBytes) goes a few at once, so that it leaves processors and the heap to everyone's
// small calls. The budget bounds what is made, never what is owed: frames, calls and executions wait
// for their turn; nothing is refused.
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nsApp {

//! What a holding is for.
enum class tHold {
  //! Frames reserved, from their length until their call has ended.
  Frames,
  //! A call of the client under way, by what its answer will take.
  Calls,
  //! A queued request executed on the main thread, by what its result will take.
  Executions,
  //! A result's answer being made and sent on its connection's thread, by what it takes.
  Deliveries,
  //! Requests queued.
  Requests,
  //! Results of queued requests not yet delivered.
  Results,
  //! Answers written and not yet taken by the client.
  Untaken,
};
inline constexpr size_t kHoldKinds = 7;

class tClientBudget;

//! What an answer takes while it is made and sent, measured in the server as the peak of one answer
//! of 65 536 elements divided by them: a raw read's value (the values read, their items, the map
//! sent and its bytes), an attribute read's attribute (its value part, the attribute with its value
//! and timestamp, its map and its bytes sent) with a text of 2 characters, and each further character
//! of its text (4 bytes: the text's UTF-16 in the answer made and in the bytes written, for the longest
//! texts as for short ones), and an element of any list a call answers or makes (a look-up's handle,
//! error and item record; an answer's error).
inline constexpr int64_t kAnswerBytesPerValue = 160;
inline constexpr int64_t kAnswerBytesPerAttribute = 1465;
inline constexpr int64_t kAnswerBytesPerTextChar = 4;
inline constexpr int64_t kAnswerBytesPerElement = 300;
//! What an attribute's answer takes with a text of Chars characters.
inline constexpr int64_t AnswerBytesOfAttribute(int64_t Chars) {
  return kAnswerBytesPerAttribute + kAnswerBytesPerTextChar * (Chars > 2 ? Chars - 2 : 0);
}
//! A frame, a call's lists or an answer that took this much frees enough to give back to the system.
inline constexpr int64_t kGiveBackBytes = int64_t(8) << 20;
//! A call, an execution or a delivery charged this much is large work: it keeps a processor and the
//! heap busy a while.
inline constexpr int64_t kLargeWorkBytes = int64_t(8) << 20;

//! One connection's holdings, charged from any thread; given back whole when it goes.
class tHolding {
public:
  tHolding(std::shared_ptr<tClientBudget> Budget, QString User);
  ~tHolding();
  tHolding(const tHolding&) = delete;
  tHolding& operator=(const tHolding&) = delete;

  //! Charges Bytes of a kind that waits for its turn (Frames, Calls, Executions, Deliveries): true when
  //! the user's share and the budget allow it, or when it keeps the user going. Room is what the
  //! delivery of the result a call queues will take: the call leaves it free in the share beside
  //! what is held (a delivery under way holds it already), so that the delivery that keeps the user
  //! going stays within the share.
  bool Take(tHold Kind, int64_t Bytes, int64_t Room = 0);
  //! Charges (or, negative, gives back) what is held already.
  void Add(tHold Kind, int64_t Bytes);
  //! Sets what a kind holds now (Untaken).
  void Set(tHold Kind, int64_t Bytes);
  int64_t Held(tHold Kind) const { return held_[size_t(Kind)].load(); }
  //! Much memory was freed (tClientBudget::NoteFreed).
  void NoteFreed();
  //! The client's answers wait past their bound: its results and requests wait for it, not for the
  //! server, and hold none of its user's other connections.
  void SetHeld(bool Held) { waitsForClient_ = Held; }
  int64_t Total() const;
  const QString& User() const { return user_; }

private:
  friend class tClientBudget;
  std::shared_ptr<tClientBudget> budget_;
  QString user_;
  std::array<std::atomic<int64_t>, kHoldKinds> held_{};
  std::atomic<bool> waitsForClient_ = false;
};

//! The budget of the whole server and the users' share of it.
class tClientBudget : public std::enable_shared_from_this<tClientBudget> {
public:
  //! LargeWorks: how many large works of all users go at once (0: half the processors, 2 at least).
  tClientBudget(int64_t TotalBytes, int64_t UserBytes, int LargeWorks = 0);
  //! The holdings of a new connection of a user.
  std::shared_ptr<tHolding> Open(const QString& User);
  int64_t TotalBytes() const { return total_; }
  int64_t UserBytes() const { return share_; }
  //! What the connections of a user hold in all.
  int64_t HeldBy(const QString& User);
  //! Notes that much memory was freed (a large frame, list or answer, or a connection gone): it goes
  //! back to the system once the server is quiet (GiveBackDue).
  void NoteFreed();
  //! True, once after NoteFreed, when no frame, call, execution or delivery of any client has been
  //! under way since the previous look, and no memory was freed within the last AfterMs (at NowMs, of
  //! SteadyMs): what was freed may go back to the system without slowing any client, nor making the
  //! large work of one that goes on soon fault it in again. Looked at from one thread, at intervals.
  bool GiveBackDue(int64_t AfterMs = 0, int64_t NowMs = SteadyMs());
  //! The monotonic clock GiveBackDue is told by, in milliseconds.
  static int64_t SteadyMs();

  //! The machine's "SOFTWARE\\MAV\\HdaGate" values: "ClientMemory" (MiB for all clients, default
  //! 512, at least 16) and "UserMemoryShare" (percent of it for one user, default 25, 1 to 100).
  static int64_t SettingTotalBytes();
  static int64_t SettingUserBytes(int64_t TotalBytes);

private:
  friend class tHolding;
  bool Take(tHolding& Holding, tHold Kind, int64_t Bytes, int64_t Room);
  void Close(tHolding* Holding);

  int64_t total_;
  int64_t share_;
  int largeWorks_;
  std::mutex lock_;
  std::vector<tHolding*> holdings_;
  //! Charges taken, and their count at the previous look of GiveBackDue.
  uint64_t taken_ = 0;
  uint64_t lookedAt_ = 0;
  //! When memory was last freed (SteadyMs).
  std::atomic<int64_t> freedAt_ = 0;
  std::atomic<bool> freed_ = false;
};

}  // namespace nsApp
