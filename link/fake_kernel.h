#pragma once
// An in-process kernel for tests: scripted state, shutdown and messages; every call and every
// send recorded.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/wd_itf.h"

namespace mav {

class FakeKernel : public IWdServer, public std::enable_shared_from_this<FakeKernel> {
public:
  struct Sent {
    std::string partner;
    uint32_t cookie = 0;
    uint32_t item = 0;
    std::vector<uint8_t> bytes;
  };

  //! The state GetState answers.
  int32_t state = 1;
  //! Whether GetPartner answers (false: the kernel is gone).
  bool answering = true;
  //! What Advise and Send return.
  int32_t adviseResult = WD_S_OK;
  int32_t sendResult = WD_S_OK;
  //! Calls in order: "GetPartner <name>", "Advise <name>", "GetState <name>", "Unadvise <name>",
  //! "Send <name>".
  std::vector<std::string> calls;
  //! Every message sent.
  std::vector<Sent> sent;

  std::shared_ptr<IWdPilot> GetPartner(const std::string& name) override;

  //! A factory that hands out this kernel; each creation counted, or raising the text when set.
  WdKernelFactory Factory();
  int creations = 0;
  std::string failText;
  std::vector<std::string> hosts;

  //! Tells every attached sink the state.
  void SetState(int32_t newState);
  //! Tells every attached sink the kernel shuts down.
  void Shutdown();
  //! Delivers a message to the attachments of a partner name.
  void Deliver(const std::string& partner, uint32_t item, const std::vector<uint8_t>& bytes);
  //! Hands a request to the first attachment of a partner name; its result.
  int32_t Request(const std::string& partner, uint32_t item, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& answer);
  //! Number of attachments of a partner name.
  int Advised(const std::string& partner) const;

private:
  friend class FakePilot;
  struct Attachment {
    std::string partner;
    IWdPilotSink* sink = nullptr;
  };
  std::map<uint32_t, Attachment> attachments_;
  uint32_t nextCookie_ = 0;
};

}  // namespace mav
