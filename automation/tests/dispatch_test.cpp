/*
 * Checks late-bound access to the test object: Invoke by dispatch id, name lookup, argument
 * conversion, results written through references, arrays and the exception record. A table of
 * calls goes through Call, which lays the arguments out the way Invoke expects them, and Same
 * compares the results by type as well as value. Other tests build odd parameter blocks by hand or
 * go through the runtime's helper functions.
 */
#include <cmath>

#include "runtime_fixture.h"

namespace mavtest {
namespace {

// One row of the call table: what to call and what has to come back. The result counts only when
// hr is a success code; in failing rows it is an empty filler.
struct InvokeCase {
  const char* name;
  DISPID id;
  uint16_t flags;
  std::vector<Variant> args;  // natural order; a put's value last
  HRESULT hr;
  Variant result;
};

// The types have to match first, so an I2 of 3 differs from an I4 of 3. Booleans share the 16-bit
// comparison, so their stored number counts and not just zero or non-zero. Kinds without a case,
// such as objects and arrays, compare as different.
bool Same(const Variant& a, const Variant& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case VT_EMPTY: return true;
    case VT_I2:
    case VT_BOOL: return a.AsI2() == b.AsI2();
    case VT_I4: return a.AsI4() == b.AsI4();
    case VT_R8:
    // Exact comparison of doubles works here because the expected values, 2.5 and 45001.5, have
    // exact binary forms.
    case VT_DATE: return a.AsR8() == b.AsR8();
    case VT_BSTR: return a.AsBstr() == b.AsBstr();
    default: return false;
  }
}

class Dispatch : public RegisteredServer {
protected:
  void SetUp() override {
    RegisteredServer::SetUp();
    object = Create<IDispatch>(CLSID_TestObject);
    ASSERT_TRUE(object);
  }
  void TearDown() override {
    // The object holds an entry in the handle table while it lives, so it has to go before the
    // base counts the handles.
    object.Reset();
    RegisteredServer::TearDown();
  }
  // Takes the arguments in natural order and turns them into the block that Invoke wants. The
  // arrays in it belong to this call and are only lent to Invoke.
  HRESULT Call(DISPID id, uint16_t flags, std::vector<Variant> args, Variant* result, EXCEPINFO* exception = nullptr,
               uint32_t* argError = nullptr) {
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    // Invoke reads its arguments back to front: Add(2, 40) is sent as {40, 2}. A put's value, last
    // in natural order, thereby lands at index 0, where the named arguments stand.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DISPID named = DISPID_PROPERTYPUT;
    // A put has exactly one named argument, DISPID_PROPERTYPUT, which marks the value. Other calls
    // send no names, and an empty argument list goes as a null pointer with a count of 0.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &named : nullptr,
                      static_cast<uint32_t>(reversed.size()), put ? 1u : 0u};
    return object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &params, result, exception, argError);
  }
  ComPtr<IDispatch> object;
};

