/*
 * Lets late-bound callers reach C++ members through a table: DispatchGetIDsOfNames turns names
 * into ids, and DispatchInvoke selects a member, converts the arguments into a CallFrame, runs the
 * member's Call and copies results back to the caller. The frame holds one slot per declared
 * parameter and drops its object references when destroyed. DispArgs and the Invoke helpers build
 * calls from the other side. Both sides rely on rgvarg listing arguments last first, with a put's
 * new value at index 0.
 */
#include "dispatch.h"

#include "error_info.h"

namespace mav::com {
namespace {

// The length is passed because a string_view need not end in a null character.
bool Matches(std::string_view name, const QString& text) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).compare(text, Qt::CaseInsensitive) == 0;
}

// The member a call with these flags means: a combined get-or-method call takes the getter first.
const MemberInfo* Select(const InterfaceInfo& info, DISPID id, uint16_t flags) {
  // Each flag is tried in turn and falls through when the id has no member of that kind. With get
  // and method both set, an id that has only a Method entry still resolves to it.
  if (flags & DISPATCH_PROPERTYPUTREF) {
    if (auto* m = info.Find(id, MemberKind::PutRef)) return m;
  }
  if (flags & DISPATCH_PROPERTYPUT) {
    if (auto* m = info.Find(id, MemberKind::Put)) return m;
  }
  if (flags & DISPATCH_PROPERTYGET) {
    if (auto* m = info.Find(id, MemberKind::Get)) return m;
  }
  if (flags & DISPATCH_METHOD) {
    if (auto* m = info.Find(id, MemberKind::Method)) return m;
  }
  return nullptr;
}

// A by-reference variant can receive a parameter of any type, but a by-reference 16-bit integer
// only a VT_I2 or VT_BOOL one. A null target is refused here, so the write-back after the call can
// dereference it unchecked.
bool IsRefTarget(const Variant& arg, VARTYPE type) {
  if (arg.Type() == (VT_BYREF | VT_VARIANT)) return arg.ByRefVariantTarget() != nullptr;
  if (arg.Type() == (VT_BYREF | VT_I2)) return (type == VT_I2 || type == VT_BOOL) && arg.ByRefI2Target();
  return false;
}

// Moves a converted value into the slot's out storage (a reference kept for objects).
void Preset(CallFrame::Slot& slot, const Variant& v) {
  slot.variant = v;
  // VT_ARRAY is a flag combined with the element type, so it is tested before the switch, whose
  // cases are plain types.
  if (v.Type() & VT_ARRAY) {
    slot.array = v.AsArray();
    return;
  }
  switch (v.Type()) {
    case VT_I2:
    case VT_BOOL: slot.i2 = v.AsI2(); break;
    case VT_I4: slot.i4 = v.AsI4(); break;
    case VT_R8:
    case VT_DATE: slot.r8 = v.AsR8(); break;
    case VT_BSTR: slot.bstr = v.AsBstr(); break;
    case VT_DISPATCH:
      slot.dispatch = v.AsDispatch();
      // Balanced by the Release in ~CallFrame, which releases whatever pointer the slot holds at
      // the end. A member that replaces the pointer must therefore release the old one itself.
      if (slot.dispatch) slot.dispatch->AddRef();
      break;
    case VT_UNKNOWN:
      slot.unknown = v.AsUnknown();
      if (slot.unknown) slot.unknown->AddRef();
      break;
    default: break;
  }
}

}  // namespace

// Both id and kind must match, since a property's get and put entries can share one id. The result
// points into Members.
const MemberInfo* InterfaceInfo::Find(DISPID id, MemberKind kind) const {
  for (const auto& m : Members)
    if (m.DispId == id && m.Kind == kind) return &m;
  return nullptr;
}

CallFrame::~CallFrame() {
  for (auto& s : slots_) {
    if (s.dispatch) s.dispatch->Release();
    if (s.unknown) s.unknown->Release();
  }
}

Variant CallFrame::OutValue(size_t i, VARTYPE type) const {
  const Slot& s = slots_[i];
  if (type & VT_ARRAY) return Variant::Array(s.array);
  switch (type) {
    case VT_I2: return Variant::I2(s.i2);
    case VT_BOOL: return Variant::Bool(s.i2 != 0);
    case VT_I4: return Variant::I4(s.i4);
    case VT_R8: return Variant::R8(s.r8);
    case VT_DATE: return Variant::Date(s.r8);
    case VT_BSTR: return Variant::Bstr(s.bstr);
    case VT_DISPATCH: return Variant::Dispatch(s.dispatch);
    case VT_UNKNOWN: return Variant::Unknown(s.unknown);
    default: return s.variant;
  }
}

HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, const IID& iid, const QString* names, uint32_t count,
                              DISPID* ids) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  // Filled in first so that a name that fails leaves DISPID_UNKNOWN rather than stale data.
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const MemberInfo* member = nullptr;
  for (const auto& m : info.Members)
    if (Matches(m.Name, names[0])) {
      member = &m;
      break;
    }
  if (!member) return DISP_E_UNKNOWNNAME;
  ids[0] = member->DispId;
  HRESULT hr = S_OK;
  for (uint32_t i = 1; i < count; ++i) {
    // Parameter names are looked up among the members of that name, whatever their kind.
    for (const auto& m : info.Members) {
      if (m.DispId != member->DispId) continue;
      // A parameter's id is its position in Params, counted from 0.
      for (size_t p = 0; p < m.Params.size(); ++p)
        if (Matches(m.Params[p].Name, names[i])) ids[i] = static_cast<DISPID>(p);
    }
    // The loop goes on after a failure, so the remaining names still get their ids.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchInvoke(const InterfaceInfo& info, void* self, DISPID id, const IID& iid, uint16_t flags,
                       DISPPARAMS* params, Variant* result, EXCEPINFO* exception, uint32_t* argError) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  DISPPARAMS none;
  if (!params) params = &none;
  // Guarantees that subtracting cNamedArgs from cArgs further down cannot wrap around.
  if (params->cArgs < params->cNamedArgs || (params->cArgs && !params->rgvarg)) return E_INVALIDARG;
  const MemberInfo* member = Select(info, id, flags);
  if (!member) return DISP_E_MEMBERNOTFOUND;
  if (!member->Call) return DISP_E_MEMBERNOTFOUND;

  const bool put = member->Kind == MemberKind::Put || member->Kind == MemberKind::PutRef;
  if (put) {
    // A put must carry exactly one named argument, DISPID_PROPERTYPUT, which marks the new value;
    // other kinds of member accept no named arguments.
    if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return params->cNamedArgs == 0 ? DISP_E_PARAMNOTFOUND : DISP_E_NONAMEDARGS;
  } else if (params->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }

  // Parameters that take arguments, in declaration order (a put's value is the last of them).
  std::vector<size_t> positional;
  size_t retval = SIZE_MAX;
  for (size_t p = 0; p < member->Params.size(); ++p) {
    if (member->Params[p].Dir == ParamDir::RetVal) retval = p;
    else positional.push_back(p);
  }
  const size_t given = params->cArgs;
  // Only trailing optional parameters may be left out. With parameters a, b and c where b and c
  // are optional, required drops from 3 to 1, so one to three arguments are accepted.
  size_t required = positional.size();
  while (required > 0 && member->Params[positional[required - 1]].Optional) --required;
  if (given > positional.size() || given < required) return DISP_E_BADPARAMCOUNT;

  // Sized by all parameters, the return value included, and indexed by declaration position rather
  // than by k.
  CallFrame frame(member->Params.size());
  // Where each positional parameter's argument is, as an index into rgvarg.
  auto argIndex = [&](size_t k) -> std::optional<size_t> {
    // For a method given 3 arguments, parameter 0 is at index 2 and parameter 2 at index 0. For a
    // put with one index and a value, named is 1 and count is 1, so the index is at 1 and the
    // value at 0.
    if (put && k + 1 == positional.size()) return 0;
    const size_t named = params->cNamedArgs;
    const size_t count = given - named;
    if (k >= count) return std::nullopt;
    return named + (count - 1 - k);
  };

  for (size_t k = 0; k < positional.size(); ++k) {
    const ParamInfo& param = member->Params[positional[k]];
    auto& slot = frame[positional[k]];
    const auto index = argIndex(k);
    if (!index) {
      // An omitted optional argument takes a default-constructed string or the declared Default
      // converted to the parameter's type.
      const Variant fallback = param.Type == VT_BSTR ? Variant::Bstr(QString()) : Variant::I4(param.Default);
      if (HRESULT hr = fallback.ChangeType(param.Type, slot.in); Failed(hr)) return hr;
      Preset(slot, slot.in);
      continue;
    }
    const Variant& arg = params->rgvarg[*index];
    if (param.Dir == ParamDir::In) {
      if (HRESULT hr = arg.ChangeType(param.Type, slot.in); Failed(hr)) {
        // Reports the index in rgvarg, which runs opposite to the declaration order.
        if (argError) *argError = static_cast<uint32_t>(*index);
        return hr;
      }
      Preset(slot, slot.in);
    } else {
      if (!IsRefTarget(arg, param.Type)) {
        if (argError) *argError = static_cast<uint32_t>(*index);
        return DISP_E_TYPEMISMATCH;
      }
      if (param.Dir == ParamDir::InOut) {
        // An in-out parameter starts from the caller's current value, read through the reference.
        Variant current;
        if (HRESULT hr = arg.ChangeType(param.Type, current); Failed(hr)) {
          if (argError) *argError = static_cast<uint32_t>(*index);
          return hr;
        }
        Preset(slot, current);
      } else if (param.Type == VT_VARIANT) {
        slot.variant.Clear();
      }
    }
  }

  // Reached only once every argument has converted, so a bad argument never leaves the member half
  // run.
  const HRESULT hr = member->Call(self, frame);
  if (Failed(hr)) {
    if (exception) {
      *exception = EXCEPINFO();
      // The return value becomes DISP_E_EXCEPTION, so scode is where the caller finds the member's
      // own failure code. By-reference targets and the result stay unwritten on this path.
      exception->scode = hr;
      if (auto error = GetErrorInfo()) {
        exception->bstrSource = error->Source;
        exception->bstrDescription = error->Description;
        exception->bstrHelpFile = error->HelpFile;
        exception->dwHelpContext = error->HelpContext;
      }
    }
    return DISP_E_EXCEPTION;
  }

  for (size_t k = 0; k < positional.size(); ++k) {
    const ParamInfo& param = member->Params[positional[k]];
    if (param.Dir == ParamDir::In) continue;
    const auto index = argIndex(k);
    // An omitted out argument has no target to write to.
    if (!index) continue;
    const Variant& arg = params->rgvarg[*index];
    Variant value = param.Type == VT_VARIANT ? frame[positional[k]].variant : frame.OutValue(positional[k], param.Type);
    if (arg.Type() == (VT_BYREF | VT_I2)) {
      Variant i2;
      // If the value does not convert, the caller's integer keeps its old content.
      if (Succeeded(value.ChangeType(VT_I2, i2))) *arg.ByRefI2Target() = i2.AsI2();
    } else {
      *arg.ByRefVariantTarget() = std::move(value);
    }
  }
  if (result) {
    if (retval != SIZE_MAX) {
      const VARTYPE type = member->Params[retval].Type;
      *result = type == VT_VARIANT ? frame[retval].variant : frame.OutValue(retval, type);
    } else {
      // A member without a return value must not leave an old value in the caller's result.
      result->Clear();
    }
  }
  // Success codes other than S_OK, such as the S_FALSE of a refused put, reach the caller
  // unchanged.
  return hr;
}

