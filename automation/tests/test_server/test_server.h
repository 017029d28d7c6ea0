#pragma once
// The test server library's classes and interfaces: an object with events, a control and its
// property page.
#include <QFont>

#include "automation/connection_point.h"
#include "automation/control.h"
#include "automation/font.h"

namespace mavtest {

using namespace mav::com;

inline constexpr GUID LIBID_TestServer = MakeGuid("{9A947C2C-F103-4CA1-B663-59B6F024630A}");
inline constexpr CLSID CLSID_TestObject = MakeGuid("{9ABEF5FA-7CBD-42C6-B33B-930658E4552F}");
inline constexpr CLSID CLSID_TestControl = MakeGuid("{A43C4E8E-9789-48B4-88A5-3C5E45A709AD}");
inline constexpr CLSID CLSID_TestPage = MakeGuid("{C34A4ED7-9B3C-404E-A66C-3C8380261DE0}");
inline constexpr IID IID_ITestObject = MakeGuid("{06BB88A6-4B03-4D35-820C-A7285B62B022}");
inline constexpr IID IID_ITestEvents = MakeGuid("{1B34F6B6-B1AF-4CC7-9C79-8EDC5F44EFD8}");
inline constexpr IID IID_ITestControl = MakeGuid("{E4D6B218-1621-4E10-887C-77B7DA2EE2CC}");

inline constexpr char kTestObjectProgId[] = "mavTest.TestObject";
inline constexpr char kTestControlProgId[] = "mavTest.TestControl";
inline constexpr char kTestPageProgId[] = "mavTest.TestPage";

//! A record handed to callers in a task block.
struct TestRecord {
  int32_t Id = 0;
  QString Name;
  double Value = 0;
};

namespace dispid {
inline constexpr DISPID Name = 1, Count = 2, Flag = 3, Add = 4, Scale = 5, NextDay = 6, Short = 7, Swap = 8,
                        Toggle = 9, Sum = 10, MakeNames = 11, Describe = 12, Fail = 13, Crash = 14, Caption = 15,
                        Self = 16, RaisePing = 17, RaiseBefore = 18, VCLObject = 19, NewRecord = 20, Result = 21;
// Events.
inline constexpr DISPID OnPing = 1, OnBefore = 2;
// The control.
inline constexpr DISPID ControlCaption = 1, Font = -512, Color = -501;
}  // namespace dispid

struct ITestObject : IDispatch {
  static constexpr const IID& Iid = IID_ITestObject;
  virtual HRESULT get_Name(QString* value) = 0;
  virtual HRESULT put_Name(const QString& value) = 0;
  //! Watched by property-notify sinks.
  virtual HRESULT get_Count(int32_t* value) = 0;
  virtual HRESULT put_Count(int32_t value) = 0;
  virtual HRESULT get_Flag(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Flag(VARIANT_BOOL value) = 0;
  virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
  virtual HRESULT Scale(double value, double* result) = 0;
  virtual HRESULT NextDay(double date, double* result) = 0;
  virtual HRESULT Short(int16_t value, int16_t* result) = 0;
  virtual HRESULT Swap(QString* a, QString* b) = 0;
  virtual HRESULT Toggle(VARIANT_BOOL* flag) = 0;
  virtual HRESULT Sum(const SafeArray& values, int32_t* sum) = 0;
  virtual HRESULT MakeNames(int32_t low, int32_t count, SafeArray* names) = 0;
  virtual HRESULT Describe(const Variant& value, QString* text) = 0;
  //! Raises the text as an error.
  virtual HRESULT Fail(const QString& text) = 0;
  //! Throws something that is no exception.
  virtual HRESULT Crash() = 0;
  virtual HRESULT Caption(const QString& text, int32_t kind, QString* result) = 0;
  virtual HRESULT get_Self(IDispatch** value) = 0;
  virtual HRESULT RaisePing(const QString& text, int32_t n) = 0;
  //! Raises OnBefore with a by-reference flag starting true; returns what the sinks left.
  virtual HRESULT RaiseBefore(VARIANT_BOOL* result) = 0;
  virtual HRESULT get_VCLObject(int32_t* value) = 0;
  //! A new record in a task block (through the interface table only).
  virtual HRESULT NewRecord(int32_t id, TestRecord** record) = 0;
  //! Returns the code as the result, without an error.
  virtual HRESULT Result(int32_t code) = 0;

protected:
  ~ITestObject() = default;
};

struct ITestControl : IDispatch {
  static constexpr const IID& Iid = IID_ITestControl;
  //! Watched by property-notify sinks.
  virtual HRESULT get_Caption(QString* value) = 0;
  virtual HRESULT put_Caption(const QString& value) = 0;
  virtual HRESULT get_Font(IDispatch** value) = 0;
  virtual HRESULT put_Font(IDispatch* value) = 0;
  virtual HRESULT putref_Font(IDispatch* value) = 0;
  virtual HRESULT get_Color(int32_t* value) = 0;
  virtual HRESULT put_Color(int32_t value) = 0;

protected:
  ~ITestControl() = default;
};

}  // namespace mavtest
