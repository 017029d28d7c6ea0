/*
 * Receives events through Invoke and passes them to the callable registered for their dispatch id.
 * Names are never resolved here, so a source has to call by id. The handler sees the caller's own
 * argument array through EventArgs, and Set writes answers back through by-reference arguments.
 */
#include "event_sink.h"

namespace mav::com {

// The bounds check must come first, since Raw computes its index without one. The value is
// converted before the write, so a failed conversion leaves the caller's variable unchanged.
bool EventArgs::Set(size_t i, const Variant& value) {
  if (i >= Count()) return false;
  const Variant& raw = Raw(i);
  if (raw.Type() == (VT_BYREF | VT_I2)) {
    Variant i2;
    if (Failed(value.ChangeType(VT_I2, i2))) return false;
    *raw.ByRefI2Target() = i2.AsI2();
    return true;
  }
  if (raw.Type() == (VT_BYREF | VT_VARIANT)) {
    *raw.ByRefVariantTarget() = value;
    return true;
  }
  return false;
}

ComPtr<DispatchSink> DispatchSink::Create(const IID& eventIid) { return ComPtr<DispatchSink>(new DispatchSink(eventIid)); }

HRESULT DispatchSink::QueryInterface(const IID& iid, void** object) {
  return QueryInterfaceTable(iid, object,
                             {{IID_IUnknown, static_cast<IDispatch*>(this)},
                              {IID_IDispatch, static_cast<IDispatch*>(this)},
                              {eventIid_, static_cast<IDispatch*>(this)}});
}

HRESULT DispatchSink::GetTypeInfoCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT DispatchSink::GetTypeInfo(uint32_t, LCID, void** typeInfo) {
  if (typeInfo) *typeInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT DispatchSink::GetIDsOfNames(const IID&, const QString*, uint32_t count, LCID, DISPID* ids) {
  for (uint32_t i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchSink::Invoke(DISPID id, const IID& iid, LCID, uint16_t, DISPPARAMS* params, Variant* result,
                             EXCEPINFO*, uint32_t*) {
  return Guard(eventIid_, [&] {
    if (iid != IID_NULL) return;
    // Counted before the lookup, so events without a handler are included.
    ++calls_;
    if (result) result->Clear();
    auto it = handlers_.find(id);
    if (it == handlers_.end() || !params) return;
    // The handler may drop the last reference to this sink; keep it for the call.
    ComPtr<DispatchSink> self(this);
    // A copy, because the handler may replace its own map entry through On while it runs.
    Handler handler = it->second;
    EventArgs args(*params);
    handler(args);
  });
}

}  // namespace mav::com
