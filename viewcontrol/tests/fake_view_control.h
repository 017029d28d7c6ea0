/*
 * Stands in for the two automation objects that the settings code talks to, so that it can be
 * tested without a real control. Property calls land in public members: a test fills them before
 * opening a page and reads them after it applies. The view hands out the storage object, which in
 * turn answers from a core storage supplied by the test and exposes it as a numeric handle. Reload
 * and update calls change nothing but counters. MakeObject creates either object with the
 * reference its holder will release.
 */
#pragma once
// A view control and a storage object for the settings dialog and pages: they keep the
// properties the settings read and write, and count the reloads.
#include "automation/handle_table.h"
#include "automation/object.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"
#include "automation/typelib/mavarc_tlb_info.h"

namespace mav::test {

using namespace Mavarc_tlb;
using mav::com::HRESULT;
using mav::com::S_OK;
using mav::com::VARIANT_BOOL;

//! The storage interface over a core storage of the test's.
class FakeStorageObject final : public mav::com::ObjectBase, public ImavArcStorageDefaults {
public:
  // The core is borrowed and has to outlive this object, which reads its state on each call.
  // Registering it under the Storage kind gives the number that get_VCLObject returns in place of
  // a pointer.
  explicit FakeStorageObject(mavArc::TmavArcIBStorage* core)
      : core_(core), handle_(core, mav::com::HandleKind::Storage) {}
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    // The class has two bases, so the cast fixes which of them a caller gets. IUnknown and
    // IDispatch go through the same base as the main interface, which keeps the IUnknown pointer
    // equal for every query, as COM identity requires.
    return QueryInterfaceTable(iid, object, {{mav::com::IID_IUnknown, static_cast<ImavArcStorage*>(this)},
                                             {ImavArcStorage::Iid, static_cast<ImavArcStorage*>(this)},
                                             {mav::com::IID_IDispatch, static_cast<ImavArcStorage*>(this)}});
  }
  HRESULT Missing() override { return mav::com::E_NOTIMPL; }
  HRESULT get_VCLObject(int32_t* value) override {
    *value = handle_.Handle();
    return S_OK;
  }
  HRESULT get_Connected(VARIANT_BOOL* value) override {
    *value = core_->getConnected() ? -1 : 0;
    // The value is -1 and not 1 because a true VARIANT_BOOL has all its bits set; callers may
    // compare with exactly that.
    return S_OK;
  }
  HRESULT get_IsConnectToMainStorage(VARIANT_BOOL* value) override {
    *value = core_->getIsConnectToMainStorage() ? -1 : 0;
    return S_OK;
  }

private:
  mavArc::TmavArcIBStorage* core_;
  // Declared after core_, as both are initialised from the same pointer and members are built in
  // order of declaration.
  mav::com::HandleRegistration handle_;
};

//! The view control's settings as plain members.
class FakeViewControl final : public mav::com::ObjectBase, public ImavArcViewXDefaults {
public:
  MAV_COM_OBJECT_REFCOUNT
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return QueryInterfaceTable(iid, object, {{mav::com::IID_IUnknown, static_cast<ImavArcViewX*>(this)},
                                             {ImavArcViewX::Iid, static_cast<ImavArcViewX*>(this)},
                                             {mav::com::IID_IDispatch, static_cast<ImavArcViewX*>(this)}});
  }
  HRESULT Missing() override { return mav::com::E_NOTIMPL; }

  // A plain pointer without a reference of its own: the test must keep the storage object alive as
  // long as this view is used. Null is allowed and means a view without storage.
  ImavArcStorage* storage = nullptr;
  bool IsActive = false, IsSaveStateToRegistry = false, IsShiftDateTime = true;
  bool IsShowGroupByBox = false, IsShowFilterPanel = false;
  TmavArcEnumTypeQueryDateTime TypeQueryDateTime = tqdRangeTime;
  double BeginDateViewRead = 0, EndDateViewRead = 0;
  int32_t LastCountTime = 1;
  TmavArcEnumTypePeriod LastTypeTime = tpHour;
  int16_t LastMonth = 1, LastYear = 2020;
  QString NameViewGroup;
  bool Show[7] = {true, true, true, true, true, true, true};  // analogs, counters, NP analogs, NP counters, events, logbook, plots
  bool FilterOverObject = false;
  TmavArcEnumTypePeriod TypePeriod = tpNone;
  int32_t Period = 0;
  TmavArcEnumSortOrder SortOrder = dsoAscending;
  int32_t NumberSignPeriodicAnalog = 2, NumberSignNoPeriodicAnalog = 3;
  // The order differs from that of Show: events are at index 2 here but at index 4 there, so an
  // index must not be carried from one array to the other.
  bool AutoUpdate[6] = {};  // periodic analogs, counters, events, NP analogs, NP counters, logbook
  int Reloads = 0, BeginUpdates = 0, EndUpdates = 0;

  HRESULT get_IStorage(ImavArcStorage** value) override {
    *value = storage;
    // The caller receives a reference of its own and releases it, as COM asks of returned
    // interfaces. With no storage it gets null together with S_OK.
    if (storage) storage->AddRef();
    return S_OK;
  }
// Member can be any assignable expression, such as Show[0]. A put takes any nonzero value as true,
// and a get answers -1, so a property written as 1 reads back as -1.
#define MAV_FAKE_BOOL(Name, Member)                    \
  HRESULT get_##Name(VARIANT_BOOL* v) override {       \
    *v = Member ? -1 : 0;                              \
    return S_OK;                                       \
  }                                                    \
  HRESULT put_##Name(VARIANT_BOOL v) override {        \
    Member = v != 0;                                   \
    return S_OK;                                       \
  }
