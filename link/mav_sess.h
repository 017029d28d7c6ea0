#pragma once
// Sessions through the message kernel: the shared partner "SESSION" and the session client that
// connects to a node (ServerID at LADest), sends one data packet at a time, ends the exchange,
// disconnects and turns the kernel's answers into events. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>

#include "link/wd_part.h"

namespace mav {

//! Session commands, client to kernel.
inline constexpr int32_t MAVSESS_CMD_DATA = 0x10003;
inline constexpr int32_t MAVSESS_CMD_CONNECT = 0x10004;
inline constexpr int32_t MAVSESS_CMD_DISCONNECT = 0x10005;
inline constexpr int32_t MAVSESS_CMD_END_EXCHANGE = 0x10007;
//! Session answers, kernel to client (status 1 is success).
inline constexpr int32_t MAVSESS_ANS_CONNECT = 0x10004;
inline constexpr int32_t MAVSESS_ANS_DISCONNECT = 0x10005;
inline constexpr int32_t MAVSESS_ANS_DATA = 0x10006;

//! The partner "SESSION", prefix 8, shared by every client of the process.
class TMAVSessPartner : public TWDPartner {
public:
  TMAVSessPartner();
  //! The shared partner, created with the first client; nullptr when there is none.
  static TMAVSessPartner* Shared();
};

class TMAVSessClient;
using TMAVSessErrorEvent = std::function<void(TMAVSessClient* sender, int32_t aCmd)>;
using TMAVSessDataEvent = std::function<void(TMAVSessClient* sender, const uint8_t* aDataPtr, int32_t aDataLen)>;
using TMAVSessNotifyEvent = std::function<void(TMAVSessClient* sender)>;

//! A session to one remote node.
class TMAVSessClient : public TWdPartnerItem {
public:
  static constexpr uint8_t kStarted = 1;
  static constexpr uint8_t kConnected = 2;
  static constexpr uint8_t kBusy = 4;

  //! Attaches to the shared partner, creating it when needed.
  TMAVSessClient();
  ~TMAVSessClient() override;

  //! Opens the session with the connect data; the answer sets connected.
  void Connect(const void* data, int32_t length);
  //! Sends a data packet; busy until its answer.
  void SendData(const void* packet, int32_t length);
  //! Tells the node the exchange is over.
  void EndExchange();
  //! Asks the kernel to close the session; connected stays until the answer.
  void Disconnect();
  //! The common send of a command with its payload.
  void SendCommand(int32_t command, const void* payload, int32_t length);

  //! Flags: kStarted, kConnected, kBusy.
  uint8_t Flags() const { return flags_; }
  bool IsStarted() const { return flags_ & kStarted; }
  bool IsConnected() const { return flags_ & kConnected; }
  bool IsBusy() const { return flags_ & kBusy; }
  //! 1 after a start, 0 after a stop, else the status of the last answer.
  int32_t LastStatus() const { return lastStatus_; }

  int32_t LADest = 0;
  int32_t ServerID = 0;
  TMAVSessNotifyEvent OnStart;
  TMAVSessNotifyEvent OnStop;
  TMAVSessNotifyEvent OnDisconnect;
  TMAVSessErrorEvent OnError;
  TMAVSessDataEvent OnConnect;
  TMAVSessDataEvent OnDataRecv;

  void KernelStarted() override;
  void KernelStopped() override;
  void MessageArrived(const uint8_t* whole, const uint8_t* data, int32_t count) override;

protected:
  virtual void CallDataEvent(const TMAVSessDataEvent& event, const uint8_t* data, int32_t count);
  virtual void CallOnConnect(const uint8_t* data, int32_t count);
  virtual void CallOnDataRecv(const uint8_t* data, int32_t count);
  virtual void CallOnDisconnect();
  virtual void CallOnStop();
  virtual void CallOnStart();

private:
  void Disconnected();
  void CallNotify(const TMAVSessNotifyEvent& event);

  uint8_t flags_ = 0;
  int32_t lastStatus_ = 0;
  std::shared_ptr<TMAVSessPartner> sharedPartner_;
};

}  // namespace mav
