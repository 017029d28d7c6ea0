/*
 * Keeps a server identifier registered with the kernel and turns the kernel's calls into handler
 * calls. Every packet starts with two little-endian words: the message number, then the server
 * identifier when sending or the client number when receiving. ServerID has to be set before
 * Register. A request fills Exchange, runs one handler and takes its bytes from Exchange.Answer,
 * while one-way messages can only end a client. registered_ follows the last registration result
 * and is dropped by Unregister or a kernel stop.
 */
#include "gateway/sess_srv.h"

#include <cstring>

#include "platform/kept.h"
#include "platform/log.h"

namespace mav {

namespace {

int32_t Le32At(const uint8_t* p) {
  // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more never shifts
  // into a sign bit.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TMAVSSrvPartner::TMAVSSrvPartner() : TWDPartner("SESSIONSERVER", 8) {}

TMAVSSrvPartner& TMAVSSrvPartner::Instance() {
  static TMAVSSrvPartner* partner = Keep(new TMAVSSrvPartner());
  return *partner;
}

TMAVSessSrv::TMAVSessSrv() { SetPartner(&TMAVSSrvPartner::Instance()); }

TMAVSessSrv::~TMAVSessSrv() {
  try {
    Unregister();
  } catch (...) {
    // An exception leaving a destructor would end the program; caught here, it still lets the
    // detach below run.
    mav::log::Caught("Отмена регистрации сервера сессий");
  }
  SetPartner(nullptr);
}

void TMAVSessSrv::SendWords(int32_t message) {
  uint8_t prefix[8];
  PutLe32(prefix, static_cast<uint32_t>(message));
  PutLe32(prefix + 4, ServerID);
  const int32_t result = Partner()->SendData(this, prefix, 0, nullptr);
  if (message != MAVSESS_SRV_REGISTER) return;
  registerResult_ = result;
  registered_ = result == WD_S_OK;
}

void TMAVSessSrv::Register() {
  // No identifier yet: nothing to register (an item attached to a live kernel starts at once).
  if (!Partner() || ServerID == 0) return;
  if (!Partner()->IsAdvised()) {
    // Attaching tells the item that the kernel started, which registers with AutoRegister.
    Acquire();
    // With AutoRegister the nested call from KernelStarted has already registered, so a second
    // send is skipped; without it, control falls through to the send.
    if (!Partner()->IsAdvised() || registered_) return;
  }
  SendWords(MAVSESS_SRV_REGISTER);
}

void TMAVSessSrv::Unregister() {
  if (!registered_) return;
  // Cleared before sending, so a throwing send cannot leave the item marked as registered.
  registered_ = false;
  if (Partner() && Partner()->IsAdvised()) SendWords(MAVSESS_SRV_UNREGISTER);
}

void TMAVSessSrv::KernelStarted() {
  if (AutoRegister) Register();
  CallEvent([this](TWdPartnerItem*) {
    if (OnStart) OnStart(this);
  });
}

void TMAVSessSrv::KernelStopped() {
  registered_ = false;
  registerResult_ = WD_S_OK;
  CallEvent([this](TWdPartnerItem*) {
    if (OnStop) OnStop(this);
  });
}

void TMAVSessSrv::MessageArrived(const uint8_t* whole, const uint8_t*, int32_t count) {
  if (count < 0 || !whole) return;
  const int32_t message = Le32At(whole);
  const int32_t client = Le32At(whole + 4);
  Exchange.ClientNumber = client;
  if ((message == MAVSESS_SRV_END || message == MAVSESS_SRV_DISCONNECT) && OnClientDisconnect)
    OnClientDisconnect(this, client);
}

bool TMAVSessSrv::RequestArrived(const uint8_t* whole, const uint8_t* data, int32_t count,
                                 std::vector<uint8_t>& answer) {
  answer.clear();
  if (IsDestroying()) return false;
  // Nothing of the last exchange survives into this one.
  Exchange.ClientNumber = Le32At(whole + 4);
  Exchange.Request.assign(data, data + count);
  Exchange.Answer.clear();
  const int32_t message = Le32At(whole);
  if (message == MAVSESS_SRV_CONNECT && OnClientConnect)
    OnClientConnect(this);
  else if (message == MAVSESS_SRV_DATA && OnClientData)
    OnClientData(this);
  // An empty answer is the only sign that no handler replied, so a handler cannot answer with zero
  // bytes.
  if (Exchange.Answer.empty()) throw EWDError("Ошибка в установке выходных данных.");
  answer.resize(4 + Exchange.Answer.size());
  PutLe32(answer.data(), 1);
  std::memcpy(answer.data() + 4, Exchange.Answer.data(), Exchange.Answer.size());
  Exchange.Answer.clear();
  return true;
}

}  // namespace mav
