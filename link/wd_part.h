#pragma once
// The link of a process to the message kernel: the one kernel link (TWdServ) that creates the
// kernel object and retries every 2000 ms while it is missing (every 250 ms, without a word, while
// a kernel of this computer may still be starting), named partner channels
// (TWDPartner) that receive the kernel's callbacks, and items (TWdPartnerItem) attached to a
// partner, through which a program sends and receives. Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/wd_itf.h"
#include "platform/exceptions.h"

class QTimer;

namespace mav {

class TWDPartner;
class TWdPartnerItem;

//! The exception of the link.
class EWDError : public Exception {
public:
  using Exception::Exception;
};

//! Where the link's failures in callbacks go: warnings "wdlink: text" of the process's logger
//! (platform/log.h) unless a test installs a hook.
void WdLog(const std::string& text);
//! Installs the hook of WdLog; an empty hook restores the process's logger.
void SetWdLogHook(std::function<void(const std::string&)> hook);

//! The process's link to the kernel.
class TWdServ {
public:
  //! The global link.
  static TWdServ& Instance();
  ~TWdServ();
  TWdServ(const TWdServ&) = delete;
  TWdServ& operator=(const TWdServ&) = delete;

  //! Switches the 2000 ms reconnect timer on or off.
  void SetActive(bool enabled);
  //! Whether the reconnect timer is on.
  bool IsActive() const { return active_; }
  //! Stores another host and drops the kernel object, so that the next Connect uses the host.
  void SetHost(const std::string& host);
  //! The computer of the kernel; "" for this one.
  const std::string& Host() const { return host_; }
  //! Probes a held kernel, or creates one and advises every partner.
  void Connect();
  //! Unadvises every partner and lets the kernel object go.
  void Disconnect();
  //! Disconnects once no partner is advised and the kernel has shut down or the timer is off.
  void CheckRelease();

  //! Number of registered partners.
  int PartnerCount() const { return static_cast<int>(partners_.size()); }
  //! Registered partner by index.
  TWDPartner* Partner(int index) const { return partners_.at(index); }
  //! The held kernel object, or nullptr.
  IWdServer* Kernel() const { return kernel_.get(); }
  //! Whether the kernel announced its shutdown since the last release.
  bool ShutdownFlag() const { return shutdown_; }

  //! Replaces how the kernel object is created (tests); an empty factory restores TCP.
  void SetKernelFactory(WdKernelFactory factory);
  //! The reconnect interval in milliseconds.
  static constexpr int kReconnectInterval = 2000;
  //! Milliseconds from the link's first attempt during which, with the timer on, a kernel of this
  //! computer that does not listen yet is waited for quietly (services start together).
  static constexpr int kStartWait = 5000;
  //! The reconnect interval meanwhile.
  static constexpr int kStartRetryInterval = 250;

private:
  friend class TWDPartner;
  TWdServ();
  void AddPartner(TWDPartner* partner);
  void RemovePartner(TWDPartner* partner);
  void SetShutdown() { shutdown_ = true; }
  void Tick();
  bool WaitForStart();
  void EndStartWait();

  std::vector<TWDPartner*> partners_;
  std::unique_ptr<QTimer> timer_;
  bool active_ = false;
  std::string host_;
  std::shared_ptr<IWdServer> kernel_;
  bool shutdown_ = false;
  bool connecting_ = false;
  bool failureReported_ = false;
  // The quiet wait at the start: running since the first failed attempt, over for good once the
  // kernel was reached or a failure reported.
  bool startWaiting_ = false;
  bool startOver_ = false;
  std::chrono::steady_clock::time_point startedAt_;
  WdKernelFactory factory_;
};

//! The global link.
inline TWdServ& WdServ() { return TWdServ::Instance(); }

//! A named partner channel; registers itself with the global link.
class TWDPartner : public IWdPilotSink, public IWdRequestSink {
public:
  TWDPartner(std::string name, int prefixLength);
  ~TWDPartner() override;
  TWDPartner(const TWDPartner&) = delete;
  TWDPartner& operator=(const TWDPartner&) = delete;