TEST_F(Dispatch, MembersByDispatchId) {
  // The rows share one object and their order matters: the name is put as a text and read, then
  // put as the number 12 and read as "12". Several rows show conversion: "2" and 0.6 become 2 and
  // 1, so Add gives 3, while 70000 does not fit a 16-bit parameter, whose highest value is 32767.
  // In the last two rows the argument itself becomes the return code: 0x80040207 has the top bit
  // set and is a failure, 1 is S_FALSE and a success.
  const InvokeCase cases[] = {
      {"put a text", dispid::Name, DISPATCH_PROPERTYPUT, {Variant::Bstr("Ёлка")}, S_OK, Variant()},
      {"get it back", dispid::Name, DISPATCH_PROPERTYGET, {}, S_OK, Variant::Bstr("Ёлка")},
      {"get as a combined call", dispid::Name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, S_OK, Variant::Bstr("Ёлка")},
      {"put a number as text", dispid::Name, DISPATCH_PROPERTYPUT, {Variant::I4(12)}, S_OK, Variant()},
      {"the number's text", dispid::Name, DISPATCH_PROPERTYGET, {}, S_OK, Variant::Bstr("12")},
      {"put a boolean as 5", dispid::Flag, DISPATCH_PROPERTYPUT, {Variant::I4(5)}, S_OK, Variant()},
      {"true comes back as -1", dispid::Flag, DISPATCH_PROPERTYGET, {}, S_OK, Variant::Bool(true)},
      {"add", dispid::Add, DISPATCH_METHOD, {Variant::I4(2), Variant::I2(40)}, S_OK, Variant::I4(42)},
      {"add texts of numbers", dispid::Add, DISPATCH_METHOD, {Variant::Bstr("2"), Variant::R8(0.6)}, S_OK, Variant::I4(3)},
      {"scale", dispid::Scale, DISPATCH_METHOD, {Variant::R8(1.25)}, S_OK, Variant::R8(2.5)},
      {"a date stays a date", dispid::NextDay, DISPATCH_METHOD, {Variant::Date(45000.5)}, S_OK, Variant::Date(45001.5)},
      {"short", dispid::Short, DISPATCH_METHOD, {Variant::I2(7)}, S_OK, Variant::I2(-7)},
      {"optional argument left out", dispid::Caption, DISPATCH_METHOD, {Variant::Bstr("t")}, S_OK, Variant::Bstr("t:0")},
      {"optional argument given", dispid::Caption, DISPATCH_METHOD, {Variant::Bstr("t"), Variant::I4(6)}, S_OK, Variant::Bstr("t:6")},
      {"optional text left out", dispid::Caption, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT, Variant()},
      {"a value of any kind", dispid::Describe, DISPATCH_METHOD, {Variant::I2(3)}, S_OK, Variant::Bstr("2:3")},
      {"too few arguments", dispid::Add, DISPATCH_METHOD, {Variant::I4(1)}, DISP_E_BADPARAMCOUNT, Variant()},
      {"too many arguments", dispid::Add, DISPATCH_METHOD, {Variant::I4(1), Variant::I4(1), Variant::I4(1)}, DISP_E_BADPARAMCOUNT, Variant()},
      {"a text that is no number", dispid::Add, DISPATCH_METHOD, {Variant::I4(1), Variant::Bstr("x")}, DISP_E_TYPEMISMATCH, Variant()},
      {"too big for 16 bits", dispid::Short, DISPATCH_METHOD, {Variant::I4(70000)}, DISP_E_OVERFLOW, Variant()},
      {"unknown dispatch id", 999, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, Variant()},
      {"a get-only property put", dispid::Self, DISPATCH_PROPERTYPUT, {Variant::I4(1)}, DISP_E_MEMBERNOTFOUND, Variant()},
      {"a method called as a put", dispid::Add, DISPATCH_PROPERTYPUT, {Variant::I4(1)}, DISP_E_MEMBERNOTFOUND, Variant()},
      {"a record member is not dispatched", dispid::NewRecord, DISPATCH_METHOD, {Variant::I4(1)}, DISP_E_MEMBERNOTFOUND, Variant()},
      {"a failure code comes as an exception", dispid::Result, DISPATCH_METHOD, {Variant::I4(int32_t(0x80040207u))}, DISP_E_EXCEPTION, Variant()},
      {"a success code comes back", dispid::Result, DISPATCH_METHOD, {Variant::I4(1)}, S_FALSE, Variant()},
  };
  for (const auto& c : cases) {
    // No row expects this value, so a result that Invoke leaves alone is noticed. Successful calls
    // without a result have to reset it to empty.
    Variant result = Variant::I4(-99);
    uint32_t argError = 1234;
    EXPECT_EQ(Call(c.id, c.flags, c.args, &result, nullptr, &argError), c.hr) << c.name;
    if (Succeeded(c.hr)) {
      EXPECT_TRUE(Same(result, c.result)) << c.name << ": type " << result.Type();
    }
    // Add(1, "x") is sent as {"x", 1}, so the text that will not convert sits at index 0.
    if (c.hr == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(argError, 0u) << c.name;  // the last argument comes first
    }
  }
}

