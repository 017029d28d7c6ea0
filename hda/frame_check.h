#pragma once
// The check of what a remote client sends, made on the bytes as they arrive and before any of them
// reaches the remote-objects decoder. The stream is a run of frames, each a 32-bit little-endian
// length and a packet of exactly that many bytes (a 16-bit kind, the object's name, the kind's
// fields; numbers little-endian, strings as a byte count and UTF-16). A client sends four kinds:
// attach (4, a flag), detach (5), ping (10) and a call (6: method kind 0, the method's index, its
// arguments as variants, a serial id and a property index). A call must name a method, carry
// exactly its arguments, each of its parameter's kind; lists hold at most a call's items and no
// more than the bytes left can carry; lists and strings are the only containers (no maps, no lists
// inside lists, no types by name) and variants nest a few levels at most; what the call would take
// once decoded stays within a bound. An object is attached once until it is detached (the host
// would send each of its signals again for every attach), and to a few objects at most. The first
// byte that breaks these ends the check.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace nsApp {

//! What the estimate of a call's decoded size charges each variant (an argument, an element, a
//! variant inside another) and each list.
inline constexpr int64_t kDecodedVariantBytes = 32;
//! What it charges each string besides its characters (a string list's element, a variant's).
inline constexpr int64_t kDecodedStringBytes = 48;

//! Follows the frames of one client.
class tFrameCheck {
public:
  struct tLimits {
    //! The longest frame, its length field not counted.
    int64_t FrameBytes = 0;
    //! The most elements one list holds.
    int64_t ListItems = 0;
    //! The most one call's arguments may take once decoded, as the estimate charges them.
    int64_t DecodedBytes = 0;
    //! How deep variants may be wrapped in one another.
    int Nesting = 4;
  };
  //! Methods: by the index a call names, the meta type ids of its parameters (bool, int, uint,
  //! qlonglong, QString, QStringList, QVariantList or QVariant).
  tFrameCheck(std::vector<std::vector<int>> Methods, const tLimits& Limits);

  //! Follows the next bytes; false once the stream cannot be a client's, then and ever after.
  bool Feed(const char* Data, int64_t Size);
  //! How many of the bytes fed, from the first, end whole frames that passed.
  int64_t Passed() const { return passed_; }
  //! Part of a frame has come and not all of it.
  bool InFrame() const;
  //! Why the stream was refused, in Russian; empty while it passes.
  const QString& Refusal() const { return refusal_; }
  //! The length a frame declared when it was refused as longer than the longest; else 0.
  int64_t Oversized() const { return oversized_; }
  //! Of the latest frame that passed: the method it calls (-1 for any other packet), and what its
  //! arguments take once decoded, as the estimate charges them.
  int LastMethod() const { return lastMethod_; }
  int64_t LastCost() const { return lastCost_; }
  //! Of the latest frame that passed: the elements of its longest list (0 without a list).
  int64_t LastItems() const { return lastItems_; }

private:
  enum class tStep : uint8_t;
  struct tTask {
    tStep Step;
    //! The parameter's meta type id, or a scalar's byte count.
    int Type = 0;
    //! How many more of the same are due.
    uint32_t Count = 1;
    int Depth = 0;
  };
  int Need(const tTask& Task) const;
  bool Take(const tTask& Task, const unsigned char* Token);
  bool Value(int Type, int Depth);
  bool Charge(int64_t Bytes);
  bool Fail(const QString& Why);

  std::vector<std::vector<int>> methods_;
  tLimits limits_;
  std::vector<tTask> tasks_;
  //! The packet under way, and the name of the object an attach or detach names (UTF-16).
  uint16_t packet_ = 0;
  QByteArray name_;
  bool keepName_ = false;
  //! The objects attached, by name.
  std::vector<QByteArray> attached_;
  unsigned char token_[8] = {};
  int got_ = 0;
  int64_t skip_ = 0;
  int64_t frameLeft_ = 0;
  int64_t cost_ = 0;
  int method_ = -1;
  int64_t fed_ = 0;
  int64_t passed_ = 0;
  int64_t oversized_ = 0;
  int lastMethod_ = -1;
  int64_t lastCost_ = 0;
  int64_t items_ = 0;
  int64_t lastItems_ = 0;
  QString refusal_;
};

}  // namespace nsApp
