#include "link/fake_kernel.h"

#include "platform/exceptions.h"

namespace mav {

class FakePilot : public IWdPilot {
public:
  FakePilot(std::shared_ptr<FakeKernel> kernel, std::string name) : kernel_(std::move(kernel)), name_(std::move(name)) {}

  int32_t GetState(int32_t& state) override {
    kernel_->calls.push_back("GetState " + name_);
    state = kernel_->state;
    return WD_S_OK;
  }
  int32_t Advise(IWdPilotSink* sink, uint32_t& cookie) override {
    kernel_->calls.push_back("Advise " + name_);
    if (kernel_->adviseResult != WD_S_OK) return kernel_->adviseResult;
    cookie = ++kernel_->nextCookie_;
    kernel_->attachments_[cookie] = {name_, sink};
    return WD_S_OK;
  }
  int32_t Unadvise(uint32_t cookie) override {
    kernel_->calls.push_back("Unadvise " + name_);
    kernel_->attachments_.erase(cookie);
    return WD_S_OK;
  }
  int32_t Send(uint32_t cookie, uint32_t item, int32_t size, const uint8_t* buffer) override {
    kernel_->calls.push_back("Send " + name_);
    kernel_->sent.push_back({name_, cookie, item, std::vector<uint8_t>(buffer, buffer + size)});
    return kernel_->sendResult;
  }

private:
  std::shared_ptr<FakeKernel> kernel_;
  std::string name_;
};

std::shared_ptr<IWdPilot> FakeKernel::GetPartner(const std::string& name) {
  calls.push_back("GetPartner " + name);
  if (!answering) return nullptr;
  return std::make_shared<FakePilot>(shared_from_this(), name);
}

WdKernelFactory FakeKernel::Factory() {
  std::weak_ptr<FakeKernel> weak = shared_from_this();
  return [weak](const std::string& host) -> std::shared_ptr<IWdServer> {
    auto kernel = weak.lock();
    if (!kernel) throw Exception("no kernel");
    kernel->hosts.push_back(host);
    if (!kernel->failText.empty()) throw Exception(kernel->failText);
    ++kernel->creations;
    return kernel;
  };
}

void FakeKernel::SetState(int32_t newState) {
  state = newState;
  const auto attachments = attachments_;
  for (const auto& [cookie, a] : attachments) {
    if (attachments_.count(cookie)) a.sink->OnState(newState);
  }
}

void FakeKernel::Shutdown() {
  const auto attachments = attachments_;
  for (const auto& [cookie, a] : attachments) {
    if (attachments_.count(cookie)) a.sink->OnShutdown();
  }
}

void FakeKernel::Deliver(const std::string& partner, uint32_t item, const std::vector<uint8_t>& bytes) {
  const auto attachments = attachments_;
  for (const auto& [cookie, a] : attachments) {
    if (a.partner == partner && attachments_.count(cookie)) a.sink->OnMessage(item, static_cast<int32_t>(bytes.size()), bytes.data());
  }
}

int32_t FakeKernel::Request(const std::string& partner, uint32_t item, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& answer) {
  for (const auto& [cookie, a] : attachments_) {
    if (a.partner != partner) continue;
    IWdRequestSink* requests = a.sink->RequestSink();
    return requests ? requests->OnRequest(item, static_cast<int32_t>(bytes.size()), bytes.data(), answer) : WD_E_FAIL;
  }
  return WD_E_FAIL;
}

int FakeKernel::Advised(const std::string& partner) const {
  int count = 0;
  for (const auto& [cookie, a] : attachments_) count += a.partner == partner;
  return count;
}

}  // namespace mav
