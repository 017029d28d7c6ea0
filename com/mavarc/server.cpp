/*
 * Ties each class id of the type library to the function that makes its object and publishes the
 * result as the server's class map. ServerInformation builds the map on its first call:
 * BuildClassMap walks the type library's own lists and asks FactoryOf for a maker from the two
 * tables. The exported Create functions bypass that map and construct their objects directly
 * through TmavArcImplClassCreator. Loading the library also runs an initialiser that may install a
 * message notifier, so the host's application object has to exist by then for it to count.
 */
#include "server.h"

#include <QApplication>

#include <array>

#include "admin/dialog_frame.h"
#include "automation/process_state.h"

#include "classes.h"
#include "property_pages.h"
#include "storage/arc_common.h"
#include "storage_object.h"

namespace mav::mavarc {
namespace {

// The miscellaneous status of the view control: recompose on resize, no linking inside, inside
// out, active when visible, client site first.
constexpr int32_t kControlMiscStatus = 0x20191;

using FactoryFn = HRESULT (*)(const IID&, void**);

// Pairs a class id with its factory. The id is held by address, so it must refer to a constant
// that lives as long as the tables do, not to a temporary.
struct Maker {
  const CLSID* clsid;
  FactoryFn factory;
};

// Erases the type T: every ClassFactory<T>::Create has the same signature, so factories of
// unrelated classes fit in one table.
template <class T>
constexpr Maker Make(const CLSID& clsid) {
  return {&clsid, &ClassFactory<T>::Create};
}

// The class objects, by class; the table's order of the classes is the type library's.
const Maker kMakers[] = {
    Make<TmavArcCustomStorageImpl>(CLASS_mavArcCustomStorage),
    Make<TmavArcListParImpl>(CLASS_mavArcListPar),
    Make<TmavArcListNoPeriodicArcImpl>(CLASS_mavArcListNoPeriodicArc),
    Make<TmavArcNoPeriodicArcImpl>(CLASS_mavArcNoPeriodicArc),
    Make<TmavArcListEventStatesImpl>(CLASS_mavArcListEventStates),
    Make<TmavArcListEventRefStatesImpl>(CLASS_mavArcListEventRefStates),
    Make<TmavArcListTasksImpl>(CLASS_mavArcListTasks),
    Make<TmavArcListPeriodicArcImpl>(CLASS_mavArcListPeriodicArc),
    Make<TmavArcPeriodicArcImpl>(CLASS_mavArcPeriodicArc),
    Make<TmavArcListReadConfigStdImpl>(CLASS_mavArcListReadConfigStd),
    Make<TmavArcListReadConfigExtImpl>(CLASS_mavArcListReadConfigExt),
    Make<TmavArcListReadConfigExtParImpl>(CLASS_mavArcListReadConfigExtPar),
    Make<TmavArcListAliasesImpl>(CLASS_mavArcListAliases),
    Make<TmavArcListReadConfigExt2Impl>(CLASS_mavArcListReadConfigExt2),
    Make<TmavArcListReadConfigExt2ParImpl>(CLASS_mavArcListReadConfigExt2Par),
    Make<TmavArcListReadConfigStgImpl>(CLASS_mavArcListReadConfigStg),
    Make<TmavArcListReadConfigStgArcImpl>(CLASS_mavArcListReadConfigStgArc),
    Make<TmavArcListReadConfigStgParImpl>(CLASS_mavArcListReadConfigStgPar),
    Make<TmavArcListViewGroupImpl>(CLASS_mavArcListViewGroup),
    Make<TmavArcListViewGroupRefParImpl>(CLASS_mavArcListViewGroupRefPar),
    Make<TmavArcCustomPeriodicAnalogViewReadImpl>(CLASS_mavArcCustomPeriodicAnalogViewRead),
    Make<TmavArcListViewGroupRefParReadImpl>(CLASS_mavArcListViewGroupRefParRead),
    Make<TmavArcCustomPeriodicCounterViewReadImpl>(CLASS_mavArcCustomPeriodicCounterViewRead),
    Make<TmavArcCustomNoPeriodicAnalogViewReadImpl>(CLASS_mavArcCustomNoPeriodicAnalogViewRead),
    Make<TmavArcCustomNoPeriodicCounterViewReadImpl>(CLASS_mavArcCustomNoPeriodicCounterViewRead),
    Make<TmavArcCustomEventViewReadImpl>(CLASS_mavArcCustomEventViewRead),
    Make<TmavArcListCategoryLogBookOGImpl>(CLASS_mavArcListCategoryLogBookOG),
    Make<TmavArcCustomLogBookOGViewReadImpl>(CLASS_mavArcCustomLogBookOGViewRead),
    Make<TmavArcListCodeErrorImpl>(CLASS_mavArcListCodeError),
    Make<TmavArcConfigStorageImpl>(CLASS_mavArcConfigStorage),
    Make<TmavArcCustomViewXImpl>(CLASS_mavArcCustomViewX),
    Make<TmavArcCustomReportImpl>(CLASS_mavArcCustomReport),
};

// The property pages of the view control.
const Maker kPageMakers[] = {
    Make<TmavArcConnectPP>(CLASS_TmavArcConnectPP),
    Make<TmavArcViewPP>(CLASS_TmavArcViewPP),
    Make<TmavArcPeriodicAnalogPP>(CLASS_TmavArcPeriodicAnalogPP),
    Make<TmavArcPeriodicCounterPP>(CLASS_TmavArcPeriodicCounterPP),
    Make<TmavArcEventPP>(CLASS_TmavArcEventPP),
    Make<TmavArcNoPeriodicAnalogPP>(CLASS_TmavArcNoPeriodicAnalogPP),
    Make<TmavArcNoPeriodicCounterPP>(CLASS_TmavArcNoPeriodicCounterPP),
    Make<TmavArcLogBookOGPP>(CLASS_TmavArcLogBookOGPP),
};

// Linear search by value of the id, first through the classes and then through the pages; the
// first match wins. An unknown id gives null, which BuildClassMap turns into an exception.
FactoryFn FactoryOf(const CLSID& clsid) {
  for (const auto& maker : kMakers)
    if (*maker.clsid == clsid) return maker.factory;
  for (const auto& maker : kPageMakers)
    if (*maker.clsid == clsid) return maker.factory;
  return nullptr;
}

// The type library's lists decide what is registered and in which order, classes before pages. A
// row in the maker tables that neither list names never reaches the map, so a new class needs both
// its type library entry and its Make row.
std::vector<ClassEntry> BuildClassMap() {
  std::vector<ClassEntry> entries;
  for (const auto& c : CoClasses) {
    FactoryFn factory = FactoryOf(c.Clsid);
    // A missing row stops the whole map here, rather than leaving a null factory to be called when
    // a client asks for that class.
    if (!factory) throw std::logic_error("a class of the type library has no class object");
    // Only a class marked as a control carries the view control's status bits; the others get 0,
    // as do the property pages below.
    entries.push_back({c.Clsid, c.ProgId, c.Description, factory, c.Control ? kControlMiscStatus : 0});
  }
  for (const auto& page : Pages) {
    FactoryFn factory = FactoryOf(page.Clsid);
    if (!factory) throw std::logic_error("a property page of the type library has no class object");
    entries.push_back({page.Clsid, page.ProgId, page.Description, factory, 0});
  }
  return entries;
}

}  // namespace

namespace {

// In a window program whose host shows no messages of its own, the library shows its own in boxes.
const bool gWindowMessages = [] {
  // The cast gives null when there is no application yet and also for a console QCoreApplication,
  // so both cases leave the notifier uninstalled.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // The platform name is asked for only when a QApplication was found; otherwise it stays empty
  // and the test below fails on app anyway.
  const QString platform = app ? QGuiApplication::platformName() : QString();
  if (app && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
    // Static, because the library keeps the address after this initialiser has returned. It is
    // constructed only if this branch is reached, so a windowless host never creates it.
    static mavArc::TmavQtNotifier notifier;
    mav::com::SetLibraryFallbackNotifier(&notifier);
  }
  // The result is true on both paths and does not tell whether a notifier was installed; the
  // constant exists for the work its initialiser does at load.
  return true;
}();

}  // namespace

const ServerInfo& ServerInformation() {
  // Must come before info, which is built from it. If BuildClassMap throws, the static stays
  // uninitialised and the next call tries again.
  static const std::vector<ClassEntry> entries = BuildClassMap();
  static const ServerInfo info{entries, LIBID_mavArc, LibraryHelpString, LibraryVersionMajor, LibraryVersionMinor};
  return info;
}

}  // namespace mav::mavarc

