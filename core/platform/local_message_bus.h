#pragma once
// Window messages between the programs of one user. A program that listens for a registered
// message serves a local socket <runtime>/msg/<NAME>/<pid>-<n> (NAME: the message name in upper
// case, encoded as a file name; directories 0700; peers of another user other than root are turned
// away). A broadcast connects to every socket of the name and writes one frame, integers
// little-endian:
//   "MAVM" | version 1 (u8) | flags (u8, 1: the sender waits for an answer) | name length (u16) |
//   wParam (u32) | lParam (u32) | data length (u32) | name (UTF-8) | data
// A waiting sender then reads "MAVA" | answer (i64). Listeners in the sending process itself are
// called directly on the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mav {

//! A message as a listener receives it.
struct LocalMessage {
  //! The receiving process's id of the registered name.
  uint32_t msg = 0;
  std::string name;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  //! Optional bytes carried with the message (copy-data).
  std::string data;
  //! Whether the sender waits for the handler's answer.
  bool answerWanted = false;
};

//! Handles a message on the main thread; the result answers a sent message.
using LocalMessageHandler = std::function<int64_t(const LocalMessage&)>;

//! Listens for one registered message while it lives. Create and destroy it on the main thread,
//! which must run an event loop; its handler may destroy it.
class MessageListener {
public:
  MessageListener(uint32_t msg, LocalMessageHandler handler);
  ~MessageListener();
  MessageListener(const MessageListener&) = delete;
  MessageListener& operator=(const MessageListener&) = delete;

  //! Whether the socket is served.
  bool IsListening() const;
  //! Why it is not (an errno value), 0 while listening.
  int Error() const;
  //! The socket served.
  std::string SocketPath() const;

  class Impl;

private:
  Impl* impl_;
};

//! What a broadcast reached.
struct BroadcastResult {
  //! The listeners could be enumerated (none is no failure).
  bool ok = false;
  //! Listeners that took the message.
  int delivered = 0;
  //! Answers of the listeners that answered a sent message.
  std::vector<int64_t> answers;
};

//! Result of decoding a frame.
enum class FrameStatus { Complete, Incomplete, Malformed };

class LocalMessageBus {
public:
  //! How long a sender waits for each listener by default.
  static constexpr int kSendTimeoutMs = 5000;
  //! Largest name and data a frame carries.
  static constexpr size_t kMaxName = 1024;
  static constexpr size_t kMaxData = 16u << 20;

  //! Delivers a registered message to every listener and waits for each answer (at most
  //! timeoutMs for each); ok is false for an unregistered id or no runtime directory.
  static BroadcastResult Send(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string_view data = {},
                              int timeoutMs = kSendTimeoutMs);
  //! Delivers a registered message to every listener without waiting for its handling.
  static BroadcastResult Post(uint32_t msg, uint32_t wParam, uint32_t lParam, std::string_view data = {});

  //! The directory of the listeners of a message name; "" with *error set when it cannot be had.
  static std::string ListenerDir(std::string_view name, int* error = nullptr);
  //! The frame of a message (msg is not carried: receivers know the name).
  static std::string EncodeFrame(const LocalMessage& message);
  //! Decodes the frame at the front of bytes; on Complete, used is its length.
  static FrameStatus DecodeFrame(std::string_view bytes, LocalMessage& message, size_t& used);
};

}  // namespace mav
