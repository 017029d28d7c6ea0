#pragma once
// The view-read objects: one core reader of an archive kind with its parameter selection, rows
// handed out as records, and the reader's notifications raised as events.
#include <memory>

#include "archive/no_periodic_view_read.h"
#include "archive/periodic_view_read.h"
#include "catalogue/view_groups.h"
#include "object_base.h"
#include "automation/handle_table.h"
#include "storage/arc_common.h"
#include "storage/ib_storage.h"

namespace mav::mavarc {

//! Raised by a Storage put of an interface that is not a storage object of this library.
inline constexpr char kNotAStorage[] = "Объект не является хранилищем архивов";

//! The view-read object's event numbers.
enum ViewReadEvent : DISPID { evOnUpdate = 1, evOnReload = 2, evOnAfterUpdate = 3, evOnBeforeUpdate = 4 };

//! Members common to the six kinds. Core is the core reader; Kind its archive kind number.
template <class I, class Defaults, class Core, int Kind>
class ViewReadObject : public CoClassObject<I, Defaults> {
public:
  explicit ViewReadObject(const CLSID& clsid, std::unique_ptr<Core> core)
      : CoClassObject<I, Defaults>(clsid),
        core_(std::move(core)),
        handle_(static_cast<mavArc::TmavArcViewRead*>(core_.get()), HandleKind::ViewRead) {
    core_->OnUpdate = [this](mavArc::TmavArcViewRead*) { this->Raise(evOnUpdate); };
    core_->OnReload = [this](mavArc::TmavArcViewRead*) { this->Raise(evOnReload); };
    core_->OnAfterUpdate = [this](mavArc::TmavArcViewRead*) { this->Raise(evOnAfterUpdate); };
    core_->OnBeforeUpdate = [this](mavArc::TmavArcViewRead*, bool& allow) {
      allow = this->RaiseAsking(evOnBeforeUpdate, {}, true);
    };
  }
  ~ViewReadObject() override {
    core_->OnUpdate = nullptr;
    core_->OnReload = nullptr;
    core_->OnAfterUpdate = nullptr;
    core_->OnBeforeUpdate = nullptr;
  }

  //! The core reader (for in-process users).
  Core& CoreReader() const { return *core_; }

