#pragma once
// The sink side of events: an IDispatch of an event interface that maps dispatch ids to
// callables. Dispatch ids without a handler are ignored.
#include <functional>
#include <unordered_map>

#include "object.h"

namespace mav::com {

//! The arguments of one event, in natural order.
class EventArgs {
public:
  explicit EventArgs(const DISPPARAMS& params) : params_(params) {}
  size_t Count() const { return params_.cArgs; }
  //! The argument as passed (a reference stays a reference).
  const Variant& Raw(size_t i) const { return params_.rgvarg[params_.cArgs - 1 - i]; }
  //! The argument's value (references followed).
  Variant Value(size_t i) const { return Raw(i).Dereferenced(); }
  //! Writes through a reference argument; false when the argument is none.
  bool Set(size_t i, const Variant& value);
  //! Writes a boolean through a reference (a 16-bit one gets -1 or 0).
  bool SetBool(size_t i, bool value) { return Set(i, Variant::Bool(value)); }

private:
  const DISPPARAMS& params_;
};

class DispatchSink final : public ObjectBase, public IDispatch {
public:
  using Handler = std::function<void(EventArgs&)>;
  //! A sink answering for the event interface (and IDispatch, IUnknown).
  static ComPtr<DispatchSink> Create(const IID& eventIid);
  //! Sets the handler of an event.
  void On(DISPID id, Handler handler) { handlers_[id] = std::move(handler); }
  //! Events received, of any dispatch id.
  int Calls() const { return calls_; }

  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override;
  HRESULT GetTypeInfoCount(uint32_t* count) override;
  HRESULT GetTypeInfo(uint32_t, LCID, void** typeInfo) override;
  HRESULT GetIDsOfNames(const IID&, const QString*, uint32_t count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, const IID& iid, LCID, uint16_t flags, DISPPARAMS* params, Variant* result, EXCEPINFO*,
                 uint32_t*) override;

private:
  explicit DispatchSink(const IID& eventIid) : eventIid_(eventIid) {}

  IID eventIid_;
  std::unordered_map<DISPID, Handler> handlers_;
  int calls_ = 0;
};

}  // namespace mav::com
