#pragma once
// Late-bound calls: IDispatch, and the metadata tables that drive Invoke and GetIDsOfNames of
// our interfaces (one constexpr table per interface: its identifier and name, and per member the
// name, dispatch id, kind and parameters with their types and directions).
#include <QString>

#include <cstddef>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "unknown.h"
#include "variant.h"

namespace mav::com {

//! Arguments of a dispatch call: last argument first; named arguments lead the array.
struct DISPPARAMS {
  Variant* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  uint32_t cArgs = 0;
  uint32_t cNamedArgs = 0;
};

//! What a failed member reported.
struct EXCEPINFO {
  uint16_t wCode = 0;
  QString bstrSource;
  QString bstrDescription;
  QString bstrHelpFile;
  uint32_t dwHelpContext = 0;
  HRESULT scode = S_OK;
};

//! Calls by dispatch id and name.
struct IDispatch : IUnknown {
  static constexpr const IID& Iid = IID_IDispatch;
  //! 0: no type information is offered.
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, void** typeInfo) = 0;
  //! Dispatch ids of a member name and then of its parameter names (letter case ignored).
  virtual HRESULT GetIDsOfNames(const IID& iid, const QString* names, uint32_t count, LCID lcid, DISPID* ids) = 0;
  //! Calls a member; wrong counts or types give the matching DISP_E code, a failing member
  //! DISP_E_EXCEPTION with the EXCEPINFO filled.
  virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params, Variant* result,
                         EXCEPINFO* exception, uint32_t* argError) = 0;

protected:
  ~IDispatch() = default;
};

enum class MemberKind { Get, Put, PutRef, Method };
enum class ParamDir { In, Out, InOut, RetVal };

struct ParamInfo {
  std::string_view Name;
  VARTYPE Type = VT_EMPTY;
  ParamDir Dir = ParamDir::In;
  //! A trailing parameter that may be left out; it then gets Default.
  bool Optional = false;
  int32_t Default = 0;
};

class CallFrame;
//! Calls the interface member with the frame's arguments; self is the interface pointer.
using MemberThunk = HRESULT (*)(void* self, CallFrame& frame);

struct MemberInfo {
  std::string_view Name;
  DISPID DispId = 0;
  MemberKind Kind = MemberKind::Method;
  std::span<const ParamInfo> Params;
  //! Null for members reached through the interface table only (records as parameters).
  MemberThunk Call = nullptr;
};

struct InterfaceInfo {
  IID Iid;
  std::string_view Name;
  std::span<const MemberInfo> Members;
  //! The member of that dispatch id and kind; nullptr when there is none.
  const MemberInfo* Find(DISPID id, MemberKind kind) const;
};

//! The arguments of one call in declaration order, converted to the declared types; out values
//! are written by the member into storage of the frame and copied back after the call.
class CallFrame {
public:
  struct Slot {
    Variant in;
    int16_t i2 = 0;
    int32_t i4 = 0;
    double r8 = 0;
    QString bstr;
    IDispatch* dispatch = nullptr;
    IUnknown* unknown = nullptr;
    Variant variant;
    SafeArray array{VT_I4, 0, 0};
  };
  explicit CallFrame(size_t count) : slots_(count) {}
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;
  size_t Size() const { return slots_.size(); }
  Slot& operator[](size_t i) { return slots_[i]; }
  //! The out value of a parameter as a value of its declared type (a reference added).
  Variant OutValue(size_t i, VARTYPE type) const;

private:
  std::vector<Slot> slots_;
};

//! Invoke over a metadata table; self is the interface pointer the thunks expect.
HRESULT DispatchInvoke(const InterfaceInfo& info, void* self, DISPID id, const IID& iid, uint16_t flags,
                       DISPPARAMS* params, Variant* result, EXCEPINFO* exception, uint32_t* argError);
//! GetIDsOfNames over a metadata table.
HRESULT DispatchGetIDsOfNames(const InterfaceInfo& info, const IID& iid, const QString* names, uint32_t count,
                              DISPID* ids);

//! The thread an object belongs to: the one that made it.
class ThreadAffinity {
public:
  bool IsOwner() const { return std::this_thread::get_id() == owner_; }

private:
  std::thread::id owner_ = std::this_thread::get_id();
};

