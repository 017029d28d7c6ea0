// The view control's own rules: creation by ProgID, the property-notify rule, members without
// effect, Export, the storage it shows and the application window.
#include <QDir>
#include <QFileInfo>

#include "catalogue/aliases.h"
#include "automation/application_context.h"
#include "automation/handle_table.h"
#include "view_control_fixture.h"

namespace mavtest {
namespace {

constexpr DISPID kAliasName = 227;

//! Same kind and value (booleans, integers, texts).
bool Same(const Variant& a, const Variant& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case VT_BOOL:
    case VT_I2:
      return a.AsI2() == b.AsI2();
    case VT_I4:
      return a.AsI4() == b.AsI4();
    case VT_BSTR:
      return a.AsBstr() == b.AsBstr();
    default:
      return false;
  }
}

TEST_F(ViewControlTest, MadeByProgIdWithItsWidgetPagesAndPoints) {
  view = NewView();
  ASSERT_TRUE(view);
  auto control = view.As<IControl>();
  ASSERT_TRUE(control);
  QWidget* widget = control->Widget();
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(control->Widget(), widget);

  std::vector<CLSID> pages;
  EXPECT_EQ(control->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.size(), 8u);
  EXPECT_EQ(pages.front(), CLASS_TmavArcConnectPP);
  EXPECT_EQ(pages[1], CLASS_TmavArcViewPP);
  EXPECT_EQ(pages.back(), CLASS_TmavArcLogBookOGPP);

  // Events hold five sinks, the sixth is refused.
  std::vector<ComPtr<DispatchSink>> sinks;
  for (int i = 0; i < 6; ++i) {
    sinks.push_back(DispatchSink::Create(IID_ImavArcViewXEvents));
    Connect(view, IID_ImavArcViewXEvents, sinks.back().Get(), i < 5 ? S_OK : CONNECT_E_ADVISELIMIT);
  }
  auto notify = NotifySink::Create();
  Connect(view, IID_IPropertyNotifySink, notify.Get());
}

// One value of a member's type, and its zero.
struct NoEffectCase {
  DISPID id;
  Variant value;
  Variant zero;
  bool notified;
};

// Puts succeed after the notifications (when the member has them) and change nothing; gets give
// the zero value of the type.
TEST_F(ViewControlTest, MembersWithoutEffectKeepTheirZeroValues) {
  view = NewView();
  ASSERT_TRUE(view);
  auto notify = NotifySink::Create();
  Connect(view, IID_IPropertyNotifySink, notify.Get());

  const std::vector<NoEffectCase> cases = {
      {262, Variant::Bool(true), Variant::Bool(false), false},   // IsShowFilterPanel
      {263, Variant::Bool(true), Variant::Bool(false), false},   // IsShowGroupByBox
      {277, Variant::I2(3), Variant::I2(0), false},              // WidthLineGraphic
      {280, Variant::I4(2), Variant::I4(0), true},               // GraphicsTypeSeriesPeriodicAnalog
      {281, Variant::I4(1), Variant::I4(0), true},               // GraphicsTypeSeriesPeriodicCounter
      {283, Variant::I4(3), Variant::I4(0), false},              // ShowGraphicsGrid
      {284, Variant::I4(0xFF), Variant::I4(0), true},            // ColorBackGraphics
      {288, Variant::Bool(true), Variant::Bool(false), false},   // IsShowGraphicsAxisCaption
  };
  std::vector<NoEffectCase> all = cases;
  for (DISPID text = 292; text <= 307; ++text)
    all.push_back({text, Variant::Bstr(QStringLiteral("Колонка1;Колонка2")), Variant::Bstr(QString()), true});

  for (const auto& c : all) {
    SCOPED_TRACE(c.id);
    notify->Clear();
    EXPECT_EQ(InvokePut(view.Get(), c.id, c.value), S_OK);
    Variant read;
    EXPECT_EQ(InvokeGet(view.Get(), c.id, &read), S_OK);
    EXPECT_TRUE(Same(read, c.zero)) << read.Type();
    if (c.notified) {
      EXPECT_EQ(notify->requested, std::vector<DISPID>{c.id});
      EXPECT_EQ(notify->changed, std::vector<DISPID>{c.id});
    } else {
      EXPECT_TRUE(notify->requested.empty());
      EXPECT_TRUE(notify->changed.empty());
    }
  }

  // The axis label format is kept as it is.
  EXPECT_EQ(InvokePut(view.Get(), 248, Variant::Bstr("yyyy")), S_OK);
  QString format;
  EXPECT_EQ(view->get_FormatLabelAxisDateTime(&format), S_OK);
  EXPECT_EQ(format, "dd.mm.yy  hh:mm:ss");
}

// A sink that refuses makes the put answer S_FALSE: nothing changes and nothing is announced.
TEST_F(ViewControlTest, RefusingSinkStopsNotifiedPuts) {
  view = NewView();
  ASSERT_TRUE(view);
  auto allowing = NotifySink::Create();
  auto refusing = NotifySink::Create();
  Connect(view, IID_IPropertyNotifySink, allowing.Get());
  Connect(view, IID_IPropertyNotifySink, refusing.Get());
  refusing->refuse = true;

  EXPECT_EQ(view->put_ColumnsOrderEvents("x"), S_FALSE);
  EXPECT_EQ(view->put_FormatLabelAxisDateTime("x"), S_FALSE);
  EXPECT_EQ(view->put_AliasName("Любой"), S_FALSE);
  EXPECT_EQ(allowing->requested, (std::vector<DISPID>{300, 248, kAliasName}));
  EXPECT_TRUE(allowing->changed.empty());
  EXPECT_TRUE(refusing->changed.empty());
  // The refused alias made no storage and connected nothing.
  EXPECT_EQ(HandleTable::Count(), 0u);

  // Members outside the rule are not asked about.
  allowing->Clear();
  EXPECT_EQ(view->put_IsShowFilterPanel(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(allowing->requested.empty());
}

TEST_F(ViewControlTest, ExportFailsSayingWhereToExportAndWritesNothing) {
  view = NewView();
  ASSERT_TRUE(view);
  const QString file = Dir() + "/export.xls";
  SetErrorInfo(CreateErrorInfo(IID_ImavArcViewX, "old", "old error"));
  for (auto format : {feExcel, feXML, feHTML, feText}) {
    EXPECT_EQ(view->Export(format, file, VARIANT_TRUE), mav::com::E_FAIL);
    const auto error = GetErrorInfo();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Description, "Метод Export ничего не экспортирует: используйте ExportToXLS или User_Export");
  }
  EXPECT_FALSE(QFileInfo::exists(file));
  Variant result;
  EXPECT_EQ(InvokeMethod(view.Get(), 317, {Variant::I4(0), Variant::Bstr(file), Variant::Bool(false)}, &result),
            DISP_E_EXCEPTION);
  EXPECT_FALSE(QFileInfo::exists(file));
}

// A storage object of this library in this process; no other object is taken.
class ForeignStorage final : public ObjectBase, public ImavArcStorageDefaults {
public:
  explicit ForeignStorage(int32_t handle) : handle_(handle) { Uncount(); }
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return QueryInterfaceTable(iid, object, {{IID_IUnknown, static_cast<ImavArcStorage*>(this)},
                                              {IID_ImavArcStorage, static_cast<ImavArcStorage*>(this)},
                                              {IID_IDispatch, static_cast<ImavArcStorage*>(this)}});
  }
  // Claims the core of a real storage object.
  HRESULT get_VCLObject(int32_t* value) override {
    *value = handle_;
    return S_OK;
  }

protected:
  HRESULT Missing() override { return E_NOTIMPL; }

private:
  int32_t handle_;
};

TEST_F(ViewControlTest, StorageBinding) {
  view = NewView();
  ASSERT_TRUE(view);
  auto host = OpenStorage();
  ASSERT_TRUE(host);
  auto stored = [&] {
    ComPtr<ImavArcStorage> storage;
    EXPECT_EQ(view->get_IStorage(storage.Put()), S_OK);
    return storage;
  };

  // The host's storage, twice: kept.
  EXPECT_EQ(view->set_IStorage(host.Get()), S_OK);
  EXPECT_EQ(view->set_IStorage(host.Get()), S_OK);
  EXPECT_EQ(stored(), host);
  QString alias = "-";
  EXPECT_EQ(view->get_AliasName(&alias), S_OK);
  EXPECT_EQ(alias, "");

  // Another object claiming the same core is no storage of ours: refused, the host's kept.
  int32_t handle = 0;
  ASSERT_EQ(host->get_VCLObject(&handle), S_OK);
  ComPtr<ImavArcStorage> foreign(new ForeignStorage(handle));
  EXPECT_EQ(view->set_IStorage(foreign.Get()), DISP_E_EXCEPTION);
  EXPECT_FALSE(ErrorText().isEmpty());
  EXPECT_EQ(stored(), host);

  // Null: the next need (a reload) makes an own storage object, not connected.
  EXPECT_EQ(view->set_IStorage(nullptr), S_OK);
  EXPECT_EQ(view->Reload(), S_OK);
  QString caption;
  EXPECT_EQ(view->get_Caption(&caption), S_OK);
  EXPECT_EQ(caption, "<Соединение не установлено>");
  auto own = stored();
  ASSERT_TRUE(own);
  EXPECT_FALSE(own == host);
  EXPECT_EQ(stored(), own);
  VARIANT_BOOL reload = 0;
  EXPECT_EQ(own->get_IsAutoReloadObjects(&reload), S_OK);
  EXPECT_EQ(reload, VARIANT_TRUE);

  // A host's storage releases the own one.
  EXPECT_EQ(view->set_IStorage(host.Get()), S_OK);
  EXPECT_EQ(stored(), host);
  own.Reset();

  // A host that lets its storage go leaves the control no dangling storage.
  host.Reset();
  auto after = stored();
  ASSERT_TRUE(after);
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(after->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
}

TEST_F(ViewControlTest, AliasNameBindsAndConnects) {
  auto key = mav::Registry::OpenKey(mav::RegistryRoot::CurrentUser,
                                    mavArc::TmavArcListAliases::AliasesKey() + "\\Архив цеха", true);
  key->WriteString("DatabaseNamePath", StorageDir().toStdString());
  key->WriteString("ComputerName", "");

  // Empty on a control that never had a storage: an own one, disconnected.
  view = NewView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->put_AliasName(""), S_OK);
  ComPtr<ImavArcStorage> own;
  EXPECT_EQ(view->get_IStorage(own.Put()), S_OK);
  ASSERT_TRUE(own);
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(own->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);

  // A name drops the host's storage and connects the own one by the alias.
  auto host = OpenStorage();
  ASSERT_TRUE(host);
  EXPECT_EQ(view->set_IStorage(host.Get()), S_OK);
  EXPECT_EQ(view->put_AliasName("Архив цеха"), S_OK);
  ComPtr<ImavArcStorage> bound;
  EXPECT_EQ(view->get_IStorage(bound.Put()), S_OK);
  ASSERT_TRUE(bound);
  EXPECT_FALSE(bound == host);
  EXPECT_EQ(bound->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  QString alias;
  EXPECT_EQ(view->get_AliasName(&alias), S_OK);
  EXPECT_EQ(alias, "Архив цеха");
  EXPECT_EQ(host->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);

  // Empty with a host's storage set: the host's storage loses its alias and is disconnected.
  EXPECT_EQ(view->set_IStorage(host.Get()), S_OK);
  bound.Reset();
  own.Reset();
  EXPECT_EQ(view->put_AliasName(""), S_OK);
  EXPECT_EQ(host->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);

  // An alias that names nothing fails with the storage's text.
  EXPECT_EQ(view->put_AliasName("Нет такого"), DISP_E_EXCEPTION);
  EXPECT_FALSE(ErrorText().isEmpty());
}

TEST_F(ViewControlTest, MainWindowHandlePutPutRestore) {
  QWidget first, second;
  first.setWindowTitle("Просмотр архивов");
  second.setWindowTitle("Отчёты");
  const int32_t h1 = WindowHandle(&first), h2 = WindowHandle(&second);
  view = NewView();
  ASSERT_TRUE(view);
  const int32_t before = ApplicationContext::MainWindowHandle();

  EXPECT_EQ(view->put_MainWindowHandle(h1), S_OK);
  EXPECT_EQ(view->put_MainWindowHandle(h2), S_OK);
  int32_t handle = 0;
  EXPECT_EQ(view->get_MainWindowHandle(&handle), S_OK);
  EXPECT_EQ(handle, h2);
  EXPECT_EQ(ApplicationContext::Title(), "Отчёты");

  EXPECT_EQ(view->RestoreMainWindowHandle(), S_OK);
  EXPECT_EQ(view->get_MainWindowHandle(&handle), S_OK);
  EXPECT_EQ(handle, h1);
  EXPECT_EQ(ApplicationContext::Title(), "Просмотр архивов");

  ApplicationContext::SetMainWindowHandle(before);
}

}  // namespace
}  // namespace mavtest
