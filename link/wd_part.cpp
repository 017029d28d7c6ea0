/*
 * Keeps a process attached to the message kernel and carries messages between the kernel and the
 * program's items. An item's Acquire leads to its partner's Advise, which has the link create the
 * kernel object; the link then advises the registered partners, and these pass the kernel's state
 * to their items. Incoming calls name an item by handle, which the partner resolves and checks
 * before the item's callback runs. Letting go runs the other way: once no partner is advised,
 * CheckRelease drops the kernel object if it has shut down or the timer is off.
 */
#include "link/wd_part.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "link/tcp_kernel.h"
#include "platform/log.h"
#include "platform/notifier.h"

namespace mav {
namespace {

std::function<void(const std::string&)>& LogHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Items are known to the kernel by handles, never by their addresses.
struct ItemTable {
  std::unordered_map<uint32_t, TWdPartnerItem*> items;
  uint32_t next = 0;

  // Gives out a handle that no live item uses. 0 is skipped because SendData passes it when there
  // is no item: after 0xFFFFFFFF the counter wraps to 0 and moves on to 1, or to the next free
  // number.
  uint32_t Add(TWdPartnerItem* item) {
    do {
      ++next;
    } while (next == 0 || items.count(next));
    items.emplace(next, item);
    return next;
  }
};

ItemTable& Items() {
  static ItemTable table;
  return table;
}

// Rethrows the current exception to read its text, so it may be called only while one is being
// handled; a bare throw without one ends the process.
std::string ExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Whether the exception being handled says that no kernel of this computer listens yet.
bool KernelNotRunning() {
  try {
    throw;
  } catch (const EWDKernelError& e) {
    return e.NotRunning();
  } catch (...) {
    return false;
  }
}

}  // namespace

void WdLog(const std::string& text) {
  if (auto& hook = LogHook()) return hook(text);
  log::Process().Write(log::Level::Warning, "wdlink: " + text, "wdlink");
}

void SetWdLogHook(std::function<void(const std::string&)> hook) { LogHook() = std::move(hook); }

// --- TWdServ ---

TWdServ& TWdServ::Instance() {
  static TWdServ link;
  return link;
}

TWdServ::TWdServ() = default;

TWdServ::~TWdServ() {
  // A timer that runs under an application already gone cannot be torn down any more.
  if (timer_ && timer_->timerId() > 0 && !QCoreApplication::instance()) (void)timer_.release();
  kernel_.reset();
}

void TWdServ::SetActive(bool enabled) {
  active_ = enabled;
  if (enabled && !timer_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(kReconnectInterval);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
    // The timer goes with the application, while it can still be stopped.
    if (auto* app = QCoreApplication::instance())
      QObject::connect(app, &QObject::destroyed, timer_.get(), [this] { timer_.reset(); });
  }
  if (timer_) {
    if (enabled) timer_->start();
    else timer_->stop();
  }
}

void TWdServ::Tick() {
  try {
    Connect();
  } catch (...) {
    WdLog(ExceptionText());
  }
}

void TWdServ::SetHost(const std::string& host) {
  if (host == host_) return;
  host_ = host;
  Disconnect();
}

void TWdServ::SetKernelFactory(WdKernelFactory factory) { factory_ = std::move(factory); }

void TWdServ::Connect() {
  // A message box shown for a failure runs the event loop, and the timer fires meanwhile.
  if (connecting_) return;
  connecting_ = true;
  // Clears the flag on every way out, a partner's exception included; if it stayed set, later
  // calls would return at once and the link would never connect again.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{connecting_};

  if (kernel_) {
    std::shared_ptr<IWdPilot> probe;
    try {
      probe = kernel_->GetPartner("SESSION");
    } catch (...) {
      // A kernel that does not answer is lost: disconnected below.
    }
    if (!probe) Disconnect();
    return;
  }

  std::shared_ptr<IWdServer> created;
  try {
    created = factory_ ? factory_(host_) : CreateKernel(host_);
  } catch (...) {
    const std::string text = ExceptionText();
    if (KernelNotRunning() && WaitForStart()) {
      DebugLog("Ожидание запуска WTelvar: " + text);
      return;
    }
    EndStartWait();
    if (!failureReported_) {
      failureReported_ = true;
      ShowMessage(text, ApplicationTitle(), MessageKind::Error);
    } else {
      DebugLog(text);
    }
    return;
  }
  failureReported_ = false;
  if (!created) return;
  EndStartWait();
  kernel_ = std::move(created);
  // Advise runs item callbacks that can create or destroy partners, so the loop walks a copy and
  // looks each partner up in the live list before touching it.
  const auto partners = partners_;
  for (auto* partner : partners) {
    if (std::find(partners_.begin(), partners_.end(), partner) != partners_.end()) partner->Advise();
  }
}

// Starts the quiet wait on the first failure and tells whether it still runs. With that failure at
// 0 ms the timer retries every 250 ms; a failure at 4750 ms is still quiet, while one at 5000 ms
// or later returns false and is reported.
bool TWdServ::WaitForStart() {
  // Only while the timer will try again.
  if (startOver_ || !active_ || !timer_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!startWaiting_) {
    startWaiting_ = true;
    startedAt_ = now;
    timer_->start(kStartRetryInterval);
  }
  return now - startedAt_ < std::chrono::milliseconds(kStartWait);
}

// startOver_ is never cleared, so the short interval and the silence apply once per process; a
// later outage is reported on its first failure.
void TWdServ::EndStartWait() {
  if (startOver_) return;
  startOver_ = true;
  if (timer_) timer_->setInterval(kReconnectInterval);
}

// A partner's Unadvise ends in CheckRelease and can come back here. That inner call finds no
// partner advised and drops the kernel, and the outer loop then has nothing left to detach.
void TWdServ::Disconnect() {
  if (!kernel_) return;
  const auto partners = partners_;
  for (auto* partner : partners) {
    if (std::find(partners_.begin(), partners_.end(), partner) != partners_.end()) partner->Unadvise();
  }
  kernel_.reset();
}

void TWdServ::CheckRelease() {
  const bool anyAdvised = std::any_of(partners_.begin(), partners_.end(), [](auto* p) { return p->IsAdvised(); });
  if (!anyAdvised && (shutdown_ || !active_)) {
    Disconnect();
    shutdown_ = false;
  }
}

void TWdServ::AddPartner(TWDPartner* partner) { partners_.push_back(partner); }

void TWdServ::RemovePartner(TWDPartner* partner) {
  partners_.erase(std::remove(partners_.begin(), partners_.end(), partner), partners_.end());
}

// --- TWDPartner ---

TWDPartner::TWDPartner(std::string name, int prefixLength) : name_(std::move(name)), prefixLength_(prefixLength) {
  WdServ().AddPartner(this);
}

TWDPartner::~TWDPartner() {
  try {
    Unadvise();
  } catch (...) {
    WdLog(ExceptionText());
  }
  // The items live on without their partner; clearing the pointer keeps their later SetPartner or
  // Release from reaching a destroyed object.
  for (auto* item : items_) {
    item->partner_ = nullptr;
    item->holds_ = false;
  }
  WdServ().RemovePartner(this);
}

void TWDPartner::Advise() {
  if (pilot_) return;
  auto& link = WdServ();
  // Runs on every exit from Advise, so a kernel created for this call is dropped again when no
  // partner became advised and the timer is off.
  struct Release {
    TWdServ& link;
    ~Release() {
      try {
        link.CheckRelease();
      } catch (...) {
        WdLog(ExceptionText());
      }
    }
  } release{link};

  // Called from Connect's own loop, this returns at once because connecting_ is set, and the code
  // below uses the kernel just created.
  link.Connect();
  // Connecting advises every partner, this one too.
  if (pilot_) return;
  IWdServer* kernel = link.Kernel();
  if (!kernel) return;
  auto pilot = kernel->GetPartner(name_);
  if (!pilot) return;
  uint32_t cookie = 0;
  const int32_t result = pilot->Advise(this, cookie);
  if (result != WD_S_OK) {
    char text[64];
    std::snprintf(text, sizeof text, "Advise failed: 0x%08X", static_cast<unsigned>(result));
    throw EWDError(text);
  }
  // The channel is stored before the state is passed on, so an item can already send from
  // KernelStarted. A failed GetState counts as stopped.
  pilot_ = std::move(pilot);
  cookie_ = cookie;
  int32_t state = 0;
  if (pilot_->GetState(state) != WD_S_OK) state = 0;
  OnKernelState(state);
}

void TWDPartner::Unadvise() {
  if (!pilot_) return;
  // Connect may advise the partner again later, but the holds stay cleared until an item calls
  // Acquire.
  for (auto* item : items_) item->holds_ = false;
  // Moved out before the kernel is called, so a call that leads back here returns at once and
  // CheckRelease no longer counts this partner.
  auto pilot = std::move(pilot_);
  pilot_.reset();
  const uint32_t cookie = cookie_;
  cookie_ = 0;
  try {
    pilot->Unadvise(cookie);
  } catch (...) {
    // The link is let go below either way.
  }
  pilot.reset();
  WdServ().CheckRelease();
}

int32_t TWDPartner::SendData(TWdPartnerItem* item, const void* prefix, int32_t size, const void* payload) {
  if (!pilot_ || size < 0) return WD_E_FAIL;
  std::vector<uint8_t> buffer(static_cast<size_t>(prefixLength_) + static_cast<size_t>(size));
  if (prefixLength_ > 0) std::memcpy(buffer.data(), prefix, prefixLength_);
  if (size > 0) std::memcpy(buffer.data() + prefixLength_, payload, size);
  return pilot_->Send(cookie_, item ? item->Handle() : 0, static_cast<int32_t>(buffer.size()), buffer.data());
}

void TWDPartner::OnKernelShutdown() {
  // The flag must be set first: Unadvise ends in CheckRelease, which reads it and, with the timer
  // on, would otherwise keep the kernel.
  WdServ().SetShutdown();
  Unadvise();
}

void TWDPartner::OnKernelState(int32_t state) {
  const auto items = items_;
  for (auto* item : items) {
    // The lookup comes before destroying_ is read, since an earlier callback may have deleted the
    // item. Items attached meanwhile are not in the copy; SetPartner starts those itself.
    if (std::find(items_.begin(), items_.end(), item) == items_.end() || item->destroying_) continue;
    if (state != 0) item->KernelStarted();
    else item->KernelStopped();
  }
}

int32_t TWDPartner::OnShutdown() {
  try {
    OnKernelShutdown();
  } catch (...) {
    WdLog(ExceptionText());
  }
  return 0;
}

int32_t TWDPartner::OnState(int32_t state) {
  try {
    OnKernelState(state);
  } catch (...) {
    WdLog(ExceptionText());
  }
  return 0;
}

TWdPartnerItem* TWDPartner::FindItem(uint32_t handle) const {
  TWdPartnerItem* item = TWdPartnerItem::FromHandle(handle);
  // Once destroying_ is set the derived part is already gone, so the item's pure virtual callbacks
  // can no longer be called.
  if (!item || item->destroying_) return nullptr;
  return std::find(items_.begin(), items_.end(), item) != items_.end() ? item : nullptr;
}

int32_t TWDPartner::OnMessage(uint32_t handle, int32_t size, const uint8_t* buffer) {
  TWdPartnerItem* item = FindItem(handle);
  if (!item) return 0;
  if (size < prefixLength_ || (size > 0 && !buffer)) {
    WdLog("message shorter than the prefix of \"" + name_ + "\" dropped");
    return 0;
  }
  std::string error;
  {
    // The item works on its own copy of the bytes. It may be deleted during its callback, so
    // nothing after the call touches it.
    std::vector<uint8_t> copy(buffer, buffer + size);
    try {
      item->MessageArrived(copy.data(), copy.data() + prefixLength_, size - prefixLength_);
    } catch (...) {
      error = ExceptionText();
    }
  }
  if (!error.empty()) WdLog(error);
  return 0;
}

int32_t TWDPartner::OnRequest(uint32_t handle, int32_t size, const uint8_t* data, std::vector<uint8_t>& answer) {
  answer.clear();
  TWdPartnerItem* item = FindItem(handle);
  // An unknown item counts as success with an empty answer, whereas a short request or an item
  // that declines makes the kernel's call fail.
  if (!item) return 0;
  if (size < prefixLength_ || (size > 0 && !data)) {
    WdLog("request shorter than the prefix of \"" + name_ + "\" refused");
    return WD_E_FAIL;
  }
  std::string error;
  bool answered = false;
  {
    std::vector<uint8_t> copy(data, data + size);
    try {
      answered = item->RequestArrived(copy.data(), copy.data() + prefixLength_, size - prefixLength_, answer);
    } catch (...) {
      error = ExceptionText();
    }
  }
  if (!error.empty()) {
    WdLog(error);
    answer.clear();
    return WD_E_FAIL;
  }
  return answered ? WD_S_OK : WD_E_FAIL;
}

void TWDPartner::AddItem(TWdPartnerItem* item) { items_.push_back(item); }

void TWDPartner::RemoveItem(TWdPartnerItem* item) {
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

// --- TWdPartnerItem ---

TWdPartnerItem::TWdPartnerItem() : handle_(Items().Add(this)) {}

TWdPartnerItem::~TWdPartnerItem() {
  destroying_ = true;
  SetPartner(nullptr);
  Items().items.erase(handle_);
}

TWdPartnerItem* TWdPartnerItem::FromHandle(uint32_t handle) {
  auto& table = Items().items;
  const auto found = table.find(handle);
  return found == table.end() ? nullptr : found->second;
}

void TWdPartnerItem::SetPartner(TWDPartner* partner) {
  if (partner == partner_) return;
  if (partner_) partner_->RemoveItem(this);
  holds_ = false;
  partner_ = partner;
  if (partner_) {
    partner_->AddItem(this);
    if (partner_->IsAdvised() && !destroying_) KernelStarted();
  }
}

void TWdPartnerItem::Acquire() {
  if (holds_ || !partner_) return;
  partner_->Advise();
  // Callbacks run by Advise can detach or move the item, so partner_ is read again. Without a
  // kernel the hold stays false and Acquire can be repeated.
  if (partner_ && partner_->IsAdvised()) holds_ = true;
}

void TWdPartnerItem::Release() {
  if (!holds_) return;
  // Cleared before the search so that the item does not count itself. With holders a and b, a's
  // Release finds b and stops; b's finds none and unadvises.
  holds_ = false;
  if (!partner_) return;
  const auto& items = partner_->Items();
  if (std::none_of(items.begin(), items.end(), [](auto* item) { return item->holds_; })) partner_->Unadvise();
}

void TWdPartnerItem::CallEvent(const NotifyEvent& event) {
  if (event) event(this);
}

bool TWdPartnerItem::RequestArrived(const uint8_t*, const uint8_t*, int32_t, std::vector<uint8_t>&) { return false; }

}  // namespace mav