namespace detail {

template <class T>
struct Arg;
template <>
struct Arg<int16_t> {
  static int16_t Get(CallFrame::Slot& s) { return s.in.AsI2(); }
};
template <>
struct Arg<int32_t> {
  static int32_t Get(CallFrame::Slot& s) { return s.in.AsI4(); }
};
template <>
struct Arg<double> {
  static double Get(CallFrame::Slot& s) { return s.in.AsR8(); }
};
template <>
struct Arg<const QString&> {
  static const QString& Get(CallFrame::Slot& s) { return s.in.AsBstr(); }
};
template <>
struct Arg<IDispatch*> {
  static IDispatch* Get(CallFrame::Slot& s) { return s.in.AsDispatch(); }
};
template <>
struct Arg<IUnknown*> {
  static IUnknown* Get(CallFrame::Slot& s) { return s.in.AsUnknown(); }
};
template <>
struct Arg<const SafeArray&> {
  static const SafeArray& Get(CallFrame::Slot& s) { return s.in.AsArray(); }
};
template <>
struct Arg<const Variant&> {
  static const Variant& Get(CallFrame::Slot& s) { return s.in; }
};
template <>
struct Arg<int16_t*> {
  static int16_t* Get(CallFrame::Slot& s) { return &s.i2; }
};
template <>
struct Arg<int32_t*> {
  static int32_t* Get(CallFrame::Slot& s) { return &s.i4; }
};
template <>
struct Arg<double*> {
  static double* Get(CallFrame::Slot& s) { return &s.r8; }
};
template <>
struct Arg<QString*> {
  static QString* Get(CallFrame::Slot& s) { return &s.bstr; }
};
template <>
struct Arg<IDispatch**> {
  static IDispatch** Get(CallFrame::Slot& s) { return &s.dispatch; }
};
template <>
struct Arg<IUnknown**> {
  static IUnknown** Get(CallFrame::Slot& s) { return &s.unknown; }
};
template <>
struct Arg<SafeArray*> {
  static SafeArray* Get(CallFrame::Slot& s) { return &s.array; }
};
template <>
struct Arg<Variant*> {
  static Variant* Get(CallFrame::Slot& s) { return &s.variant; }
};

template <class M>
struct MethodTraits;
template <class C, class... A>
struct MethodTraits<HRESULT (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
};

}  // namespace detail

//! The thunk of an interface member: Thunk<&IFoo::get_Name>.
template <auto Method>
HRESULT Thunk(void* self, CallFrame& frame) {
  using Traits = detail::MethodTraits<decltype(Method)>;
  using Args = typename Traits::Args;
  constexpr size_t count = std::tuple_size_v<Args>;
  if (frame.Size() != count) return E_UNEXPECTED;
  auto* object = static_cast<typename Traits::Class*>(self);
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return (object->*Method)(detail::Arg<std::tuple_element_t<I, Args>>::Get(frame[I])...);
  }(std::make_index_sequence<count>{});
}

//! Implements IDispatch of a dual interface I over its metadata table.
template <class I, const InterfaceInfo& Info>
class DispatchImpl : public I {
public:
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, void** typeInfo) override {
    if (typeInfo) *typeInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const IID& iid, const QString* names, uint32_t count, LCID, DISPID* ids) override {
    if (!affinity_.IsOwner()) return RPC_E_WRONG_THREAD;
    try {
      return DispatchGetIDsOfNames(Info, iid, names, count, ids);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  HRESULT Invoke(DISPID id, const IID& iid, LCID, uint16_t flags, DISPPARAMS* params, Variant* result,
                 EXCEPINFO* exception, uint32_t* argError) override {
    if (!affinity_.IsOwner()) return RPC_E_WRONG_THREAD;
    try {
      return DispatchInvoke(Info, static_cast<I*>(this), id, iid, flags, params, result, exception, argError);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

protected:
  ~DispatchImpl() = default;

private:
  ThreadAffinity affinity_;
};

//! Builds the argument array of a call from arguments in natural order.
class DispArgs {
public:
  DispArgs(std::initializer_list<Variant> args);
  explicit DispArgs(std::vector<Variant> args);
  //! A property put: the value as the named argument DISPID_PROPERTYPUT.
  static DispArgs Put(Variant value);
  DispArgs(DispArgs&&) = default;
  DispArgs(const DispArgs&) = delete;
  DispArgs& operator=(const DispArgs&) = delete;
  DISPPARAMS* Params();

private:
  std::vector<Variant> args_;
  bool put_ = false;
  DISPID named_ = DISPID_PROPERTYPUT;
  DISPPARAMS params_;
};

//! Calls a member by dispatch id with arguments in natural order.
HRESULT InvokeMethod(IDispatch* target, DISPID id, std::vector<Variant> args, Variant* result = nullptr);
HRESULT InvokeGet(IDispatch* target, DISPID id, Variant* result);
HRESULT InvokePut(IDispatch* target, DISPID id, const Variant& value);
//! The dispatch id of a member name; DISPID_UNKNOWN when there is none.
DISPID FindDispId(IDispatch* target, const QString& name);

}  // namespace mav::com
