#pragma once
// The OPC HDA server object of one client: common members, item handles, browsers, synchronous
// and asynchronous reads, and the connection points of the client's sinks.
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "automation/connection_point.h"
#include "hda/address_space.h"
#include "hda/browser.h"
#include "hda/client_budget.h"
#include "hda/opc_hda.h"
#include "hda/read_request.h"

namespace nsSupCom {

//! A cookie unique among the live sinks of the process.
uint32_t NewCookie();

//! A connection point of any number of sinks, newest first; it lives inside its container and
//! counts no references of its own. Used on the container's thread only.
template <class Sink>
class tConnectionPoint final : public mav::com::IConnectionPoint {
public:
  struct tItem {
    Sink* Interface = nullptr;
    uint32_t Cookie = 0;
  };

  tConnectionPoint(mav::com::IConnectionPointContainer& Container, const mav::com::IID& Iid)
      : container_(Container), iid_(Iid) {}
  ~tConnectionPoint() { Clear(); }
  tConnectionPoint(const tConnectionPoint&) = delete;
  tConnectionPoint& operator=(const tConnectionPoint&) = delete;

  mav::com::HRESULT QueryInterface(const mav::com::IID& iid, void** object) override {
    if (!object) return mav::com::E_POINTER;
    if (iid == mav::com::IID_IUnknown || iid == mav::com::IID_IConnectionPoint) {
      *object = static_cast<mav::com::IConnectionPoint*>(this);
      return mav::com::S_OK;
    }
    *object = nullptr;
    return mav::com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  mav::com::HRESULT GetConnectionInterface(mav::com::IID* iid) override {
    if (!iid) return mav::com::E_POINTER;
    *iid = iid_;
    return mav::com::S_OK;
  }
  mav::com::HRESULT GetConnectionPointContainer(mav::com::IConnectionPointContainer** container) override {
    if (!container) return mav::com::E_POINTER;
    container_.AddRef();
    *container = &container_;
    return mav::com::S_OK;
  }
  mav::com::HRESULT Advise(mav::com::IUnknown* sink, uint32_t* cookie) override {
    if (!sink || !cookie) return mav::com::E_POINTER;
    void* typed = nullptr;
    if (mav::com::Failed(sink->QueryInterface(iid_, &typed)) || !typed) return mav::com::CONNECT_E_CANNOTCONNECT;
    items_.push_front({static_cast<Sink*>(typed), NewCookie()});
    *cookie = items_.front().Cookie;
    return mav::com::S_OK;
  }
  mav::com::HRESULT Unadvise(uint32_t cookie) override {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->Cookie != cookie) continue;
      Sink* sink = it->Interface;
      items_.erase(it);
      sink->Release();
      return mav::com::S_OK;
    }
    return mav::com::CONNECT_E_NOCONNECTION;
  }
  mav::com::HRESULT EnumConnections(mav::com::IEnumConnections** connections) override {
    if (!connections) return mav::com::E_POINTER;
    std::vector<mav::com::CONNECTDATA> data;
    for (const tItem& item : items_) data.push_back({item.Interface, item.Cookie});
    auto* e = new mav::com::Enumerator<mav::com::IEnumConnections, mav::com::CONNECTDATA>(std::move(data));
    e->Uncount();
    e->AddRef();
    *connections = e;
    return mav::com::S_OK;
  }

  //! The most recently advised sink, or null.
  Sink* First() const { return items_.empty() ? nullptr : items_.front().Interface; }
  bool Empty() const { return items_.empty(); }
  //! Takes every sink out of the point; the caller releases them.
  std::deque<tItem> TakeAll() { return std::exchange(items_, {}); }
  //! Removes and releases every sink.
  void Clear() {
    for (tItem& item : TakeAll()) item.Interface->Release();
  }

private:
  mav::com::IConnectionPointContainer& container_;
  mav::com::IID iid_;
  std::deque<tItem> items_;
};

}  // namespace nsSupCom