DispArgs::DispArgs(std::initializer_list<Variant> args) : DispArgs(std::vector<Variant>(args)) {}

// Callers pass a, b, c in natural order; storing c, b, a gives the layout rgvarg needs.
DispArgs::DispArgs(std::vector<Variant> args) : args_(args.rbegin(), args.rend()) {}

DispArgs DispArgs::Put(Variant value) {
  DispArgs args{std::move(value)};
  args.put_ = true;
  return args;
}

DISPPARAMS* DispArgs::Params() {
  // The pointers are set anew at each call because they refer to this object's own storage. The
  // returned structure is valid only while this object lives and its arguments are unchanged.
  params_.rgvarg = args_.empty() ? nullptr : args_.data();
  params_.cArgs = static_cast<uint32_t>(args_.size());
  params_.rgdispidNamedArgs = put_ ? &named_ : nullptr;
  params_.cNamedArgs = put_ ? 1 : 0;
  return &params_;
}

HRESULT InvokeMethod(IDispatch* target, DISPID id, std::vector<Variant> args, Variant* result) {
  if (!target) return E_POINTER;
  DispArgs call(std::move(args));
  return target->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, call.Params(), result, nullptr, nullptr);
}

HRESULT InvokeGet(IDispatch* target, DISPID id, Variant* result) {
  if (!target) return E_POINTER;
  DISPPARAMS none;
  return target->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, result, nullptr, nullptr);
}

HRESULT InvokePut(IDispatch* target, DISPID id, const Variant& value) {
  if (!target) return E_POINTER;
  DispArgs call = DispArgs::Put(value);
  return target->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYPUT, call.Params(), nullptr, nullptr,
                        nullptr);
}

DISPID FindDispId(IDispatch* target, const QString& name) {
  // The lookup's status is dropped; a null target, or one that writes no id, yields
  // DISPID_UNKNOWN.
  DISPID id = DISPID_UNKNOWN;
  if (target) target->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
  return id;
}

}  // namespace mav::com
