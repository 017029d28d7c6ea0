#pragma once
// The classes of the library. Members not landed yet answer E_NOTIMPL, and an object a client
// created directly instead of through its parent answers E_FAIL.
#include "list_objects.h"
#include "object_base.h"

namespace mav::mavarc {

//! The alias list has no connection point, although the type library names an event interface.
class TmavArcListAliasesImpl final : public ListObject<ImavArcListAliases, ImavArcListAliasesDefaults> {
public:
  TmavArcListAliasesImpl() : ListObject(CLASS_mavArcListAliases, false) {}
};

// Archives and the configuration of a storage.
class TmavArcNoPeriodicArcImpl final : public ChildObject<ImavArcNoPeriodicArc, ImavArcNoPeriodicArcDefaults> {
public:
  TmavArcNoPeriodicArcImpl() : ChildObject(CLASS_mavArcNoPeriodicArc) {}
};
class TmavArcPeriodicArcImpl final : public ChildObject<ImavArcPeriodicArc, ImavArcPeriodicArcDefaults> {
public:
  TmavArcPeriodicArcImpl() : ChildObject(CLASS_mavArcPeriodicArc) {}
};
class TmavArcConfigStorageImpl final : public ChildObject<ImavArcConfigStorage, ImavArcConfigStorageDefaults> {
public:
  TmavArcConfigStorageImpl() : ChildObject(CLASS_mavArcConfigStorage) {}
};

// View reads, the view control and the report: made by clients.
class TmavArcCustomPeriodicAnalogViewReadImpl final : public CoClassObject<ImavArcPeriodicAnalogViewRead, ImavArcPeriodicAnalogViewReadDefaults> {
public:
  TmavArcCustomPeriodicAnalogViewReadImpl() : CoClassObject(CLASS_mavArcCustomPeriodicAnalogViewRead) {}
};
class TmavArcCustomPeriodicCounterViewReadImpl final : public CoClassObject<ImavArcPeriodicCounterViewRead, ImavArcPeriodicCounterViewReadDefaults> {
public:
  TmavArcCustomPeriodicCounterViewReadImpl() : CoClassObject(CLASS_mavArcCustomPeriodicCounterViewRead) {}
};
class TmavArcCustomEventViewReadImpl final : public CoClassObject<ImavArcEventViewRead, ImavArcEventViewReadDefaults> {
public:
  TmavArcCustomEventViewReadImpl() : CoClassObject(CLASS_mavArcCustomEventViewRead) {}
};
class TmavArcCustomNoPeriodicAnalogViewReadImpl final : public CoClassObject<ImavArcNoPeriodicAnalogViewRead, ImavArcNoPeriodicAnalogViewReadDefaults> {
public:
  TmavArcCustomNoPeriodicAnalogViewReadImpl() : CoClassObject(CLASS_mavArcCustomNoPeriodicAnalogViewRead) {}
};
class TmavArcCustomNoPeriodicCounterViewReadImpl final : public CoClassObject<ImavArcNoPeriodicCounterViewRead, ImavArcNoPeriodicCounterViewReadDefaults> {
public:
  TmavArcCustomNoPeriodicCounterViewReadImpl() : CoClassObject(CLASS_mavArcCustomNoPeriodicCounterViewRead) {}
};
class TmavArcCustomLogBookOGViewReadImpl final : public CoClassObject<ImavArcLogBookOGViewRead, ImavArcLogBookOGViewReadDefaults> {
public:
  TmavArcCustomLogBookOGViewReadImpl() : CoClassObject(CLASS_mavArcCustomLogBookOGViewRead) {}
};
class TmavArcCustomViewXImpl final : public CoClassObject<ImavArcViewX, ImavArcViewXDefaults> {
public:
  TmavArcCustomViewXImpl() : CoClassObject(CLASS_mavArcCustomViewX) {}
};
class TmavArcCustomReportImpl final : public CoClassObject<ImavArcReport, ImavArcReportDefaults> {
public:
  TmavArcCustomReportImpl() : CoClassObject(CLASS_mavArcCustomReport) {}
};

}  // namespace mav::mavarc