  HRESULT get_Count(int32_t* Value) override {
    if (!Value) return E_POINTER;
    *Value = core_->getRowCount();
    return S_OK;
  }
  HRESULT ReadBetweenDateTime(double BeginDate, double EndDate) override {
    return this->Member([&] {
      const auto unit = TimeUnit();
      core_->ReadBetweenDateTime(mavArc::ShiftDateTimeToDateTime(BeginDate, unit, true),
                                 mavArc::ShiftDateTimeToDateTime(EndDate, unit, true));
    });
  }
  HRESULT get_IsModified(VARIANT_BOOL* Value) override {
    if (!Value) return E_POINTER;
    *Value = core_->getIsModified() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  //! The storage last put while its object lives; null afterwards.
  HRESULT get_Storage(ImavArcStorage** Value) override {
    if (!Value) return E_POINTER;
    *Value = nullptr;
    if (storage_ && HandleTable::Resolve(storageHandle_, HandleKind::Storage)) {
      storage_->AddRef();
      *Value = storage_;
    }
    return S_OK;
  }
  //! Keeps the interface without a reference; the core storage comes from its handle, checked.
  HRESULT put_Storage(ImavArcStorage* Value) override {
    return this->Member([&] {
      mavArc::TmavArcIBStorage* core = nullptr;
      int32_t handle = 0;
      if (Value) {
        if (Value->get_VCLObject(&handle) != S_OK ||
            !(core = HandleTable::Resolve<mavArc::TmavArcIBStorage>(handle, HandleKind::Storage)))
          throw mav::Exception(kNotAStorage);
      }
      storage_ = Value;
      storageHandle_ = handle;
      core_->setStorage(core);
    });
  }
  HRESULT get_NameViewGroup(QString* Value) override {
    if (!Value) return E_POINTER;
    return this->Member([&] { *Value = QString::fromStdString(core_->getNameViewGroup()); });
  }
  HRESULT put_NameViewGroup(const QString& Value) override {
    return this->Member([&] { core_->setNameViewGroup(Value.toStdString()); });
  }
  HRESULT get_SQLFiltr(QString* Value) override {
    if (!Value) return E_POINTER;
    *Value = QString::fromStdString(core_->getSQLFilter());
    return S_OK;
  }
  HRESULT put_SQLFiltr(const QString& Value) override {
    return this->Member([&] { core_->setSQLFilter(Value.toStdString()); });
  }
  //! The newest rows; the periodic kinds do not read by count.
  HRESULT ReadLastCount(int32_t LastCount) override {
    if constexpr (Kind == mavArc::taPeriodicAnalog || Kind == mavArc::taPeriodicCounter) {
      return S_OK;
    } else {
      return this->Member([&] { core_->ReadLastCount(LastCount); });
    }
  }
  //! The rows of the last LastDate days (a span, not converted).
  HRESULT ReadLastDateTime(double LastDate) override {
    return this->Member([&] { core_->ReadLastDateTime(LastDate); });
  }
  HRESULT Clear() override {
    return this->Member([&] { core_->Clear(); });
  }
  HRESULT get_MinIntervalUpdate(int32_t* Value) override {
    if (!Value) return E_POINTER;
    *Value = core_->getMinIntervalUpdate();
    return S_OK;
  }
  HRESULT put_MinIntervalUpdate(int32_t Value) override {
    return this->Member([&] { core_->setMinIntervalUpdate(Value); });
  }
  HRESULT BeginUpdate() override {
    return this->Member([&] { core_->setIsActive(false); });
  }
  HRESULT EndUpdate() override {
    return this->Member([&] { core_->setIsActive(true); });
  }
  //! Whether the computer's clock keeps summer time; the put changes nothing.
  HRESULT get_IsShiftDateTime(VARIANT_BOOL* Value) override {
    if (!Value) return E_POINTER;
    *Value = mavArc::GetIsSystemShiftDateTime() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_IsShiftDateTime(VARIANT_BOOL) override { return S_OK; }
  //! A handle of the core reader (a mavArc::TmavArcViewRead*).
  HRESULT get_VCLObject(int32_t* Value) override {
    if (!Value) return E_POINTER;
    *Value = handle_.Handle();
    return S_OK;
  }
  HRESULT get_ListViewGroupRefParRead(ImavArcListViewGroupRefParRead** Value) override;

protected:
  //! The period unit of the times: the periodic kinds' own, else none.
  mavArc::TmavArcEnumTypePeriod TimeUnit() const {
    if constexpr (Kind == mavArc::taPeriodicAnalog || Kind == mavArc::taPeriodicCounter)
      return core_->getTypePeriod();
    else
      return mavArc::tpNone;
  }
  //! A row time as the client sees it.
  double LocalTime(mav::TDateTime time) const { return mavArc::DateTimeToShiftDateTime(time, TimeUnit(), true); }
  //! The row at an index ("List index out of bounds (%d)" outside).
  auto& RowAt(int32_t index) const {
    if (index < 0 || index >= core_->getRowCount())
      throw mav::EListError(mav::FormatMessageInt(mavListTemplate2::SListIndexError, index));
    return *core_->Get(index);
  }

  // Declared first: the reader goes before its selection.
  std::unique_ptr<mavArc::TmavArcViewGroupRead> group_ = std::make_unique<mavArc::TmavArcViewGroupRead>("", nullptr);
  std::unique_ptr<Core> core_;

private:
  HandleRegistration handle_;
  ImavArcStorage* storage_ = nullptr;
  int32_t storageHandle_ = 0;
};

//! The periodic kinds: a period unit and count, rows with an array of data records.
template <class I, class Defaults, class Core, int Kind, class Row, class Item>
class PeriodicViewReadObject : public ViewReadObject<I, Defaults, Core, Kind> {
public:
  using Base = ViewReadObject<I, Defaults, Core, Kind>;
  explicit PeriodicViewReadObject(const CLSID& clsid)
      : Base(clsid, std::make_unique<Core>(nullptr, nullptr, mavArc::tpNone, 0, 0, true)) {
    this->core_->setViewGroup(this->group_.get());
  }

  HRESULT get_TypePeriod(TmavArcEnumTypePeriod* Value) override {
    if (!Value) return E_POINTER;
    *Value = static_cast<TmavArcEnumTypePeriod>(this->core_->getTypePeriod());
    return S_OK;
  }
  HRESULT put_TypePeriod(TmavArcEnumTypePeriod Value) override {
    return this->Member([&] { this->core_->setTypePeriod(static_cast<mavArc::TmavArcEnumTypePeriod>(Value)); });
  }
  HRESULT get_Period(int32_t* Value) override {
    if (!Value) return E_POINTER;
    *Value = this->core_->getPeriod();
    return S_OK;
  }
  HRESULT put_Period(int32_t Value) override {
    return this->Member([&] { this->core_->setPeriod(Value); });
  }
  //! The row with an array of as many records as the selection has data columns of the kind.
  HRESULT get_Items(int32_t Index, Row** Value) override {
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return this->Member([&] {
      const auto& row = this->RowAt(Index);
      auto* refs = this->group_->getListRefParRead();
      const int32_t* columns = mavArc::mavArcPeriodicCountRefPar(refs, static_cast<mavArc::TmavArcEnumTypeArc>(Kind));
      const int32_t n = columns && *columns > 0 ? *columns : 0;
      auto* record = TaskNew<Row>();
      record->DateTime = this->LocalTime(row.DateTime);
      if (n > 0) {
        try {
          record->DataRecord = TaskNewArray<Item>(static_cast<size_t>(n));
        } catch (...) {
          TaskDelete(record);
          throw;
        }
        for (int32_t i = 0; i < n && i < row.getCount(); ++i) {
          const auto* item = row.getItems(i);
          if (!item->IsPresent()) continue;
          auto& out = record->DataRecord[i];
          out.HasData = VARIANT_TRUE;
          out.Value = static_cast<decltype(out.Value)>(item->Value);
          const uint16_t w = item->Filling;
          // Low byte whole units, high byte hundredths; truncated.
          out.Filling = static_cast<TmavArcFilling>((w & 0xFF) + (w >> 8) * 0.01);
        }
      }
      *Value = record;
    });
  }
};

//! The non-periodic kinds of values: rows of a time, value, parameter and quality.
template <class I, class Defaults, class Core, int Kind, class Row>
class ValueViewReadObject : public ViewReadObject<I, Defaults, Core, Kind> {
public:
  using Base = ViewReadObject<I, Defaults, Core, Kind>;
  explicit ValueViewReadObject(const CLSID& clsid) : Base(clsid, std::make_unique<Core>(nullptr, nullptr, 0, true)) {
    this->core_->setViewGroup(this->group_.get());
  }

  HRESULT get_Items(int32_t Index, Row** Value) override {
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return this->Member([&] {
      const auto& row = this->RowAt(Index);
      auto* record = TaskNew<Row>();
      record->DateTime = this->LocalTime(row.DateTime);
      record->Value = static_cast<decltype(record->Value)>(row.Value);
      record->IdPar = row.IdPar;
      record->Quality = static_cast<TmavArcQuality>(row.Quality.Value);
      *Value = record;
    });
  }
};

class TmavArcCustomPeriodicAnalogViewReadImpl final
    : public PeriodicViewReadObject<ImavArcPeriodicAnalogViewRead, ImavArcPeriodicAnalogViewReadDefaults,
                                    mavArc::TmavArcPeriodicAnalogViewRead, mavArc::taPeriodicAnalog,
                                    Mavarc_tlb::TmavArcPeriodicAnalogDataRow,
                                    Mavarc_tlb::TmavArcPeriodicAnalogDataRecord> {
public:
  TmavArcCustomPeriodicAnalogViewReadImpl() : PeriodicViewReadObject(CLASS_mavArcCustomPeriodicAnalogViewRead) {}
};

class TmavArcCustomPeriodicCounterViewReadImpl final
    : public PeriodicViewReadObject<ImavArcPeriodicCounterViewRead, ImavArcPeriodicCounterViewReadDefaults,
                                    mavArc::TmavArcPeriodicCounterViewRead, mavArc::taPeriodicCounter,
                                    Mavarc_tlb::TmavArcPeriodicCounterDataRow,
                                    Mavarc_tlb::TmavArcPeriodicCounterDataRecord> {
public:
  TmavArcCustomPeriodicCounterViewReadImpl() : PeriodicViewReadObject(CLASS_mavArcCustomPeriodicCounterViewRead) {}
};

class TmavArcCustomEventViewReadImpl final
    : public ValueViewReadObject<ImavArcEventViewRead, ImavArcEventViewReadDefaults, mavArc::TmavArcEventViewRead,
                                 mavArc::taEvent, Mavarc_tlb::TmavArcEventDataRow> {
public:
  TmavArcCustomEventViewReadImpl() : ValueViewReadObject(CLASS_mavArcCustomEventViewRead) {}
};

class TmavArcCustomNoPeriodicAnalogViewReadImpl final
    : public ValueViewReadObject<ImavArcNoPeriodicAnalogViewRead, ImavArcNoPeriodicAnalogViewReadDefaults,
                                 mavArc::TmavArcNoPeriodicAnalogViewRead, mavArc::taNoPeriodicAnalog,
                                 Mavarc_tlb::TmavArcNoPeriodicAnalogDataRow> {
public:
  TmavArcCustomNoPeriodicAnalogViewReadImpl() : ValueViewReadObject(CLASS_mavArcCustomNoPeriodicAnalogViewRead) {}
};

class TmavArcCustomNoPeriodicCounterViewReadImpl final
    : public ValueViewReadObject<ImavArcNoPeriodicCounterViewRead, ImavArcNoPeriodicCounterViewReadDefaults,
                                 mavArc::TmavArcNoPeriodicCounterViewRead, mavArc::taNoPeriodicCounter,
                                 Mavarc_tlb::TmavArcNoPeriodicCounterDataRow> {
public:
  TmavArcCustomNoPeriodicCounterViewReadImpl() : ValueViewReadObject(CLASS_mavArcCustomNoPeriodicCounterViewRead) {}
};

//! The operative logbook: rows with their texts, a search by time and the filter by objects.
class TmavArcCustomLogBookOGViewReadImpl final
    : public ViewReadObject<ImavArcLogBookOGViewRead, ImavArcLogBookOGViewReadDefaults,
                            mavArc::TmavArcLogBookOGViewRead, mavArc::taLogBookOG> {
public:
  TmavArcCustomLogBookOGViewReadImpl();

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcLog** Value) override;
  //! An exact match of the stored time; without one Index stays and Log is null.
  HRESULT GetRowOverDateTime(double DateTime, int32_t* Index, Mavarc_tlb::TmavArcLog** Log) override;
  HRESULT get_IsSetViewGroupFilterOverObject(VARIANT_BOOL* Value) override;
  HRESULT put_IsSetViewGroupFilterOverObject(VARIANT_BOOL Value) override;

private:
  Mavarc_tlb::TmavArcLog* Record(const mavArc::TmavArcLogOG& row) const;
};

template <class I, class Defaults, class Core, int Kind>
HRESULT ViewReadObject<I, Defaults, Core, Kind>::get_ListViewGroupRefParRead(ImavArcListViewGroupRefParRead** Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  return this->Member([&] {
    ChildHandover handover;
    handover.Storage = StorageLink::Of(core_->getStorage());
    handover.Owner = handle_.Handle();
    // The logbook hands over the events' kind: its parameters have no data columns.
    CreateChild(CLASS_mavArcListViewGroupRefParRead, std::move(handover), Value,
                static_cast<uint8_t>(Kind == mavArc::taLogBookOG ? mavArc::taEvent : Kind));
  });
}

}  // namespace mav::mavarc