  //! The partner name given to the kernel.
  const std::string& Name() const { return name_; }
  //! Bytes of the partner's header in front of every message.
  int PrefixLength() const { return prefixLength_; }
  //! The attached items (not owned).
  const std::vector<TWdPartnerItem*>& Items() const { return items_; }
  //! The advise cookie; 0 when not advised.
  uint32_t Cookie() const { return cookie_; }

  //! Attaches to the kernel (connecting the link when needed) and passes its state to the items.
  void Advise();
  //! Detaches from the kernel.
  void Unadvise();
  //! Whether the partner holds the kernel's partner interface.
  bool IsAdvised() const { return pilot_ != nullptr; }
  //! Sends prefix and payload for an item; the kernel's send result (WD_E_FAIL when not advised).
  int32_t SendData(TWdPartnerItem* item, const void* prefix, int32_t size, const void* payload);

  //! The kernel shuts down: marks the link and unadvises.
  virtual void OnKernelShutdown();
  //! Non-zero: every item's KernelStarted; zero: KernelStopped.
  virtual void OnKernelState(int32_t state);

  int32_t OnShutdown() override;
  int32_t OnState(int32_t state) override;
  int32_t OnMessage(uint32_t item, int32_t size, const uint8_t* buffer) override;
  IWdRequestSink* RequestSink() override { return this; }
  int32_t OnRequest(uint32_t item, int32_t size, const uint8_t* data, std::vector<uint8_t>& answer) override;

private:
  friend class TWdPartnerItem;
  TWdPartnerItem* FindItem(uint32_t handle) const;
  void AddItem(TWdPartnerItem* item);
  void RemoveItem(TWdPartnerItem* item);

  std::string name_;
  int prefixLength_;
  std::vector<TWdPartnerItem*> items_;
  std::shared_ptr<IWdPilot> pilot_;
  uint32_t cookie_ = 0;
};

//! An item attached to a partner; the kernel knows it by a 32-bit handle.
class TWdPartnerItem {
public:
  using NotifyEvent = std::function<void(TWdPartnerItem* sender)>;

  TWdPartnerItem();
  virtual ~TWdPartnerItem();
  TWdPartnerItem(const TWdPartnerItem&) = delete;
  TWdPartnerItem& operator=(const TWdPartnerItem&) = delete;

  //! The partner the item is attached to, or nullptr.
  TWDPartner* Partner() const { return partner_; }
  //! Whether the item keeps its partner advised.
  bool Holds() const { return holds_; }
  //! The item's identifier towards the kernel.
  uint32_t Handle() const { return handle_; }
  //! Whether the destructor has begun.
  bool IsDestroying() const { return destroying_; }

  //! Moves the item to another partner; KernelStarted at once when that one is advised.
  void SetPartner(TWDPartner* partner);
  //! Advises the partner and holds it.
  void Acquire();
  //! Stops holding; the last holder unadvises the partner.
  void Release();

  //! Calls the event, when assigned, with the item as sender.
  virtual void CallEvent(const NotifyEvent& event);
  virtual void KernelStarted() = 0;
  virtual void KernelStopped() = 0;
  //! A message: the whole copy, the bytes behind the prefix and their count.
  virtual void MessageArrived(const uint8_t* whole, const uint8_t* data, int32_t count) = 0;
  //! A request (server partners): fills the answer and returns true, or false for no answer.
  virtual bool RequestArrived(const uint8_t* whole, const uint8_t* data, int32_t count, std::vector<uint8_t>& answer);

  //! The live item of a handle, or nullptr.
  static TWdPartnerItem* FromHandle(uint32_t handle);

private:
  friend class TWDPartner;
  TWDPartner* partner_ = nullptr;
  bool holds_ = false;
  bool destroying_ = false;
  uint32_t handle_ = 0;
};

}  // namespace mav
