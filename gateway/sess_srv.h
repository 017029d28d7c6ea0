#pragma once
// The server end of kernel sessions: the partner "SESSIONSERVER" and the item that registers a
// server identifier with the kernel, hands connect and data requests to its handlers and answers
// with the result word 1 followed by the handler's bytes.
#include <cstdint>
#include <functional>

#include "gateway/write_system_stg.h"
#include "link/wd_part.h"

namespace mav {

inline constexpr int32_t MAVSESS_SRV_CONNECT = 773;
inline constexpr int32_t MAVSESS_SRV_DATA = 776;
inline constexpr int32_t MAVSESS_SRV_END = 777;
inline constexpr int32_t MAVSESS_SRV_DISCONNECT = 785;
inline constexpr int32_t MAVSESS_SRV_REGISTER = 783;
inline constexpr int32_t MAVSESS_SRV_UNREGISTER = 784;

//! The partner "SESSIONSERVER" with its 8-byte prefix; one per program.
class TMAVSSrvPartner : public TWDPartner {
public:
  TMAVSSrvPartner();
  //! The program's partner, made at first use.
  static TMAVSSrvPartner& Instance();
};

class TMAVSessSrv;
using TMAVSessSrvEvent = std::function<void(TMAVSessSrv* sender)>;
using TMAVSessSrvClientEvent = std::function<void(TMAVSessSrv* sender, int32_t client)>;

//! A session server registered under ServerID.
class TMAVSessSrv : public TWdPartnerItem {
public:
  //! Attaches to the program's partner (kernel started at once when it is attached).
  TMAVSessSrv();
  //! Unregisters and detaches.
  ~TMAVSessSrv() override;

  //! Attaches the partner when it is not; when it is, sends {783, ServerID}. Nothing while
  //! ServerID is 0.
  void Register();
  //! When registered, sends {784, ServerID} while the partner is attached.
  void Unregister();
  bool IsRegistered() const { return registered_; }
  //! The kernel's result of the last registration sent (0 before any).
  int32_t RegisterResult() const { return registerResult_; }

  uint16_t ServerID = 0;
  bool AutoRegister = true;
  TMAVSessSrvEvent OnClientConnect;
  TMAVSessSrvEvent OnClientData;
  TMAVSessSrvClientEvent OnClientDisconnect;
  TMAVSessSrvEvent OnStart;
  TMAVSessSrvEvent OnStop;

  //! The exchange of the request being answered.
  mavArc::TmavSessExchange Exchange;

  void KernelStarted() override;
  void KernelStopped() override;
  void MessageArrived(const uint8_t* whole, const uint8_t* data, int32_t count) override;
  //! Raises "Ошибка в установке выходных данных." when no handler answered.
  bool RequestArrived(const uint8_t* whole, const uint8_t* data, int32_t count,
                      std::vector<uint8_t>& answer) override;

private:
  void SendWords(int32_t message);
  bool registered_ = false;
  int32_t registerResult_ = WD_S_OK;
};

}  // namespace mav
