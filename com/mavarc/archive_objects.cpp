#include "archive_objects.h"

#include "catalogue/aliases.h"
#include "catalogue/type_arc_book.h"
#include "platform/clock.h"
#include "storage/arc_common.h"
#include "storage/config_storage.h"
#include "storage/ib_storage.h"

namespace mav::mavarc {
namespace {

std::string Text(const QString& value) { return value.toStdString(); }
QString Text(const std::string& value) { return QString::fromStdString(value); }

//! Local time to stored time (the summer hour off where the clock keeps one).
mav::TDateTime Stored(double time, int typePeriod) {
  return mavArc::ShiftDateTimeToDateTime(time, static_cast<mavArc::TmavArcEnumTypePeriod>(typePeriod), true);
}

mavArc::TmavOPCQuality Quality(int16_t word) { return mavArc::TmavOPCQuality(static_cast<uint16_t>(word)); }

//! Whether the arrays share their bounds (the archive records a mismatch and answers 0x80040201).
bool SameBounds(std::initializer_list<const SafeArray*> arrays) {
  const SafeArray* first = *arrays.begin();
  for (const SafeArray* array : arrays)
    if (array->LowBound() != first->LowBound() || array->HighBound() != first->HighBound()) return false;
  return true;
}

}  // namespace

// Non-periodic archives.

HRESULT TmavArcNoPeriodicArcImpl::get_TypeArc(TmavArcEnumTypeArc* Value) {
  return Get(Value, [](mavArc::TmavArcNoPeriodicArc& arc) {
    return static_cast<TmavArcEnumTypeArc>(arc.get_TypeArc()->EnumTypeArc);
  });
}

HRESULT TmavArcNoPeriodicArcImpl::get_NumberMissingDay(int16_t* Value) {
  return Get(Value, [](mavArc::TmavArcNoPeriodicArc& arc) { return static_cast<int16_t>(arc.NumberMissingDay); });
}

HRESULT TmavArcNoPeriodicArcImpl::AddRecordLog(Mavarc_tlb::TmavArcLog* Log) {
  if (!Log) return E_POINTER;
  return Run([&]() -> HRESULT {
    mavArc::TmavArcLogOG record;
    record.DateTime = Stored(Log->DateTime, 0);
    record.Kind = Log->Kind;
    record.Action = Text(Log->Action);
    record.Object = Text(Log->Object);
    record.Disp = Text(Log->Disp);
    record.Comment = Text(Log->Comment);
    record.Category = Log->Category;
    record.OPCName = Text(Log->OPCName);
    record.ObjectId = Log->ObjectId;
    record.GroupId = Log->GroupId;
    record.Value = Log->Value;
    Log->Id = 0;
    auto& arc = Archive();
    const int32_t result = arc.AddRecordLog(record, true, false);
    if (result < 0) return Answer(arc, result);
    Log->Id = record.Id;
    return S_OK;
  });
}

HRESULT TmavArcNoPeriodicArcImpl::KvitRecordLog(Mavarc_tlb::TmavArcLog* Log) {
  if (!Log) return E_POINTER;
  return Run([&]() -> HRESULT {
    mavArc::TmavArcLogOG record;
    record.Id = Log->Id;
    record.DateTime = Stored(Log->DateTime, 0);
    record.KvitDateTime = Stored(Log->KvitDateTime, 0);
    record.KvitDisp = Text(Log->KvitDisp);
    auto& arc = Archive();
    return Answer(arc, arc.KvitRecordLog(record, true, false));
  });
}

HRESULT TmavArcNoPeriodicArcImpl::AddAnalog(int32_t IdPar, double DateTime, TmavArcAnalog Value, int16_t Quality) {
  return Run([&]() -> HRESULT {
    const auto time = Stored(DateTime, 0);
    auto& arc = Archive();
    return Answer(arc, arc.AddRecordAnalog(IdPar, time, 0.0, Value, mav::mavarc::Quality(Quality), time, 0, true));
  });
}

HRESULT TmavArcNoPeriodicArcImpl::AddCounter(int32_t IdPar, double DateTime, int32_t Value, int16_t Quality) {
  return Run([&]() -> HRESULT {
    const auto time = Stored(DateTime, 0);
    auto& arc = Archive();
    return Answer(arc, arc.AddRecordCounter(IdPar, time, 0, static_cast<uint32_t>(Value), mav::mavarc::Quality(Quality),
                                            time, 0, true));
  });
}

HRESULT TmavArcNoPeriodicArcImpl::AddEvent(int32_t IdPar, double DateTime, int16_t Value, int16_t Quality) {
  return Run([&]() -> HRESULT {
    const auto time = Stored(DateTime, 0);
    auto& arc = Archive();
    return Answer(arc, arc.AddRecordEvent(IdPar, time, 0, static_cast<uint16_t>(Value), mav::mavarc::Quality(Quality),
                                          time, 0, true));
  });
}

template <class F>
HRESULT TmavArcNoPeriodicArcImpl::AddArray(const SafeArray& ids, bool sameBounds, F&& add) {
  return Run([&]() -> HRESULT {
    const int32_t low = ids.LowBound(), high = ids.HighBound();
    const auto zeros = mav::VariantArray::Filled(low, high, int32_t{0});
    auto written = mav::VariantArray::Filled(low, high, 0.0);
    for (int32_t i = low; i <= high; ++i) written.Set(i, mav::Now());
    auto& arc = Archive();
    return Answer(arc, add(arc, zeros, written), !sameBounds);
  });
}

HRESULT TmavArcNoPeriodicArcImpl::AddAnalog2(const SafeArray& IdParArray, const SafeArray& DateTimeArray,
                                             const SafeArray& ValueArray, const SafeArray& QualityArray) {
  const bool same = SameBounds({&IdParArray, &DateTimeArray, &ValueArray, &QualityArray});
  return AddArray(IdParArray, same, [&](auto& arc, const auto& zeros, const auto& written) {
    return arc.AddRecordAnalogArray(IdParArray.Data(), DateTimeArray.Data(), zeros, ValueArray.Data(),
                                    QualityArray.Data(), written, zeros, true);
  });
}

HRESULT TmavArcNoPeriodicArcImpl::AddCounter2(const SafeArray& IdParArray, const SafeArray& DateTimeArray,
                                              const SafeArray& ValueArray, const SafeArray& QualityArray) {
  const bool same = SameBounds({&IdParArray, &DateTimeArray, &ValueArray, &QualityArray});
  return AddArray(IdParArray, same, [&](auto& arc, const auto& zeros, const auto& written) {
    return arc.AddRecordCounterArray(IdParArray.Data(), DateTimeArray.Data(), zeros, ValueArray.Data(),
                                     QualityArray.Data(), written, zeros, true);
  });
}

HRESULT TmavArcNoPeriodicArcImpl::AddEvent2(const SafeArray& IdParArray, const SafeArray& DateTimeArray,
                                            const SafeArray& ValueArray, const SafeArray& QualityArray) {
  const bool same = SameBounds({&IdParArray, &DateTimeArray, &ValueArray, &QualityArray});
  return AddArray(IdParArray, same, [&](auto& arc, const auto& zeros, const auto& written) {
    return arc.AddRecordEventArray(IdParArray.Data(), DateTimeArray.Data(), zeros, ValueArray.Data(),
                                   QualityArray.Data(), written, zeros, true);
  });
}

// Periodic archives.

namespace {

//! The times converted with the archive's period, in a copy (elements that are no number stay).
mav::VariantArray StoredTimes(const SafeArray& times, int typePeriod) {
  mav::VariantArray copy = times.Data();
  for (int32_t i = times.LowBound(); i <= times.HighBound(); ++i) {
    const auto& element = copy.Get(i);
    double time = 0;
    if (const auto* real = std::get_if<double>(&element))
      time = *real;
    else if (const auto* i4 = std::get_if<int32_t>(&element))
      time = *i4;
    else if (const auto* i2 = std::get_if<int16_t>(&element))
      time = *i2;
    else
      continue;
    copy.Set(i, Stored(time, typePeriod));
  }
  return copy;
}

}  // namespace

HRESULT TmavArcPeriodicArcImpl::get_TypeArc(TmavArcEnumTypeArc* Value) {
  return Get(Value,
             [](mavArc::TmavArcPeriodicArc& arc) { return static_cast<TmavArcEnumTypeArc>(arc.getEnumTypeArc()); });
}
HRESULT TmavArcPeriodicArcImpl::get_NumberMissingDay(int32_t* Value) {
  return Get(Value, [](mavArc::TmavArcPeriodicArc& arc) { return static_cast<int32_t>(arc.NumberMissingDay); });
}
HRESULT TmavArcPeriodicArcImpl::get_TypePeriod(TmavArcEnumTypePeriod* Value) {
  return Get(Value, [](mavArc::TmavArcPeriodicArc& arc) {
    return static_cast<TmavArcEnumTypePeriod>(static_cast<int8_t>(arc.getTypePeriod()));
  });
}
HRESULT TmavArcPeriodicArcImpl::get_Period(int32_t* Value) {
  return Get(Value, [](mavArc::TmavArcPeriodicArc& arc) { return arc.getPeriod(); });
}
HRESULT TmavArcPeriodicArcImpl::get_SizeDataField(int32_t* Value) {
  return Get(Value, [](mavArc::TmavArcPeriodicArc& arc) { return arc.SizeDataField; });
}

HRESULT TmavArcPeriodicArcImpl::AddAnalog(int32_t IdPar, double DateTime, TmavArcAnalog Value, int16_t Filling) {
  return Run([&]() -> HRESULT {
    auto& arc = Archive();
    return Answer(arc, arc.AddRecordAnalog(IdPar, Stored(DateTime, arc.getTypePeriod()), Value,
                                           static_cast<mavArc::DFilling>(Filling), true));
  });
}

HRESULT TmavArcPeriodicArcImpl::AddCounter(int32_t IdPar, double DateTime, int32_t Value, int16_t Filling) {
  return Run([&]() -> HRESULT {
    auto& arc = Archive();
    return Answer(arc, arc.AddRecordCounter(IdPar, Stored(DateTime, arc.getTypePeriod()), static_cast<uint32_t>(Value),
                                            static_cast<mavArc::DFilling>(Filling), true));
  });
}

HRESULT TmavArcPeriodicArcImpl::AddAnalog2(const SafeArray& IdParArray, const SafeArray& DateTimeArray,
                                           const SafeArray& ValueArray, const SafeArray& FillingArray) {
  return Run([&]() -> HRESULT {
    auto& arc = Archive();
    const bool same = SameBounds({&IdParArray, &DateTimeArray, &ValueArray, &FillingArray});
    return Answer(arc,
                  arc.AddRecordAnalogArray(IdParArray.Data(), StoredTimes(DateTimeArray, arc.getTypePeriod()),
                                           ValueArray.Data(), FillingArray.Data(), true),
                  !same);
  });
}

HRESULT TmavArcPeriodicArcImpl::AddCounter2(const SafeArray& IdParArray, const SafeArray& DateTimeArray,
                                            const SafeArray& ValueArray, const SafeArray& FillingArray) {
  return Run([&]() -> HRESULT {
    auto& arc = Archive();
    const bool same = SameBounds({&IdParArray, &DateTimeArray, &ValueArray, &FillingArray});
    return Answer(arc,
                  arc.AddRecordCounterArray(IdParArray.Data(), StoredTimes(DateTimeArray, arc.getTypePeriod()),
                                            ValueArray.Data(), FillingArray.Data(), true),
                  !same);
  });
}

// Configuration items.

HRESULT TmavArcConfigStorageImpl::get_RsrvPathStorage(QString* Value) {
  if (!Value) return E_POINTER;
  return Run([&] { *Value = Text(Storage().getConfigStorage()->getRsrvPathStorage()); });
}
HRESULT TmavArcConfigStorageImpl::put_RsrvPathStorage(const QString& Value) {
  return Run([&] { Storage().getConfigStorage()->setRsrvPathStorage(Text(Value)); });
}
HRESULT TmavArcConfigStorageImpl::get_RsrvComputerName(QString* Value) {
  if (!Value) return E_POINTER;
  return Run([&] { *Value = Text(Storage().getConfigStorage()->getRsrvComputerName()); });
}
HRESULT TmavArcConfigStorageImpl::put_RsrvComputerName(const QString& Value) {
  return Run([&] { Storage().getConfigStorage()->setRsrvComputerName(Text(Value)); });
}
HRESULT TmavArcConfigStorageImpl::WriteConfigItem(int32_t Id, const QString& Value) {
  // Item 1 is the storage's format version: never written from outside.
  if (Id == 1 && Bound())
    return Refuse(QStringLiteral("Параметр конфигурации 1 (версия формата хранилища) не записывается"));
  return Run([&] { Storage().getConfigStorage()->SetConfigItem(Id, Text(Value)); });
}
HRESULT TmavArcConfigStorageImpl::ReadConfigItem(int32_t Id, QString* Value) {
  if (!Value) return E_POINTER;
  return Run([&] { *Value = Text(Storage().getConfigStorage()->GetConfigItem(Id)); });
}

// Aliases.

mavArc::TmavArcListAliases* TmavArcListAliasesImpl::Book() { return Storage().getListAliases(); }

Mavarc_tlb::TmavArcAlias* TmavArcListAliasesImpl::Record(const mavArc::TmavArcAlias& item) {
  auto* record = TaskNew<Mavarc_tlb::TmavArcAlias>();
  record->Name = Text(item.getName());
  record->ComputerName = Text(item.getComputerName());
  record->DatabaseNamePath = Text(item.getDatabaseNamePath());
  return record;
}

HRESULT TmavArcListAliasesImpl::Add(const QString& Name, const QString& DatabaseNamePath, const QString& ComputerName) {
  return Run([&] {
    auto& list = List();
    const std::string name = Text(Name);
    mavArc::TmavArcListAliases::CheckAliasName(name);
    if (name == "." || name == "..") throw mav::Exception("Недопустимое имя псевдонима \"" + name + "\"");
    if (auto* alias = list.GetAliasOverName(name)) {
      alias->setDatabaseNamePath(Text(DatabaseNamePath));
      alias->setComputerName(Text(ComputerName));
      return;
    }
    auto alias = std::make_unique<mavArc::TmavArcAlias>(&list, name, Text(DatabaseNamePath), Text(ComputerName));
    list.Add(alias.get());
    alias.release();
  });
}

HRESULT TmavArcListAliasesImpl::Add2(const QString& Name, const QString& DatabaseNamePath, const QString& ComputerName,
                                     Mavarc_tlb::TmavArcAlias** IAlias) {
  if (IAlias) *IAlias = nullptr;
  if (HRESULT hr = Add(Name, DatabaseNamePath, ComputerName); hr != S_OK) return hr;
  return FindByName(Name, IAlias);
}

HRESULT TmavArcListAliasesImpl::FindByName(const QString& Name, Mavarc_tlb::TmavArcAlias** IAlias) {
  return Find(IAlias, [&](auto& list) { return list.GetAliasOverName(Text(Name)); });
}

}  // namespace mav::mavarc
