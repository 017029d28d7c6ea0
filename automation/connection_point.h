#pragma once
// Events: connection-point containers and points with a fixed number of sink slots, their
// enumerations, and property-change sinks.
#include <array>
#include <vector>

#include "dispatch.h"
#include "object.h"

namespace mav::com {

struct IConnectionPoint;

struct CONNECTDATA {
  IUnknown* pUnk = nullptr;
  uint32_t dwCookie = 0;
};

//! Lists the sinks of a point.
struct IEnumConnections : IUnknown {
  static constexpr const IID& Iid = IID_IEnumConnections;
  //! Up to count entries (each sink with a reference added); S_FALSE when fewer were left.
  virtual HRESULT Next(uint32_t count, CONNECTDATA* items, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** copy) = 0;

protected:
  ~IEnumConnections() = default;
};

//! Lists the points of a container.
struct IEnumConnectionPoints : IUnknown {
  static constexpr const IID& Iid = IID_IEnumConnectionPoints;
  virtual HRESULT Next(uint32_t count, IConnectionPoint** items, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr const IID& Iid = IID_IConnectionPointContainer;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  //! The point of an event interface; CONNECT_E_NOCONNECTION when there is none.
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

protected:
  ~IConnectionPointContainer() = default;
};

struct IConnectionPoint : IUnknown {
  static constexpr const IID& Iid = IID_IConnectionPoint;
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  //! Connects a sink (asked for the event interface) to the first free slot; the cookie names it.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
  ~IConnectionPoint() = default;
};

//! Told before and after a property of an object changes.
struct IPropertyNotifySink : IUnknown {
  static constexpr const IID& Iid = IID_IPropertyNotifySink;
  virtual HRESULT OnChanged(DISPID id) = 0;
  //! S_FALSE refuses the change.
  virtual HRESULT OnRequestEdit(DISPID id) = 0;

protected:
  ~IPropertyNotifySink() = default;
};

//! An enumeration over a snapshot of items that hold a reference each.
template <class Enum, class Item>
class Enumerator final : public ObjectBase, public Enum {
public:
  explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {
    for (auto& item : items_) AddRefItem(item);
  }
  ~Enumerator() override {
    for (auto& item : items_) ReleaseItem(item);
  }
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return QueryInterfaceTable(iid, object, {{IID_IUnknown, static_cast<Enum*>(this)}, {Enum::Iid, static_cast<Enum*>(this)}});
  }
  HRESULT Next(uint32_t count, Item* out, uint32_t* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    uint32_t n = 0;
    for (; n < count && position_ < items_.size(); ++n, ++position_) {
      out[n] = items_[position_];
      AddRefItem(out[n]);
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    const size_t left = items_.size() - position_;
    position_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Enum** copy) override {
    if (!copy) return E_POINTER;
    auto* clone = new Enumerator(items_);
    clone->position_ = position_;
    clone->AddRef();
    *copy = clone;
    return S_OK;
  }

private:
  static void AddRefItem(CONNECTDATA& item) {
    if (item.pUnk) item.pUnk->AddRef();
  }
  static void ReleaseItem(CONNECTDATA& item) {
    if (item.pUnk) item.pUnk->Release();
  }
  static void AddRefItem(IConnectionPoint* item) {
    if (item) item->AddRef();
  }
  static void ReleaseItem(IConnectionPoint* item) {
    if (item) item->Release();
  }

  std::vector<Item> items_;
  size_t position_ = 0;
};

//! A connection point with a fixed number of sink slots, a member of the object it serves;
//! its references are the object's. Sink is the event interface's C++ type (IDispatch for
//! dispatch events).
template <class Sink = IDispatch, size_t Slots = 5>
class ConnectionPoint final : public IConnectionPoint {
public:
  ConnectionPoint(IConnectionPointContainer& container, const IID& eventIid)
      : container_(container), eventIid_(eventIid) {}
  ~ConnectionPoint() {
    for (auto& slot : slots_)
      if (Sink* sink = std::exchange(slot, nullptr)) sink->Release();
  }
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
      *object = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return container_.AddRef(); }
  uint32_t Release() override { return container_.Release(); }

  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = eventIid_;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    container_.AddRef();
    *container = &container_;
    return S_OK;
  }
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
    if (!affinity_.IsOwner()) return RPC_E_WRONG_THREAD;
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    void* typed = nullptr;
    if (Failed(sink->QueryInterface(eventIid_, &typed)) || !typed) return CONNECT_E_CANNOTCONNECT;
    for (size_t i = 0; i < Slots; ++i) {
      if (slots_[i]) continue;
      slots_[i] = static_cast<Sink*>(typed);
      *cookie = static_cast<uint32_t>(i + 1);
      return S_OK;
    }
    static_cast<Sink*>(typed)->Release();
    return CONNECT_E_ADVISELIMIT;
  }
  HRESULT Unadvise(uint32_t cookie) override {
    if (!affinity_.IsOwner()) return RPC_E_WRONG_THREAD;
    if (cookie == 0 || cookie > Slots || !slots_[cookie - 1]) return CONNECT_E_NOCONNECTION;
    std::exchange(slots_[cookie - 1], nullptr)->Release();
    return S_OK;
  }
  HRESULT EnumConnections(IEnumConnections** connections) override {
    if (!affinity_.IsOwner()) return RPC_E_WRONG_THREAD;
    if (!connections) return E_POINTER;
    std::vector<CONNECTDATA> items;
    for (size_t i = 0; i < Slots; ++i)
      if (slots_[i]) items.push_back({slots_[i], static_cast<uint32_t>(i + 1)});
    auto* e = new Enumerator<IEnumConnections, CONNECTDATA>(std::move(items));
    e->AddRef();
    *connections = e;
    return S_OK;
  }

  //! The occupied slots in order, each with a reference added.
  std::vector<ComPtr<Sink>> Snapshot() const {
    std::vector<ComPtr<Sink>> sinks;
    for (Sink* sink : slots_)
      if (sink) sinks.emplace_back(sink);
    return sinks;
  }
  //! Number of connected sinks.
  size_t Connected() const {
    size_t n = 0;
    for (Sink* sink : slots_) n += sink != nullptr;
    return n;
  }

  //! Raises a dispatch event: every sink of a snapshot gets Invoke (locale 0x0800, method call)
  //! with the arguments (natural order); results and failures are ignored. The point is not
  //! touched after the snapshot, so a sink may unadvise or destroy the object in its handler.
  void Raise(DISPID id, std::vector<Variant> args = {}) const
    requires std::is_same_v<Sink, IDispatch>
  {
    const auto sinks = Snapshot();
    DispArgs call(std::move(args));
    for (const auto& sink : sinks) {
      Variant result;
      sink->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, call.Params(), &result, nullptr, nullptr);
    }
  }

  //! Asks every property-notify sink; false when one answers S_FALSE.
  bool RequestEdit(DISPID id) const
    requires std::is_same_v<Sink, IPropertyNotifySink>
  {
    for (const auto& sink : Snapshot())
      if (sink->OnRequestEdit(id) == S_FALSE) return false;
    return true;
  }
  //! Tells every property-notify sink of a change.
  void Changed(DISPID id) const
    requires std::is_same_v<Sink, IPropertyNotifySink>
  {
    for (const auto& sink : Snapshot()) sink->OnChanged(id);
  }

private:
  IConnectionPointContainer& container_;
  IID eventIid_;
  ThreadAffinity affinity_;
  std::array<Sink*, Slots> slots_{};
};

//! A put of a property that property-notify sinks watch: S_FALSE and no change when one refuses,
//! otherwise the change and OnChanged.
template <class F>
HRESULT NotifiedPut(const ConnectionPoint<IPropertyNotifySink>& point, DISPID id, F&& change) {
  if (!point.RequestEdit(id)) return S_FALSE;
  change();
  point.Changed(id);
  return S_OK;
}

//! IConnectionPointContainer over the points an object registers at construction.
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override;

protected:
  ~ConnectionPointContainerImpl() = default;
  //! Offers a point for an event interface (the point lives as long as the object).
  void AddConnectionPoint(const IID& iid, IConnectionPoint& point) { points_.push_back({iid, &point}); }

private:
  struct Entry {
    IID iid;
    IConnectionPoint* point;
  };
  std::vector<Entry> points_;
  ThreadAffinity affinity_;
};

}  // namespace mav::com