TEST_F(Dispatch, PutsNeedTheNamedValueAndMethodsTakeNoNames) {
  Variant value = Variant::Bstr("x");
  // One argument and no names: the value of the put is not marked as such.
  DISPPARAMS unnamed{&value, nullptr, 1, 0};
  EXPECT_EQ(object->Invoke(dispid::Name, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
  // Dispatch id 0 would name the method's first parameter, but methods here take their arguments
  // by position only.
  DISPID other = 0;
  DISPPARAMS named{&value, &other, 1, 1};
  EXPECT_EQ(object->Invoke(dispid::Scale, IID_NULL, 0, DISPATCH_METHOD, &named, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  // The interface id argument of Invoke is reserved. Anything but IID_NULL is refused, even for a
  // property that exists.
  const IID someIid = IID_ITestObject;
  EXPECT_EQ(object->Invoke(dispid::Name, someIid, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(Dispatch, ReferenceArgumentsAreWrittenBack) {
  Variant a = Variant::Bstr("один"), b = Variant::Bstr("два");
  // The references point at a and b themselves, so the swapped texts land in the caller's own
  // variants.
  ASSERT_EQ(InvokeMethod(object.Get(), dispid::Swap, {Variant::ByRefVariant(&a), Variant::ByRefVariant(&b)}), S_OK);
  EXPECT_EQ(a.AsBstr(), "два");
  EXPECT_EQ(b.AsBstr(), "один");

  int16_t flag = 0;
  ASSERT_EQ(InvokeMethod(object.Get(), dispid::Toggle, {Variant::ByRefI2(&flag)}), S_OK);
  // VARIANT_TRUE is -1, all 16 bits set, not 1.
  EXPECT_EQ(flag, -1);
  flag = 3;  // any non-zero is true
  ASSERT_EQ(InvokeMethod(object.Get(), dispid::Toggle, {Variant::ByRefI2(&flag)}), S_OK);
  EXPECT_EQ(flag, 0);
  Variant boxed = Variant::Bool(false);
  // The variant behind the reference has to stay a VT_BOOL after the write and not turn into the
  // integer that carries the value.
  ASSERT_EQ(InvokeMethod(object.Get(), dispid::Toggle, {Variant::ByRefVariant(&boxed)}), S_OK);
  EXPECT_EQ(boxed.Type(), VT_BOOL);
  EXPECT_TRUE(boxed.AsBool());

  // A reference is required where the member writes back; a 16-bit one only for 16-bit values.
  uint32_t argError = 99;
  DispArgs byValue{Variant::Bstr("a"), Variant::Bstr("b")};
  EXPECT_EQ(object->Invoke(dispid::Swap, IID_NULL, 0, DISPATCH_METHOD, byValue.Params(), nullptr, nullptr, &argError),
            DISP_E_TYPEMISMATCH);
  // Neither value can be written back to. The one reported is at index 1, the far end of the
  // array, where the member's first parameter stands.
  EXPECT_EQ(argError, 1u);
  int16_t wrong = 0;
  EXPECT_EQ(InvokeMethod(object.Get(), dispid::Swap, {Variant::ByRefI2(&wrong), Variant::ByRefVariant(&b)}),
            DISP_E_TYPEMISMATCH);
  // b was a proper reference, yet it keeps its text: one bad argument stops the call before the
  // member runs.
  EXPECT_EQ(b.AsBstr(), "один");
}

TEST_F(Dispatch, ArraysAndObjects) {
  // Lower bound 3 and three elements give the indexes 3 to 5, holding 30, 40 and 50, which add up
  // to 120. Code that counted from 0 would miss them.
  SafeArray values(VT_I4, 3, 3);
  for (int i = 3; i <= 5; ++i) values.Set(i, Variant::I4(i * 10));
  Variant sum;
  ASSERT_EQ(InvokeMethod(object.Get(), dispid::Sum, {Variant::Array(values)}, &sum), S_OK);
  EXPECT_EQ(sum.AsI4(), 120);
  // Arrays of another element kind are converted; a plain value is no array.
  SafeArray texts(VT_BSTR, 0, 2);
  texts.Set(0, Variant::Bstr("5"));
  texts.Set(1, Variant::Bstr("6"));
  ASSERT_EQ(InvokeMethod(object.Get(), dispid::Sum, {Variant::Array(texts)}, &sum), S_OK);
  EXPECT_EQ(sum.AsI4(), 11);
  EXPECT_EQ(InvokeMethod(object.Get(), dispid::Sum, {Variant::I4(1)}, &sum), DISP_E_TYPEMISMATCH);

  Variant names;
  // Low bound -1 and count 2 give the indexes -1 and 0. The names carry the index, so element 0 is
  // "имя0" and not "имя1".
  ASSERT_EQ(InvokeMethod(object.Get(), dispid::MakeNames, {Variant::I4(-1), Variant::I4(2)}, &names), S_OK);
  ASSERT_EQ(names.Type(), VT_ARRAY | VT_BSTR);
  EXPECT_EQ(names.AsArray().LowBound(), -1);
  EXPECT_EQ(names.AsArray().Get(0).AsBstr(), "имя0");

  Variant self;
  ASSERT_EQ(InvokeGet(object.Get(), dispid::Self, &self), S_OK);
  ASSERT_EQ(self.Type(), VT_DISPATCH);
  // The very same pointer comes back. The reference that came with it is dropped when self leaves
  // scope, before teardown counts handles.
  EXPECT_EQ(self.AsDispatch(), object.Get());
}

TEST_F(Dispatch, NamesIgnoreLetterCase) {
  const QString names[] = {"caption", "KIND", "text", "nothing"};
  DISPID ids[4] = {};
  // The first name is a member and the rest are its parameters, whose ids are their positions:
  // Text is 0 and Kind is 1, in whatever order they are asked for. One unknown name fails the
  // call, but the ids that were found are still filled in.
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 4, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], dispid::Caption);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(ids[3], DISPID_UNKNOWN);
  EXPECT_EQ(FindDispId(object.Get(), "vclobject"), dispid::VCLObject);
  EXPECT_EQ(FindDispId(object.Get(), "Missing"), DISPID_UNKNOWN);
  EXPECT_EQ(object->GetIDsOfNames(IID_ITestObject, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(Dispatch, AFailingMemberFillsTheExceptionRecord) {
  EXCEPINFO info;
  Variant result;
  // Fail throws inside the server, and the error comes out in two parts: the return code says that
  // there was an exception, the record says which. The text has to arrive unchanged, Cyrillic
  // included.
  EXPECT_EQ(Call(dispid::Fail, DISPATCH_METHOD, {Variant::Bstr("Не найден тип архива с Id=5")}, &result, &info),
            DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, DISP_E_EXCEPTION);
  EXPECT_EQ(info.bstrSource, kTestObjectProgId);
  EXPECT_EQ(info.bstrDescription, "Не найден тип архива с Id=5");
  EXPECT_FALSE(GetErrorInfo());  // handed over to the record
}

}  // namespace
}  // namespace mavtest
