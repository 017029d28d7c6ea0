#pragma once
// The classes of the library. Members not landed yet answer E_NOTIMPL, and an object a client
// created directly instead of through its parent answers E_FAIL.
#include "archive_objects.h"
#include "list_objects.h"
#include "object_base.h"

namespace mav::mavarc {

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
