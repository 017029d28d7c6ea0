#pragma once
// The view control made by its ProgID as a host makes it, with a property-notify sink that writes
// down what it is told and may refuse changes.
#include <QWidget>

#include <vector>

#include "com_storage_fixture.h"
#include "automation/control.h"
#include "automation/error_info.h"
#include "automation/event_sink.h"

namespace mavtest {

class NotifySink final : public ObjectBase, public IPropertyNotifySink {
public:
  static ComPtr<NotifySink> Create() { return ComPtr<NotifySink>(new NotifySink()); }
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return QueryInterfaceTable(iid, object, {{IID_IUnknown, static_cast<IPropertyNotifySink*>(this)},
                                              {IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(this)}});
  }
  HRESULT OnChanged(DISPID id) override {
    changed.push_back(id);
    return S_OK;
  }
  HRESULT OnRequestEdit(DISPID id) override {
    requested.push_back(id);
    return refuse ? S_FALSE : S_OK;
  }
  void Clear() {
    changed.clear();
    requested.clear();
  }
  std::vector<DISPID> changed, requested;
  bool refuse = false;

private:
  NotifySink() { Uncount(); }
};

class ViewControlTest : public StorageTest {
protected:
  void TearDown() override {
    view.Reset();
    StorageTest::TearDown();
  }
  //! A new control made by ProgID through the registry.
  ComPtr<ImavArcViewX> NewView() {
    ComPtr<ImavArcViewX> control;
    EXPECT_EQ(CreateObject("mavArc.mavArcView", IID_ImavArcViewX, control.PutVoid()), S_OK);
    return control;
  }
  //! Connects a sink to one of the control's points; its cookie.
  static uint32_t Connect(const ComPtr<ImavArcViewX>& control, const IID& iid, IUnknown* sink,
                          HRESULT expected = S_OK) {
    auto container = control.As<IConnectionPointContainer>();
    EXPECT_TRUE(container);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(iid, point.Put()), S_OK);
    uint32_t cookie = 0;
    if (point) EXPECT_EQ(point->Advise(sink, &cookie), expected);
    return cookie;
  }
  static QString ErrorText() {
    auto error = GetErrorInfo();
    return error ? error->Description : QString();
  }

  ComPtr<ImavArcViewX> view;
};

}  // namespace mavtest