// For types passed by value; what was put is returned unchanged, with no range check.
#define MAV_FAKE_VALUE(Name, Type, Member)             \
  HRESULT get_##Name(Type* v) override {               \
    *v = Member;                                       \
    return S_OK;                                       \
  }                                                    \
  HRESULT put_##Name(Type v) override {                \
    Member = v;                                        \
    return S_OK;                                       \
  }
  MAV_FAKE_BOOL(IsActive, IsActive)
  MAV_FAKE_BOOL(IsSaveStateToRegistry, IsSaveStateToRegistry)
  MAV_FAKE_BOOL(IsShiftDateTime, IsShiftDateTime)
  MAV_FAKE_BOOL(IsShowGroupByBox, IsShowGroupByBox)
  MAV_FAKE_BOOL(IsShowFilterPanel, IsShowFilterPanel)
  MAV_FAKE_BOOL(IsShowPeriodicAnalogs, Show[0])
  MAV_FAKE_BOOL(IsShowPeriodicCounters, Show[1])
  MAV_FAKE_BOOL(IsShowNoPeriodicAnalogs, Show[2])
  MAV_FAKE_BOOL(IsShowNoPeriodicCounters, Show[3])
  MAV_FAKE_BOOL(IsShowEvents, Show[4])
  MAV_FAKE_BOOL(IsShowLogBookOG, Show[5])
  MAV_FAKE_BOOL(IsShowGraphics, Show[6])
  MAV_FAKE_BOOL(IsSetViewGroupFilterOverObjectForLogBookOG, FilterOverObject)
  MAV_FAKE_BOOL(IsAutoUpdatePeriodicAnalogs, AutoUpdate[0])
  MAV_FAKE_BOOL(IsAutoUpdatePeriodicCounters, AutoUpdate[1])
  MAV_FAKE_BOOL(IsAutoUpdateEvents, AutoUpdate[2])
  MAV_FAKE_BOOL(IsAutoUpdateNoPeriodicAnalogs, AutoUpdate[3])
  MAV_FAKE_BOOL(IsAutoUpdateNoPeriodicCounters, AutoUpdate[4])
  MAV_FAKE_BOOL(IsAutoUpdateLogBookOG, AutoUpdate[5])
  MAV_FAKE_VALUE(TypeQueryDateTime, TmavArcEnumTypeQueryDateTime, TypeQueryDateTime)
  MAV_FAKE_VALUE(BeginDateViewRead, double, BeginDateViewRead)
  MAV_FAKE_VALUE(EndDateViewRead, double, EndDateViewRead)
  MAV_FAKE_VALUE(LastCountTime, int32_t, LastCountTime)
  MAV_FAKE_VALUE(LastTypeTime, TmavArcEnumTypePeriod, LastTypeTime)
  MAV_FAKE_VALUE(LastMonth, int16_t, LastMonth)
  MAV_FAKE_VALUE(LastYear, int16_t, LastYear)
  MAV_FAKE_VALUE(TypePeriod, TmavArcEnumTypePeriod, TypePeriod)
  MAV_FAKE_VALUE(Period, int32_t, Period)
  MAV_FAKE_VALUE(NumberSignPeriodicAnalog, int32_t, NumberSignPeriodicAnalog)
  MAV_FAKE_VALUE(NumberSignNoPeriodicAnalog, int32_t, NumberSignNoPeriodicAnalog)
#undef MAV_FAKE_BOOL
#undef MAV_FAKE_VALUE
  HRESULT get_NameViewGroup(QString* v) override {
    *v = NameViewGroup;
    return S_OK;
  }
  // Written by hand because the string is passed by constant reference, while the macro above
  // declares its put with a parameter by value.
  HRESULT put_NameViewGroup(const QString& v) override {
    NameViewGroup = v;
    return S_OK;
  }
  // The dates as the view form keeps them: the shown (local) time stored without the summer hour.
  HRESULT put_BeginDate(double v) override {
    // Unlike put_BeginDateViewRead, which stores its argument as given, this converts first. A
    // test that writes BeginDate and looks at BeginDateViewRead may therefore see another number
    // for a summer date.
    BeginDateViewRead = mavArc::ShiftDateTimeToDateTime(v, mavArc::tpNone, true);
    return S_OK;
  }
  HRESULT put_EndDate(double v) override {
    EndDateViewRead = mavArc::ShiftDateTimeToDateTime(v, mavArc::tpNone, true);
    return S_OK;
  }
  HRESULT put_SortOrderColumnDateTime(TmavArcEnumSortOrder v) override {
    SortOrder = v;
    return S_OK;
  }
  HRESULT Reload() override {
    ++Reloads;
    return S_OK;
  }
  HRESULT BeginUpdate() override {
    ++BeginUpdates;
    return S_OK;
  }
  // Counts a reload whether or not anything changed, and without matching it to a BeginUpdate. One
  // Begin and End pair gives Reloads of 1; an explicit Reload between them makes it 2.
  HRESULT EndUpdate() override {
    ++EndUpdates;
    ++Reloads;
    return S_OK;
  }
};

//! A new object held by one reference.
template <class T, class... A>
mav::com::ComPtr<T> MakeObject(A&&... args) {
  auto* object = new T(std::forward<A>(args)...);
  // Attach takes over a reference without adding one, so it has to be added here first; otherwise
  // the release by the ComPtr would have nothing to match.
  object->AddRef();
  return mav::com::ComPtr<T>::Attach(object);
}

}  // namespace mav::test
