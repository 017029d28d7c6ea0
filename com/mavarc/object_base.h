#pragma once
// The common shape of the library's objects: identity from the class table, the interfaces they
// answer for (IUnknown, the default interface, IDispatch and, with events, the container of their
// one connection point), and the error convention of their members.
#include <stdexcept>

#include "child_creation.h"
#include "platform/exceptions.h"
#include "automation/connection_point.h"
#include "automation/typelib/mavarc_tlb_info.h"

namespace mav::mavarc {

using namespace mav::com;
using namespace Mavarc_tlb;

//! An object of a class of the library with the dual interface I; Defaults is I's generated
//! class of member defaults.
template <class I, class Defaults>
class CoClassObject : public ObjectBase, public Defaults, public ConnectionPointContainerImpl {
public:
  //! withEvents false: no connection point, whatever the class declares.
  explicit CoClassObject(const CLSID& clsid, bool withEvents = true)
      : info_(Lookup(clsid)), events_(*this, info_.EventIid), withEvents_(withEvents && info_.EventIid != GUID_NULL) {
    if (HasEvents()) AddConnectionPoint(info_.EventIid, events_);
  }

  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    auto* dual = static_cast<I*>(this);
    if (HasEvents())
      return QueryInterfaceTable(iid, object,
                                 {{IID_IUnknown, dual},
                                  {I::Iid, dual},
                                  {IID_IDispatch, dual},
                                  {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
    return QueryInterfaceTable(iid, object, {{IID_IUnknown, dual}, {I::Iid, dual}, {IID_IDispatch, dual}});
  }

  //! The class's entry of the type library.
  const CoClassInfo& Info() const { return info_; }

protected:
  ~CoClassObject() override = default;

  bool HasEvents() const { return withEvents_; }
  //! Raises an event to every connected sink (results ignored).
  void Raise(DISPID id, std::vector<Variant> args = {}) const {
    if (HasEvents()) events_.Raise(id, std::move(args));
  }
  //! Raises an event whose last argument is a flag the sinks may change: a reference to a 16-bit
  //! value starting at -1 or 0. Returns the flag as the last sink left it (non-zero is true).
  bool RaiseAsking(DISPID id, std::vector<Variant> args, bool flag) const {
    int16_t value = flag ? VARIANT_TRUE : VARIANT_FALSE;
    args.push_back(Variant::ByRefI2(&value));
    Raise(id, std::move(args));
    return value != 0;
  }
  //! Runs a member under the error convention of the default interface.
  template <class F>
  HRESULT Member(F&& body) noexcept {
    return this->Guard(I::Iid, std::forward<F>(body));
  }
  //! A failure that is no exception: the result code (E_FAIL unless given) with the text as the
  //! thread's error, so that a client learns what failed and why.
  HRESULT Refuse(const QString& text, HRESULT code = com::E_FAIL) noexcept {
    if (!this->Affinity().IsOwner()) return RPC_E_WRONG_THREAD;
    try {
      SetErrorInfo(CreateErrorInfo(I::Iid, ProgId(), text));
    } catch (...) {
      // The result code still reports the failure.
    }
    return code;
  }
  QString ProgId() const override {
    return QString::fromUtf8(info_.ProgId.data(), static_cast<qsizetype>(info_.ProgId.size()));
  }
  HRESULT Missing() override { return E_NOTIMPL; }

private:
  static const CoClassInfo& Lookup(const CLSID& clsid) {
    const CoClassInfo* info = FindCoClass(clsid);
    if (!info) throw std::logic_error("class not in the type library");
    return *info;
  }

  const CoClassInfo& info_;
  ConnectionPoint<IDispatch> events_;
  bool withEvents_;
};

//! An object a parent creates over something the parent hands over (a book, a record's sublist,
//! an archive). Created by a client directly it is unbound: its members fail with com::E_FAIL and
//! kNotBound.
//! The text of a member called on an object no storage handed out.
inline constexpr char kNotBound[] = "Объект не связан с хранилищем: его выдаёт объект хранилища";

template <class I, class Defaults>
class ChildObject : public CoClassObject<I, Defaults> {
public:
  explicit ChildObject(const CLSID& clsid, bool withEvents = true)
      : CoClassObject<I, Defaults>(clsid, withEvents), handover_(HandoverSlot::Take()), kind_(HandoverSlot::TakeKind()) {}

  //! Whether a parent handed the object something to work on.
  bool Bound() const { return handover_.has_value(); }

protected:
  //! What the parent handed over; only for a bound object.
  const ChildHandover& Handover() const { return *handover_; }
  //! The archive kind handed over with the object (0 when none).
  uint8_t Kind() const { return kind_; }
  //! The storage the object works on; raises when the storage is gone (its owner was released).
  mavArc::TmavArcIBStorage& Storage() const {
    auto* storage = handover_ ? handover_->Storage.Get() : nullptr;
    if (!storage) throw mav::Exception("Хранилище уже освобождено");
    return *storage;
  }
  //! The answer of a member of an unbound object: com::E_FAIL with kNotBound.
  HRESULT Unbound() noexcept { return this->Refuse(QString::fromUtf8(kNotBound)); }
  //! A member not implemented yet: com::E_FAIL when unbound, a raised error once the storage is gone.
  HRESULT Missing() override {
    if (!Bound()) return Unbound();
    return this->Member([&]() -> HRESULT {
      if (Handover().Storage.Bound()) Storage();
      return E_NOTIMPL;
    });
  }

private:
  std::optional<ChildHandover> handover_;
  uint8_t kind_ = 0;
};

//! A list object: an unbound one counts no items.
template <class I, class Defaults>
class ListObject : public ChildObject<I, Defaults> {
public:
  using ChildObject<I, Defaults>::ChildObject;

  HRESULT get_Count(int32_t* value) override {
    if (!value) return E_POINTER;
    if (!this->Bound()) {
      *value = 0;
      return S_OK;
    }
    return this->Missing();
  }
};

}  // namespace mav::mavarc
