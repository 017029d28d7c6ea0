// The test server library: registered, created, driven and advised by the runtime's tests.
#include "test_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "automation/class_registry.h"
#include "automation/handle_table.h"
#include "automation/property_page.h"
#include "automation/task_allocator.h"

namespace mavtest {
namespace {

// Parameter lists for the member tables below. Types, order and direction have to agree with the
// C++ method that a list is paired with. Lists of the same shape are shared: kBstrIn serves
// put_Name, Fail and the control's put_Caption.
constexpr ParamInfo kBstrRet[] = {{"Value", VT_BSTR, ParamDir::RetVal}};
constexpr ParamInfo kBstrIn[] = {{"Value", VT_BSTR}};
constexpr ParamInfo kI4Ret[] = {{"Value", VT_I4, ParamDir::RetVal}};
constexpr ParamInfo kI4In[] = {{"Value", VT_I4}};
constexpr ParamInfo kBoolRet[] = {{"Value", VT_BOOL, ParamDir::RetVal}};
constexpr ParamInfo kBoolIn[] = {{"Value", VT_BOOL}};
constexpr ParamInfo kDispRet[] = {{"Value", VT_DISPATCH, ParamDir::RetVal}};
constexpr ParamInfo kDispIn[] = {{"Value", VT_DISPATCH}};
// The RetVal entry becomes the result of Invoke and is not an argument, so Add takes exactly two
// arguments although three parameters are listed.
constexpr ParamInfo kAdd[] = {{"a", VT_I4}, {"b", VT_I4}, {"Sum", VT_I4, ParamDir::RetVal}};
constexpr ParamInfo kScale[] = {{"Value", VT_R8}, {"Result", VT_R8, ParamDir::RetVal}};
constexpr ParamInfo kNextDay[] = {{"Date", VT_DATE}, {"Result", VT_DATE, ParamDir::RetVal}};
constexpr ParamInfo kShort[] = {{"Value", VT_I2}, {"Result", VT_I2, ParamDir::RetVal}};
// InOut parameters have to be passed by reference, because the member's changes are written back
// to the caller.
constexpr ParamInfo kSwap[] = {{"a", VT_BSTR, ParamDir::InOut}, {"b", VT_BSTR, ParamDir::InOut}};
constexpr ParamInfo kToggle[] = {{"Flag", VT_BOOL, ParamDir::InOut}};
// Arrays of another element kind are converted to this one before the call, so Sum can read 32-bit
// integers without looking at the type.
constexpr ParamInfo kSum[] = {{"Values", VT_ARRAY | VT_I4}, {"Sum", VT_I4, ParamDir::RetVal}};
constexpr ParamInfo kMakeNames[] = {{"Low", VT_I4}, {"Count", VT_I4}, {"Names", VT_ARRAY | VT_BSTR, ParamDir::RetVal}};
// VT_VARIANT lets the argument through as it was sent, so Describe sees the caller's own type: an
// I2 of 3 gives "2:3".
constexpr ParamInfo kDescribe[] = {{"Value", VT_VARIANT}, {"Text", VT_BSTR, ParamDir::RetVal}};
// Kind is optional and falls back to 0, so Caption("t") gives "t:0". Text is not optional, and a
// call without it is refused.
constexpr ParamInfo kCaption[] = {
    {"Text", VT_BSTR}, {"Kind", VT_I4, ParamDir::In, true, 0}, {"Result", VT_BSTR, ParamDir::RetVal}};
constexpr ParamInfo kPing[] = {{"Text", VT_BSTR}, {"N", VT_I4}};
// The record is a C++ structure with no variant type to carry it, hence VT_EMPTY here and no thunk
// in the member table.
constexpr ParamInfo kNewRecord[] = {{"Id", VT_I4}, {"Record", VT_EMPTY, ParamDir::Out}};

// Members that Invoke can reach. A property that can be read and written takes two rows with the
// same name and id. Self has only a Get row, so a put to it ends in DISP_E_MEMBERNOTFOUND, and so
// does NewRecord, whose thunk is null: it can be called through the C++ interface only.
constexpr MemberInfo kObjectMembers[] = {
    {"Name", dispid::Name, MemberKind::Get, kBstrRet, &Thunk<&ITestObject::get_Name>},
    {"Name", dispid::Name, MemberKind::Put, kBstrIn, &Thunk<&ITestObject::put_Name>},
    {"Count", dispid::Count, MemberKind::Get, kI4Ret, &Thunk<&ITestObject::get_Count>},
    {"Count", dispid::Count, MemberKind::Put, kI4In, &Thunk<&ITestObject::put_Count>},
    {"Flag", dispid::Flag, MemberKind::Get, kBoolRet, &Thunk<&ITestObject::get_Flag>},
    {"Flag", dispid::Flag, MemberKind::Put, kBoolIn, &Thunk<&ITestObject::put_Flag>},
    {"Add", dispid::Add, MemberKind::Method, kAdd, &Thunk<&ITestObject::Add>},
    {"Scale", dispid::Scale, MemberKind::Method, kScale, &Thunk<&ITestObject::Scale>},
    {"NextDay", dispid::NextDay, MemberKind::Method, kNextDay, &Thunk<&ITestObject::NextDay>},
    {"Short", dispid::Short, MemberKind::Method, kShort, &Thunk<&ITestObject::Short>},
    {"Swap", dispid::Swap, MemberKind::Method, kSwap, &Thunk<&ITestObject::Swap>},
    {"Toggle", dispid::Toggle, MemberKind::Method, kToggle, &Thunk<&ITestObject::Toggle>},
    {"Sum", dispid::Sum, MemberKind::Method, kSum, &Thunk<&ITestObject::Sum>},
    {"MakeNames", dispid::MakeNames, MemberKind::Method, kMakeNames, &Thunk<&ITestObject::MakeNames>},
    {"Describe", dispid::Describe, MemberKind::Method, kDescribe, &Thunk<&ITestObject::Describe>},
    {"Fail", dispid::Fail, MemberKind::Method, kBstrIn, &Thunk<&ITestObject::Fail>},
    {"Crash", dispid::Crash, MemberKind::Method, {}, &Thunk<&ITestObject::Crash>},
    {"Caption", dispid::Caption, MemberKind::Method, kCaption, &Thunk<&ITestObject::Caption>},
    {"Self", dispid::Self, MemberKind::Get, kDispRet, &Thunk<&ITestObject::get_Self>},
    {"RaisePing", dispid::RaisePing, MemberKind::Method, kPing, &Thunk<&ITestObject::RaisePing>},
    {"RaiseBefore", dispid::RaiseBefore, MemberKind::Method, kBoolRet, &Thunk<&ITestObject::RaiseBefore>},
    {"VCLObject", dispid::VCLObject, MemberKind::Get, kI4Ret, &Thunk<&ITestObject::get_VCLObject>},
    {"NewRecord", dispid::NewRecord, MemberKind::Method, kNewRecord, nullptr},
    {"Result", dispid::Result, MemberKind::Method, kI4In, &Thunk<&ITestObject::Result>},
};
// Passed to DispatchImpl as a template argument, so it has to be a compile-time constant.
constexpr InterfaceInfo kObjectInfo{IID_ITestObject, "ITestObject", kObjectMembers};

// Font has a Put and a PutRef row, so a caller may assign the font object either way.
constexpr MemberInfo kControlMembers[] = {
    {"Caption", dispid::ControlCaption, MemberKind::Get, kBstrRet, &Thunk<&ITestControl::get_Caption>},
    {"Caption", dispid::ControlCaption, MemberKind::Put, kBstrIn, &Thunk<&ITestControl::put_Caption>},
    {"Font", dispid::Font, MemberKind::Get, kDispRet, &Thunk<&ITestControl::get_Font>},
    {"Font", dispid::Font, MemberKind::Put, kDispIn, &Thunk<&ITestControl::put_Font>},
    {"Font", dispid::Font, MemberKind::PutRef, kDispIn, &Thunk<&ITestControl::putref_Font>},
    {"Color", dispid::Color, MemberKind::Get, kI4Ret, &Thunk<&ITestControl::get_Color>},
    {"Color", dispid::Color, MemberKind::Put, kI4In, &Thunk<&ITestControl::put_Color>},
};
constexpr InterfaceInfo kControlInfo{IID_ITestControl, "ITestControl", kControlMembers};

// Automation's true is -1. Converting the bool directly would give 1.
VARIANT_BOOL ToBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// The object behind the dispatch, error and allocator tests. Its interface members run their
// bodies inside Guard, which keeps exceptions from crossing the interface by turning them into a
// return code and error info, refuses calls from a foreign thread, and clears an earlier error
// when the call succeeds. A body that returns an HRESULT decides the code of the call; one that
// returns nothing means S_OK.
class TestObject final : public ObjectBase,
                         public DispatchImpl<ITestObject, kObjectInfo>,
                         public ConnectionPointContainerImpl {
public:
  // The connection points are members and already exist when this body runs. Adding them here is
  // what lets FindConnectionPoint find them by interface id.
  TestObject() {
    AddConnectionPoint(IID_ITestEvents, events_);
    AddConnectionPoint(IID_IPropertyNotifySink, notify_);
  }
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    // Each cast selects one base of the object. IUnknown is reached through ITestObject because
    // several bases derive from it, and because a caller comparing identities has to get the same
    // IUnknown pointer each time.
    return QueryInterfaceTable(iid, object,
                               {{IID_IUnknown, static_cast<ITestObject*>(this)},
                                {IID_IDispatch, static_cast<ITestObject*>(this)},
                                {IID_ITestObject, static_cast<ITestObject*>(this)},
                                {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
  }

  HRESULT get_Name(QString* value) override {
    return Guard(IID_ITestObject, [&] { *value = name_; });
  }
  HRESULT put_Name(const QString& value) override {
    return Guard(IID_ITestObject, [&] { name_ = value; });
  }
  HRESULT get_Count(int32_t* value) override {
    return Guard(IID_ITestObject, [&] { *value = count_; });
  }
  HRESULT put_Count(int32_t value) override {
    // The assignment is handed to NotifiedPut together with the connection point, so that
    // listeners hear of a change to Count; put_Name and put_Flag store without that. The code
    // NotifiedPut returns becomes the result of the call.
    return Guard(IID_ITestObject, [&] { return NotifiedPut(notify_, dispid::Count, [&] { count_ = value; }); });
  }
  HRESULT get_Flag(VARIANT_BOOL* value) override {
    return Guard(IID_ITestObject, [&] { *value = ToBool(flag_); });
  }
  HRESULT put_Flag(VARIANT_BOOL value) override {
    // Any non-zero value is true, and only that is kept, so a put of 5 reads back as -1.
    return Guard(IID_ITestObject, [&] { flag_ = value != 0; });
  }
  HRESULT Add(int32_t a, int32_t b, int32_t* sum) override {
    // Signed 32-bit overflow is undefined in C++, so the sum is formed in 64 bits and then cut to
    // the low 32: 2147483647 + 1 comes back as -2147483648.
    return Guard(IID_ITestObject, [&] { *sum = static_cast<int32_t>(int64_t(a) + b); });
  }
  HRESULT Scale(double value, double* result) override {
    return Guard(IID_ITestObject, [&] { *result = value * 2; });
  }
  HRESULT NextDay(double date, double* result) override {
    // A date is a number of days with the time of day as its fraction, so 45000.5 becomes 45001.5,
    // the same time one day later.
    return Guard(IID_ITestObject, [&] { *result = date + 1; });
  }
  HRESULT Short(int16_t value, int16_t* result) override {
    return Guard(IID_ITestObject, [&] { *result = static_cast<int16_t>(-value); });
  }
  HRESULT Swap(QString* a, QString* b) override {
    // Only the texts are exchanged here. For late-bound callers the dispatcher carries them back
    // into the variants.
    return Guard(IID_ITestObject, [&] { std::swap(*a, *b); });
  }
  HRESULT Toggle(VARIANT_BOOL* flag) override {
    // Compares with 0 and not with VARIANT_TRUE, so a 3 counts as true and turns into 0. The
    // outcome is 0 or -1, whatever came in.
    return Guard(IID_ITestObject, [&] { *flag = ToBool(*flag == 0); });
  }
  HRESULT Sum(const SafeArray& values, int32_t* sum) override {
    return Guard(IID_ITestObject, [&] {
      int32_t total = 0;
      // Both bounds are inclusive and taken from the array, so it need not start at 0. The sum is
      // stored after the loop, and a failure on the way leaves the caller's number alone.
      for (int32_t i = values.LowBound(); i <= values.HighBound(); ++i) total += values.Get(i).AsI4();
      *sum = total;
    });
  }
  HRESULT MakeNames(int32_t low, int32_t count, SafeArray* names) override {
    return Guard(IID_ITestObject, [&] {
      // Filled in a local array and moved out at the end, so a failure half way leaves the
      // caller's array as it was.
      SafeArray result(VT_BSTR, low, count);
      for (int32_t i = 0; i < count; ++i) result.Set(low + i, Variant::Bstr(QStringLiteral("имя%1").arg(low + i)));
      *names = std::move(result);
    });
  }
  HRESULT Describe(const Variant& value, QString* text) override {
    return Guard(IID_ITestObject, [&] {
      Variant s;
      // A value that has no text form does not fail the call; it shows as "?" behind its type
      // number.
      const bool shown = Succeeded(value.ChangeType(VT_BSTR, s));
      *text = QString::number(value.Type()) + ":" + (shown ? s.AsBstr() : QStringLiteral("?"));
    });
  }
  HRESULT Fail(const QString& text) override {
    // Guard turns this into DISP_E_EXCEPTION and keeps the text as the description of the error
    // info.
    return Guard(IID_ITestObject, [&] { throw mav::Exception(text.toStdString()); });
  }
  HRESULT Crash() override {
    // An int belongs to no exception class and carries no text, so it tests Guard's last resort:
    // E_UNEXPECTED with a standard description.
    return Guard(IID_ITestObject, [&] { throw 42; });
  }
  HRESULT Caption(const QString& text, int32_t kind, QString* result) override {
    return Guard(IID_ITestObject, [&] { *result = text + ":" + QString::number(kind); });
  }
  HRESULT get_Self(IDispatch** value) override {
    return Guard(IID_ITestObject, [&] {
      // A pointer handed out carries a reference that the caller has to release, so the count goes
      // up first.
      AddRef();
      *value = static_cast<ITestObject*>(this);
    });
  }
  HRESULT RaisePing(const QString& text, int32_t n) override {
    return Guard(IID_ITestObject, [&] { events_.Raise(dispid::OnPing, {Variant::Bstr(text), Variant::I4(n)}); });
  }
  HRESULT RaiseBefore(VARIANT_BOOL* result) override {
    return Guard(IID_ITestObject, [&] {
      // Listeners answer by writing through the reference. The flag starts as true, so the answer
      // is yes when nobody is connected, and a listener says no by writing 0. They share the one
      // variable, so a later listener can overwrite an earlier answer.
      int16_t flag = VARIANT_TRUE;
      events_.Raise(dispid::OnBefore, {Variant::ByRefI2(&flag)});
      *result = ToBool(flag != 0);
    });
  }
  HRESULT get_VCLObject(int32_t* value) override {
    return Guard(IID_ITestObject, [&] { *value = handle_.Handle(); });
  }
  HRESULT NewRecord(int32_t id, TestRecord** record) override {
    return Guard(IID_ITestObject, [&] {
      // The target is optional: with a null pointer the call succeeds and allocates nothing.
      if (!record) return;
      *record = mav::com::TaskNew<TestRecord>(TestRecord{id, name_, id * 1.5});
    });
  }
  HRESULT Result(int32_t code) override {
    // The argument becomes the return code of the call. With the top bit clear it is a success, as
    // 1 is S_FALSE; with it set it is a failure, which Invoke reports as DISP_E_EXCEPTION.
    return Guard(IID_ITestObject, [&] { return static_cast<HRESULT>(code); });
  }

protected:
  // Appears as the Source in the error info of this object's failures.
  QString ProgId() const override { return kTestObjectProgId; }

private:
  ConnectionPoint<IDispatch> events_{*this, IID_ITestEvents};
  ConnectionPoint<IPropertyNotifySink> notify_{*this, IID_IPropertyNotifySink};
  // Being a member ties the handle to the object's life: construction adds the entry and
  // destruction removes it. Resolving it needs HandleKind::Test.
  HandleRegistration handle_{this, HandleKind::Test};
  QString name_;
  int32_t count_ = 0;
  bool flag_ = false;
};

// A control with a caption, a font and a colour, shown by a label. The fields hold the state and
// the widget only mirrors it: it is built from them when first asked for, and later puts update it
// if it exists. The properties therefore work without any widget.
class TestControl final : public ObjectBase,
                          public DispatchImpl<ITestControl, kControlInfo>,
                          public IControl,
                          public ConnectionPointContainerImpl {
public:
  TestControl() { AddConnectionPoint(IID_IPropertyNotifySink, notify_); }
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    // IControl is a separate base with a pointer of its own, while IUnknown and IDispatch both go
    // through ITestControl to keep one identity.
    return QueryInterfaceTable(iid, object,
                               {{IID_IUnknown, static_cast<ITestControl*>(this)},
                                {IID_IDispatch, static_cast<ITestControl*>(this)},
                                {IID_ITestControl, static_cast<ITestControl*>(this)},
                                {IID_IControl, static_cast<IControl*>(this)},
                                {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
  }

  QWidget* Widget() override { return widget_.Get(); }
  HRESULT GetPages(std::vector<CLSID>* pages) override {
    // The page is named by class id only. The property sheet creates it through the registry, so
    // the page class has to be registered too.
    return Guard(IID_ITestControl, [&] { *pages = {CLSID_TestPage}; });
  }

  HRESULT get_Caption(QString* value) override {
    return Guard(IID_ITestControl, [&] { *value = caption_; });
  }
  HRESULT put_Caption(const QString& value) override {
    return Guard(IID_ITestControl, [&] {
      return NotifiedPut(notify_, dispid::ControlCaption, [&] {
        caption_ = value;
        // Existing() does not build a label just to set its text. With none there it gives null,
        // which qobject_cast passes through, and only the field changes; a label built later
        // starts with the new caption.
        if (auto* label = qobject_cast<QLabel*>(widget_.Existing())) label->setText(value);
      });
    });
  }
  HRESULT get_Font(IDispatch** value) override {
    // Each get wraps the current font in an object, and Detach passes the reference to the caller,
    // who has to release it.
    return Guard(IID_ITestControl, [&] { *value = CreateFontDisp(font_).Detach(); });
  }
  HRESULT put_Font(IDispatch* value) override {
    return Guard(IID_ITestControl, [&] {
      // Copies a font out of the object and does not keep the object. Later changes to that object
      // reach the control only with another put.
      font_ = FontFromDisp(value, font_);
      if (QWidget* widget = widget_.Existing()) widget->setFont(font_);
    });
  }
  // Since only a copy is taken, assigning by reference means the same as assigning by value.
  HRESULT putref_Font(IDispatch* value) override { return put_Font(value); }
  HRESULT get_Color(int32_t* value) override {
    return Guard(IID_ITestControl, [&] { *value = color_; });
  }
  HRESULT put_Color(int32_t value) override {
    // The colour is stored and read back; the label does not show it.
    return Guard(IID_ITestControl, [&] { color_ = value; });
  }

protected:
  QString ProgId() const override { return kTestControlProgId; }

private:
  ConnectionPoint<IPropertyNotifySink> notify_{*this, IID_IPropertyNotifySink};
  // Builds the label when the widget is first asked for. The function reads caption_ and font_,
  // which are declared after this member, so it must not run before the object is fully
  // constructed. The label gets no parent here, which leaves the host free to adopt it.
  ControlWidget widget_{[this] {
    auto* label = new QLabel(caption_);
    label->setObjectName("TestControlLabel");
    label->setFont(font_);
    return label;
  }};
  QString caption_ = QStringLiteral("Контрол");
  QFont font_;
  int32_t color_ = 0;
};

// Page that edits the caption of the first object on the sheet. MakeWidget has to run before
// ReadSettings and WriteSettings, since both use the line edit it creates.
class TestPage final : public PropertyPageBase {
public:
  QString Caption() override { return QStringLiteral("Подпись"); }

protected:
  QString ProgId() const override { return kTestPageProgId; }
  QWidget* MakeWidget(QWidget* parent) override {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    edit_ = new QLineEdit(page);
    edit_->setObjectName("CaptionEdit");
    layout->addWidget(edit_);
    // The page widget is the context object, so the connection ends with it. The setText in
    // ReadSettings fires this too, but loading must not count as an edit: a freshly opened sheet
    // has Apply disabled.
    QObject::connect(edit_, &QLineEdit::textChanged, page, [this] { Modified(); });
    return page;
  }
  void ReadSettings() override {
    auto control = FirstObject<ITestControl>();
    if (!control) return;
    QString caption;
    control->get_Caption(&caption);
    edit_->setText(caption);
  }
  bool WriteSettings() override {
    auto control = FirstObject<ITestControl>();
    // Having nothing to write to is no refusal, so the sheet may still close.
    if (!control) return true;
    // An empty caption is refused, as pages refuse settings that are not filled in.
    if (edit_->text().isEmpty()) return false;
    // Any code but S_OK counts as a refusal, S_FALSE included, and the sheet then stays open.
    return control->put_Caption(edit_->text()) == S_OK;
  }

private:
  // Owned by the page widget through Qt's parent link, and null until MakeWidget has run.
  QLineEdit* edit_ = nullptr;
};

// The classes this library offers, used both to register them and to create them. A class without
// a row here could not be created by its id, and that goes for the property page as well.
constexpr ClassEntry kClasses[] = {
    {CLSID_TestObject, kTestObjectProgId, "TestObject Object", &ClassFactory<TestObject>::Create},
    {CLSID_TestControl, kTestControlProgId, "TestControl Control", &ClassFactory<TestControl>::Create, 131473},
    {CLSID_TestPage, kTestPageProgId, "TestPage property page", &ClassFactory<TestPage>::Create},
};

// The local static is built on the first call and then stays for the life of the library, so the
// returned reference remains valid.
const ServerInfo& Info() {
  static const ServerInfo info{kClasses, LIBID_TestServer, "mavTest Type Library"};
  return info;
}

}  // namespace
}  // namespace mavtest

// Supplies the exported functions through which the registration tool and the runtime reach this
// library. They learn about its classes from Info.
MAV_COM_SERVER_EXPORTS(mavtest::Info)