namespace nsSrv {

//! One item handle of a client.
struct tItem {
  bool Released = false;
  std::shared_ptr<nsArch::tArchive> Archive;
  std::shared_ptr<nsArch::tParameter> Parameter;
  //! Unique among the live records of the process.
  uint32_t ServerHandle = 0;
  uint32_t ClientHandle = 0;
};

class tServer;

//! The synchronous reads, a part of the server object.
class tSyncRead final : public mav::hda::IOPCHDA_SyncRead {
public:
  explicit tSyncRead(tServer& Owner) : owner_(Owner) {}
  mav::com::HRESULT QueryInterface(const mav::com::IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  mav::com::HRESULT ReadRaw(mav::hda::OPCHDA_TIME* StartTime, mav::hda::OPCHDA_TIME* EndTime, uint32_t NumValues,
                            bool Bounds, const std::vector<uint32_t>& ServerHandles,
                            std::vector<mav::hda::OPCHDA_ITEM>* Items, std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReadProcessed(mav::hda::OPCHDA_TIME*, mav::hda::OPCHDA_TIME*, mav::hda::FILETIME,
                                  const std::vector<uint32_t>&, const std::vector<uint32_t>&,
                                  std::vector<mav::hda::OPCHDA_ITEM>* Items,
                                  std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReadAtTime(const std::vector<mav::hda::FILETIME>&, const std::vector<uint32_t>&,
                               std::vector<mav::hda::OPCHDA_ITEM>* Items,
                               std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReadModified(mav::hda::OPCHDA_TIME*, mav::hda::OPCHDA_TIME*, uint32_t,
                                 const std::vector<uint32_t>&, std::vector<mav::hda::OPCHDA_ITEM>* Items,
                                 std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReadAttribute(mav::hda::OPCHDA_TIME* StartTime, mav::hda::OPCHDA_TIME* EndTime,
                                  uint32_t ServerHandle, const std::vector<uint32_t>& AttrIDs,
                                  std::vector<mav::hda::OPCHDA_ATTRIBUTE>* Values,
                                  std::vector<mav::com::HRESULT>* Errors) override;

private:
  tServer& owner_;
};

//! The asynchronous reads, a part of the server object; results go to the data sink.
class tAsyncRead final : public mav::hda::IOPCHDA_AsyncRead {
public:
  explicit tAsyncRead(tServer& Owner) : owner_(Owner) {}
  mav::com::HRESULT QueryInterface(const mav::com::IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  mav::com::HRESULT ReadRaw(uint32_t TransactionID, mav::hda::OPCHDA_TIME* StartTime,
                            mav::hda::OPCHDA_TIME* EndTime, uint32_t NumValues, bool Bounds,
                            const std::vector<uint32_t>& ServerHandles, uint32_t* CancelID,
                            std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT AdviseRaw(uint32_t TransactionID, mav::hda::OPCHDA_TIME* StartTime,
                              mav::hda::FILETIME UpdateInterval, const std::vector<uint32_t>& ServerHandles,
                              uint32_t* CancelID, std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReadProcessed(uint32_t, mav::hda::OPCHDA_TIME*, mav::hda::OPCHDA_TIME*, mav::hda::FILETIME,
                                  const std::vector<uint32_t>&, const std::vector<uint32_t>&, uint32_t* CancelID,
                                  std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT AdviseProcessed(uint32_t, mav::hda::OPCHDA_TIME*, mav::hda::FILETIME,
                                    const std::vector<uint32_t>&, const std::vector<uint32_t>&, uint32_t,
                                    uint32_t* CancelID, std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReadAtTime(uint32_t, const std::vector<mav::hda::FILETIME>&, const std::vector<uint32_t>&,
                               uint32_t* CancelID, std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReadModified(uint32_t, mav::hda::OPCHDA_TIME*, mav::hda::OPCHDA_TIME*, uint32_t,
                                 const std::vector<uint32_t>&, uint32_t* CancelID,
                                 std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReadAttribute(uint32_t TransactionID, mav::hda::OPCHDA_TIME* StartTime,
                                  mav::hda::OPCHDA_TIME* EndTime, uint32_t ServerHandle,
                                  const std::vector<uint32_t>& AttrIDs, uint32_t* CancelID,
                                  std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT Cancel(uint32_t CancelID) override;

private:
  tServer& owner_;
};

//! The server object of one client, used on its connection's thread; the storage's thread executes
//! its queued requests.
class tServer final : public mav::hda::IOPCCommon,
                      public mav::hda::IOPCHDA_Server,
                      public mav::com::IConnectionPointContainer {
public:
  //! StartTime: the process's start, for the status.
  tServer(nsArch::tServer& Archive, mav::hda::FILETIME StartTime);
  ~tServer();
  tServer(const tServer&) = delete;
  tServer& operator=(const tServer&) = delete;

  mav::com::HRESULT QueryInterface(const mav::com::IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  //! Never destroys: the connection ends when the count has fallen to 0.
  uint32_t Release() override {
    uint32_t refs = refs_;
    while (refs > 0 && !refs_.compare_exchange_weak(refs, refs - 1)) {}
    return refs > 0 ? refs - 1 : 0;
  }
  uint32_t getRefCount() const { return refs_; }
  void setRefCount(uint32_t Count) { refs_ = Count; }

  // IOPCCommon
  mav::com::HRESULT SetLocaleID(mav::com::LCID Locale) override;
  mav::com::HRESULT GetLocaleID(mav::com::LCID* Locale) override;
  mav::com::HRESULT QueryAvailableLocaleIDs(std::vector<mav::com::LCID>* Locales) override;
  mav::com::HRESULT GetErrorString(mav::com::HRESULT Error, QString* Text) override;
  mav::com::HRESULT SetClientName(const QString* Name) override;
  const QString& getClientName() const { return clientName_; }

  // IOPCHDA_Server
  mav::com::HRESULT GetItemAttributes(std::vector<mav::hda::OPCHDA_ITEMATTR>* Attributes) override;
  mav::com::HRESULT GetAggregates(std::vector<uint32_t>* Ids, QStringList* Names, QStringList* Descriptions) override;
  mav::com::HRESULT GetHistorianStatus(mav::hda::OPCHDA_STATUS* Status) override;
  mav::com::HRESULT GetItemHandles(const QStringList& ItemIDs, const std::vector<uint32_t>& ClientHandles,
                                   std::vector<uint32_t>* ServerHandles,
                                   std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ReleaseItemHandles(const std::vector<uint32_t>& ServerHandles,
                                       std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT ValidateItemIDs(const QStringList& ItemIDs, std::vector<mav::com::HRESULT>* Errors) override;
  mav::com::HRESULT CreateBrowse(const std::vector<uint32_t>& AttrIDs, const std::vector<int32_t>& Operators,
                                 const std::vector<mav::com::Variant>& Filters, mav::hda::IOPCHDA_Browser** Browser,
                                 std::vector<mav::com::HRESULT>* Errors) override;

  // IConnectionPointContainer
  mav::com::HRESULT EnumConnectionPoints(mav::com::IEnumConnectionPoints** points) override;
  mav::com::HRESULT FindConnectionPoint(const mav::com::IID& iid, mav::com::IConnectionPoint** point) override;

  //! A callback failed because the client is gone.
  bool IsDead() const { return dead_; }
  //! The longest units text of the items it may read, in characters.
  int LongestUnits() const { return archive_.getLongestUnits(); }
  //! The most values a raw read of the handles between two times (UTC) may answer
  //! (nsArch::ValuesBound).
  int64_t RawValuesBound(const std::vector<uint32_t>& ServerHandles, mav::TDateTime Start, mav::TDateTime End);

  //! The delivery step: executes a due attribute read, removes unused browsers and released items,
  //! takes the answers of finished and cancelled requests out and cleans the queue under the request
  //! lock, then calls the data sink without it; a client found gone marks the object dead.
  void ProcessRequests();
  //! Executes the oldest queued request that is due, of raw reads (where the storage is read) or of
  //! attribute reads (on the connection's thread, at its delivery step), and tells whether it did:
  //! the request is taken under the request lock, runs on a copy without it and its results are put
  //! back under it. Nothing is executed while a result waits for delivery, while the client's
  //! answers wait past their bound (SetOutputHeld) or while its user's share does not allow what the
  //! result will take: a client's requests take their turns, one result at a time.
  bool ExecuteQueued(bool Raw = true);
  //! A remote client's holding, charged with its queued requests and their results.
  void SetHolding(std::shared_ptr<nsApp::tHolding> Holding) { holding_ = std::move(Holding); }
  //! The client's answers wait past their bound: its results are neither made nor delivered, and what
  //! it holds waits for its client (tHolding::SetHeld).
  void SetOutputHeld(bool Held) {
    outputHeld_ = Held;
    if (holding_) holding_->SetHeld(Held);
  }
  //! The storage switch: browsers away from the root stop answering, requests are cancelled and
  //! items released. The caller holds the address-space lock.
  void InvalidateForSwitch();
  //! Tells every shutdown sink, taking it out of the point.
  void NotifyShutdown(const QString& Reason);
  //! Browsers the client still holds.
  std::vector<nsSrv::tBrowser*> LiveBrowsers() const;
  //! Number of queued requests.
  size_t QueuedRequests();

private:
  friend class tSyncRead;
  friend class tAsyncRead;
  //! The item of a live, unreleased record (caller holds the item lock).
  const tItem* FindLive(uint32_t ServerHandle) const;
  //! Queues a raw request for the handles; fills the errors and the cancel id.
  mav::com::HRESULT QueueRaw(std::shared_ptr<nsArch::tReadPars> Request, const std::vector<uint32_t>& ServerHandles,
                             uint32_t* CancelID, std::vector<mav::com::HRESULT>* Errors);
  //! Sets what a request and its results are charged (caller holds the request lock).
  void Charge(nsArch::tReadPars& Request, int64_t RequestBytes, int64_t ResultBytes);

  nsArch::tServer& archive_;
  mav::hda::FILETIME startTime_;
  //! Read by the storage thread's step as well.
  std::atomic<uint32_t> refs_ = 0;
  bool dead_ = false;
  QString clientName_;
  //! Guards the browser list, which the storage switch walks from the storage's thread.
  mutable std::mutex browserLock_;
  std::deque<std::unique_ptr<tBrowser>> browsers_;
  std::deque<tItem> items_;
  std::deque<std::shared_ptr<nsArch::tReadPars>> requests_;
  std::mutex requestLock_;
  std::mutex itemLock_;
  std::shared_ptr<nsApp::tHolding> holding_;
  std::atomic<bool> outputHeld_ = false;
  tSyncRead syncRead_{*this};
  tAsyncRead asyncRead_{*this};
  nsSupCom::tConnectionPoint<mav::hda::IOPCHDA_DataCallback> dataPoint_;
  nsSupCom::tConnectionPoint<mav::hda::IOPCShutdown> shutdownPoint_;
};

}  // namespace nsSrv