// Receives the function rather than its result.
MAV_COM_SERVER_EXPORTS(mav::mavarc::ServerInformation)

MAV_COM_EXPORT mav::com::HRESULT CreateStorage(const mav::com::IID& iid, void** object) {
  // The creator's AddRef keeps the new object alive while QueryInterface runs, and its Release
  // then takes that reference back. With the interface granted the count goes 1, 2, 1 and the
  // caller holds the last one; with it refused the count goes 1, 0 and the object is gone.
  return mav::mavarc::TmavArcImplClassCreator<mav::mavarc::TmavArcCustomStorageImpl>::Create(iid, object);
}
MAV_COM_EXPORT mav::com::HRESULT CreatePeriodicAnalogViewRead(const mav::com::IID& iid, void** object) {
  return mav::mavarc::TmavArcImplClassCreator<mav::mavarc::TmavArcCustomPeriodicAnalogViewReadImpl>::Create(iid, object);
}
MAV_COM_EXPORT mav::com::HRESULT CreatePeriodicCounterViewRead(const mav::com::IID& iid, void** object) {
  return mav::mavarc::TmavArcImplClassCreator<mav::mavarc::TmavArcCustomPeriodicCounterViewReadImpl>::Create(iid,
                                                                                                               object);
}
MAV_COM_EXPORT mav::com::HRESULT CreateEventViewRead(const mav::com::IID& iid, void** object) {
  return mav::mavarc::TmavArcImplClassCreator<mav::mavarc::TmavArcCustomEventViewReadImpl>::Create(iid, object);
}
MAV_COM_EXPORT mav::com::HRESULT CreateNoPeriodicAnalogViewRead(const mav::com::IID& iid, void** object) {
  return mav::mavarc::TmavArcImplClassCreator<mav::mavarc::TmavArcCustomNoPeriodicAnalogViewReadImpl>::Create(
      iid, object);
}
MAV_COM_EXPORT mav::com::HRESULT CreateNoPeriodicCounterViewRead(const mav::com::IID& iid, void** object) {
  return mav::mavarc::TmavArcImplClassCreator<mav::mavarc::TmavArcCustomNoPeriodicCounterViewReadImpl>::Create(
      iid, object);
}
// Like the creators above, it reports a null out pointer as E_POINTER before anything is
// constructed.
MAV_COM_EXPORT mav::com::HRESULT CreateLogBookOGViewRead(const mav::com::IID& iid, void** object) {
  return mav::mavarc::TmavArcImplClassCreator<mav::mavarc::TmavArcCustomLogBookOGViewReadImpl>::Create(iid, object);
}

//! Whether this computer's zone keeps summer time, as the core decided it once for the process.
MAV_COM_EXPORT uint8_t GetIsSystemShiftDateTime() { return mavArc::GetIsSystemShiftDateTime() ? 1 : 0; }
