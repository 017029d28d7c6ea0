#pragma once
// What the report and export form reads of a view: its selection, period, interval, storage and
// its six readers. The view form implements it; the form and its tests only see this.
#include <cstdint>
#include <string>

#include "platform/datetime.h"
#include "storage/arc_common.h"

namespace mavArc {

class TmavArcIBStorage;
class TmavArcViewGroupRead;
class TmavArcPeriodicAnalogViewRead;
class TmavArcPeriodicCounterViewRead;
class TmavArcEventViewRead;
class TmavArcNoPeriodicAnalogViewRead;
class TmavArcNoPeriodicCounterViewRead;
class TmavArcLogBookOGViewRead;

class IExportDataSource {
public:
  virtual ~IExportDataSource() = default;

  //! The selection text ("Все параметры", a view-group name or several joined by " || ").
  virtual std::string GetNameViewGroup() const = 0;
  //! Period unit and count of the periodic readers.
  virtual TmavArcEnumTypePeriod GetTypePeriod() const = 0;
  virtual int32_t GetPeriod() const = 0;
  //! The interval as the view shows it (local time).
  virtual mav::TDateTime GetBeginDate() const = 0;
  virtual mav::TDateTime GetEndDate() const = 0;
  //! Alias of the view's storage; empty without a storage.
  virtual std::string GetAliasName() const = 0;
  //! The core storage the readers read; null without one.
  virtual TmavArcIBStorage* GetIBStorage() const = 0;
  //! The selection the readers share, bound to the current storage.
  virtual TmavArcViewGroupRead* GetViewGroupRead() const = 0;
  //! The dialog keeps its layout in the registry.
  virtual bool IsSaveStateToRegistry() const = 0;

  //! The six readers of the view (they exist as long as the view).
  virtual TmavArcPeriodicAnalogViewRead* GetPeriodicAnalogViewRead() const = 0;
  virtual TmavArcPeriodicCounterViewRead* GetPeriodicCounterViewRead() const = 0;
  virtual TmavArcEventViewRead* GetEventViewRead() const = 0;
  virtual TmavArcNoPeriodicAnalogViewRead* GetNoPeriodicAnalogViewRead() const = 0;
  virtual TmavArcNoPeriodicCounterViewRead* GetNoPeriodicCounterViewRead() const = 0;
  virtual TmavArcLogBookOGViewRead* GetLogBookOGViewRead() const = 0;
};

}  // namespace mavArc
