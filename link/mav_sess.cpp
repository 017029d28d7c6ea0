/*
 * Runs the client side of sessions over one partner shared by the process. Commands leave through
 * SendCommand as an 8-byte prefix and a payload; answers come back through MessageArrived, which
 * moves the flags and raises the events. The connected flag therefore follows the kernel's
 * answers, starts and stops, not the mere sending of a connect or disconnect.
 */
#include "link/mav_sess.h"

#include <cstring>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/log.h"

namespace mav {
namespace {

// Only a weak reference is kept here, so the partner dies with its last client and the next client
// creates a new one.
std::weak_ptr<TMAVSessPartner>& SharedPartner() {
  static std::weak_ptr<TMAVSessPartner> partner;
  return partner;
}

std::shared_ptr<TMAVSessPartner> AttachShared() {
  auto partner = SharedPartner().lock();
  if (!partner) {
    partner = std::make_shared<TMAVSessPartner>();
    SharedPartner() = partner;
  }
  return partner;
}

}  // namespace

TMAVSessPartner::TMAVSessPartner() : TWDPartner("SESSION", 8) {}

TMAVSessPartner* TMAVSessPartner::Shared() { return SharedPartner().lock().get(); }

TMAVSessClient::TMAVSessClient() : sharedPartner_(AttachShared()) { SetPartner(sharedPartner_.get()); }

TMAVSessClient::~TMAVSessClient() {
  // An exception leaving a destructor would terminate the program, so a failed farewell is only
  // logged.
  try {
    if (IsStarted() && IsConnected()) SendCommand(MAVSESS_CMD_DISCONNECT, nullptr, 0);
  } catch (...) {
    log::Caught("Отключение клиента сессий");
  }
  // Detaches while the partner is still alive: sharedPartner_ is released only after this body.
  SetPartner(nullptr);
}

void TMAVSessClient::SendCommand(int32_t command, const void* payload, int32_t length) {
  if (!IsStarted() || !Partner() || !Partner()->IsAdvised()) throw EWDError("MAVSession: Pilot Not Active");
  // The command fills the first four bytes; the other four, where answers carry their status, go
  // out as zero.
  unsigned char prefix[8] = {};
  StoreLe32(prefix, static_cast<uint32_t>(command));
  Partner()->SendData(this, prefix, length, payload);
}

void TMAVSessClient::Connect(const void* data, int32_t length) {
  Acquire();
  if (!IsStarted()) throw EWDError("Соединение не установлено. Запустите WTelvar и контроллер.");
  if (IsConnected()) throw EWDError("Соединение уже установлено");
  if (length < 0) length = 0;
  // Four 32-bit fields come first, then the data: 5 bytes of data make a buffer of 21. A negative
  // length was turned into 0 above, so the 16-byte head is present in any case.
  std::vector<unsigned char> buffer(16 + static_cast<size_t>(length));
  StoreLe32(buffer.data(), 0);
  StoreLe32(buffer.data() + 4, static_cast<uint32_t>(ServerID));
  StoreLe32(buffer.data() + 8, static_cast<uint32_t>(LADest));
  StoreLe32(buffer.data() + 12, static_cast<uint32_t>(length));
  if (length > 0) std::memcpy(buffer.data() + 16, data, length);
  SendCommand(MAVSESS_CMD_CONNECT, buffer.data(), static_cast<int32_t>(buffer.size()));
}

void TMAVSessClient::SendData(const void* packet, int32_t length) {
  if (!IsConnected()) throw EWDError("MAVSess Not Connected");
  if (IsBusy()) throw EWDError("MAVSess Data Send BUSY");
  // Set before the send, so that an answer arriving within it can clear the flag; set afterwards,
  // the flag would stay with no answer left to come.
  flags_ |= kBusy;
  try {
    SendCommand(MAVSESS_CMD_DATA, packet, length);
  } catch (...) {
    flags_ &= ~kBusy;
    throw;
  }
}

void TMAVSessClient::EndExchange() {
  if (!IsConnected()) throw EWDError("MAVSess Not Connected");
  SendCommand(MAVSESS_CMD_END_EXCHANGE, nullptr, 0);
}

void TMAVSessClient::Disconnect() {
  if (!IsConnected()) throw EWDError("MAVSess Not Connected");
  SendCommand(MAVSESS_CMD_DISCONNECT, nullptr, 0);
}

void TMAVSessClient::KernelStarted() {
  flags_ = kStarted;
  lastStatus_ = 1;
  CallOnStart();
}

void TMAVSessClient::KernelStopped() {
  flags_ = 0;
  lastStatus_ = 0;
  CallOnStop();
}

// Reads 8 bytes from whole, so the caller must pass at least a full prefix.
void TMAVSessClient::MessageArrived(const uint8_t* whole, const uint8_t* data, int32_t count) {
  const auto command = static_cast<int32_t>(LoadLe32(whole));
  const auto status = static_cast<int32_t>(LoadLe32(whole + 4));
  lastStatus_ = status;
  // A failed answer to any command ends the session here: OnError runs first, while the old flags
  // still stand, and OnDisconnect follows.
  if (status != 1) {
    if (OnError) OnError(this, command);
    Disconnected();
    return;
  }
  switch (command) {
    case MAVSESS_ANS_CONNECT:
      flags_ |= kConnected;
      CallOnConnect(data, count);
      break;
    case MAVSESS_ANS_DISCONNECT:
      Disconnected();
      break;
    case MAVSESS_ANS_DATA:
      flags_ &= ~kBusy;
      CallOnDataRecv(data, count);
      break;
    default:
      throw EWDError("Unknown Command in MAVSess = " + std::to_string(command));
  }
}

void TMAVSessClient::Disconnected() {
  // The flags are reset before the event, so a handler already sees the client as unconnected.
  flags_ = kStarted;
  if (!WdServ().IsActive()) Release();
  CallOnDisconnect();
}

void TMAVSessClient::CallNotify(const TMAVSessNotifyEvent& event) {
  if (event) event(this);
}

void TMAVSessClient::CallDataEvent(const TMAVSessDataEvent& event, const uint8_t* data, int32_t count) {
  if (event) event(this, data, count);
}

void TMAVSessClient::CallOnConnect(const uint8_t* data, int32_t count) { CallDataEvent(OnConnect, data, count); }
void TMAVSessClient::CallOnDataRecv(const uint8_t* data, int32_t count) { CallDataEvent(OnDataRecv, data, count); }
void TMAVSessClient::CallOnDisconnect() { CallNotify(OnDisconnect); }
void TMAVSessClient::CallOnStop() { CallNotify(OnStop); }
void TMAVSessClient::CallOnStart() { CallNotify(OnStart); }

}  // namespace mav
