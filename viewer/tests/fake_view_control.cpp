// The fake view control: a server library of one class, the view control's.
#include "fake_view_control.h"

#include <QLabel>

#include "automation/class_registry.h"
#include "automation/connection_point.h"
#include "automation/control.h"
#include "automation/typelib/mavarc_tlb_info.h"

namespace viewertest {
namespace {

using namespace mav::com;
using namespace Mavarc_tlb;

// Function-local static: built on first use and shared by each FakeView of this library and by
// whoever calls the exported FakeViewScript(). Nothing here empties Log, so entries from several
// controls run together in call order.
FakeViewScript& Script() {
  static FakeViewScript script;
  return script;
}

// A value that has no string form is logged as "?", so recording a put never makes the put itself
// fail.
std::string Text(const Variant& value) {
  Variant s;
  if (Failed(value.Dereferenced().ChangeType(VT_BSTR, s))) return "?";
  return s.AsBstr().toStdString();
}

class FakeView final : public ObjectBase,
                       public ImavArcViewXDefaults,
                       public IControl,
                       public IFakeViewControl,
                       public ConnectionPointContainerImpl {
public:
  // Made only grows while Live falls again in the destructor, so number_ stays unique: after two
  // controls are made and one destroyed, the next is number 3 with Live at 2.
  FakeView() {
    AddConnectionPoint(IID_ImavArcViewXEvents, events_);
    auto& script = Script();
    ++script.Live;
    number_ = ++script.Made;
    script.Last = this;
  }
  ~FakeView() override {
    auto& script = Script();
    --script.Live;
    // A newer control may already have replaced this one; destroying control 1 after control 2 was
    // made must leave Last on control 2.
    if (script.Last == this) script.Last = nullptr;
  }
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    // IUnknown and IDispatch both go through ImavArcViewX: several bases derive from IUnknown, and
    // COM identity needs the same pointer on every query.
    return QueryInterfaceTable(iid, object,
                               {{IID_IUnknown, static_cast<ImavArcViewX*>(this)},
                                {IID_IDispatch, static_cast<ImavArcViewX*>(this)},
                                {IID_ImavArcViewX, static_cast<ImavArcViewX*>(this)},
                                {IID_IControl, static_cast<IControl*>(this)},
                                {IID_IFakeViewControl, static_cast<IFakeViewControl*>(this)},
                                {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)}});
  }

