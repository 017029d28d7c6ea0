#pragma once
// The message kernel's interfaces as the programs call them: the kernel object, its named partner
// channels and the sinks a program gives the kernel. Results are 0 on success.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com_result.h"

namespace mav {

inline constexpr int32_t WD_S_OK = 0;
inline constexpr int32_t WD_E_FAIL = E_FAIL;
//! The kernel refuses what the caller may not do (registering a server, for one).
inline constexpr int32_t WD_E_ACCESSDENIED = static_cast<int32_t>(0x80070005u);

class IWdRequestSink;

//! What a partner offers the kernel: shutdown, state changes and one-way messages.
class IWdPilotSink {
public:
  virtual ~IWdPilotSink() = default;
  //! The kernel is going away.
  virtual int32_t OnShutdown() = 0;
  //! The kernel's state: only zero (stopped) and non-zero (started) matter.
  virtual int32_t OnState(int32_t state) = 0;
  //! A one-way message for an item, prefix included.
  virtual int32_t OnMessage(uint32_t item, int32_t size, const uint8_t* buffer) = 0;
  //! The request sink of a server partner; nullptr when the partner takes no requests.
  virtual IWdRequestSink* RequestSink() { return nullptr; }
};

//! What a server partner offers besides: a request in, the answer bytes out, synchronously.
class IWdRequestSink {
public:
  virtual ~IWdRequestSink() = default;
  //! Answers a request for an item; 0 with the answer, or a failure (the kernel's call fails).
  virtual int32_t OnRequest(uint32_t item, int32_t size, const uint8_t* data, std::vector<uint8_t>& answer) = 0;
};

//! A named partner channel of the kernel.
class IWdPilot {
public:
  virtual ~IWdPilot() = default;
  //! The kernel's state.
  virtual int32_t GetState(int32_t& state) = 0;
  //! Attaches a sink; the cookie names the attachment.
  virtual int32_t Advise(IWdPilotSink* sink, uint32_t& cookie) = 0;
  //! Detaches the sink of a cookie.
  virtual int32_t Unadvise(uint32_t cookie) = 0;
  //! Sends a message (prefix included) for an item of the attachment.
  virtual int32_t Send(uint32_t cookie, uint32_t item, int32_t size, const uint8_t* buffer) = 0;
};

//! The kernel object.
class IWdServer {
public:
  virtual ~IWdServer() = default;
  //! The partner of a name; nullptr when the kernel does not answer.
  virtual std::shared_ptr<IWdPilot> GetPartner(const std::string& name) = 0;
};

//! Creates the kernel object on a host ("" for this computer); raises with the reason when it
//! cannot, nullptr when the object gives no kernel interface.
using WdKernelFactory = std::function<std::shared_ptr<IWdServer>(const std::string& host)>;

}  // namespace mav