  // Properties by dispatch id: kept and recorded.
  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t flags, DISPPARAMS* params, Variant* result, EXCEPINFO*,
                 uint32_t*) override {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      // A property put carries its new value in rgvarg[0]. It is dereferenced before storing so
      // that values_ doesn't keep a reference into the caller's variable.
      const Variant value = params->rgvarg[0].Dereferenced();
      Script().Log.push_back("put " + std::to_string(id) + " " + Text(value));
      values_[id] = value;
      return S_OK;
    }
    if (flags & DISPATCH_PROPERTYGET) {
      Script().Log.push_back("get " + std::to_string(id));
      if (result) *result = Value(id);
      return S_OK;
    }
    // Reached when the flags ask for neither a put nor a get; the User_ methods and Refresh are
    // answered only through the interface, not by dispatch id.
    return DISP_E_MEMBERNOTFOUND;
  }

  QWidget* Widget() override { return widget_.Get(); }
  HRESULT GetPages(std::vector<CLSID>* pages) override {
    pages->clear();
    return S_OK;
  }

  HRESULT set_IStorage(ImavArcStorage* value) override {
    Script().Log.push_back(value ? "set_IStorage(object)" : "set_IStorage(none)");
    storage_ = ComPtr<ImavArcStorage>(value);
    return S_OK;
  }
  HRESULT get_IStorage(ImavArcStorage** value) override {
    *value = storage_.Get();
    // The caller receives its own reference and must release it; with no storage set it gets null
    // and S_OK.
    if (*value) (*value)->AddRef();
    return S_OK;
  }
  HRESULT User_EditConfigViewData(VARIANT_BOOL edit, TxModalResult* result) override {
    Script().Log.push_back("User_EditConfigViewData(" + std::to_string(edit != 0) + ")");
    // The hook runs before the result is read, so it can act while the "dialog" is open and still
    // change what this very call returns.
    if (Script().OnDialog) Script().OnDialog(this);
    *result = static_cast<TxModalResult>(Script().EditConfigViewDataResult);
    return S_OK;
  }
  HRESULT User_EditConfigViewData2(VARIANT_BOOL edit, TxModalResult* result, VARIANT_BOOL filter,
                                   VARIANT_BOOL period) override {
    Script().Log.push_back("User_EditConfigViewData2(" + std::to_string(edit != 0) + "," +
                           std::to_string(filter != 0) + "," + std::to_string(period != 0) + ")");
    if (Script().OnDialog) Script().OnDialog(this);
    *result = static_cast<TxModalResult>(Script().EditConfigViewData2Result);
    return S_OK;
  }
  HRESULT User_Export(VARIANT_BOOL* open, TxModalResult* result) override {
    // open is both input and output: the caller's value has to be logged before the scripted one
    // overwrites it.
    Script().Log.push_back("User_Export(" + std::to_string(*open != 0) + ")");
    *open = Script().ExportOpenFileOut ? VARIANT_TRUE : VARIANT_FALSE;
    *result = static_cast<TxModalResult>(Script().ExportResult);
    return S_OK;
  }
  HRESULT User_ExportFRX(TxModalResult* result) override {
    Script().Log.push_back("User_ExportFRX");
    *result = xmrOk;
    return S_OK;
  }
  HRESULT User_Print() override {
    Script().Log.push_back("User_Print");
    return S_OK;
  }
  HRESULT User_PrintPreview() override {
    Script().Log.push_back("User_PrintPreview");
    return S_OK;
  }
  HRESULT Refresh() override {
    Script().Log.push_back("Refresh");
    return S_OK;
  }

  // A stored value wins. Otherwise id -518 gives the numbered title, "Окно 3" for the third
  // control, and other ids give integer 0.
  Variant Value(DISPID id) override {
    if (auto it = values_.find(id); it != values_.end()) return it->second;
    if (id == -518) return Variant::Bstr(QStringLiteral("Окно %1").arg(number_));
    return Variant::I4(0);
  }
  // Bypasses Log, unlike a put through Invoke, so a preset value leaves no "put" entry.
  void SetValue(DISPID id, const Variant& value) override { values_[id] = value; }
  // The handler gets allow by reference and can veto by clearing it; then value 282 keeps the old
  // page. If nobody touches allow, the change goes through.
  bool ChangePage(int page) override {
    int16_t allow = VARIANT_TRUE;
    events_.Raise(211, {Variant::I4(page), Variant::ByRefI2(&allow)});
    if (allow) values_[282] = Variant::I4(page);
    return allow != 0;
  }
  // Borrowed pointer, no AddRef, unlike get_IStorage.
  IUnknown* BoundStorage() override { return storage_.Get(); }

protected:
  HRESULT Missing() override { return E_NOTIMPL; }
  QString ProgId() const override { return QStringLiteral("mavArc.mavArcView"); }

private:
  ConnectionPoint<IDispatch> events_{*this, IID_ImavArcViewXEvents};
  // number_ is set in the constructor body, after this member is initialised, so the lambda must
  // run later than that for the label to show the right number.
  ControlWidget widget_{[this] {
    auto* label = new QLabel(QStringLiteral("Окно %1").arg(number_));
    label->setObjectName("FakeViewWidget");
    label->setAlignment(Qt::AlignCenter);
    return label;
  }};
  std::map<DISPID, Variant> values_;
  ComPtr<ImavArcStorage> storage_;
  int number_ = 0;
};

constexpr ClassEntry kClasses[] = {
    {CLASS_mavArcCustomViewX, "mavArc.mavArcView", "mavArcCustomViewX Control", &ClassFactory<FakeView>::Create,
     131473},
};

const ServerInfo& Info() {
  static const ServerInfo info{kClasses, MakeGuid("{0D8C2B1E-7F6A-4E2B-9C1D-5A3B2E1F0C99}"), "fake view control"};
  return info;
}

}  // namespace
}  // namespace viewertest

MAV_COM_SERVER_EXPORTS(viewertest::Info)
MAV_COM_EXPORT viewertest::FakeViewScript* FakeViewScript() { return &viewertest::Script(); }
