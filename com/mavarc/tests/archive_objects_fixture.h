#pragma once
// An opened storage with two parameters and archives of every kind without a time window (fixed
// dates can be written), and automation arrays made from lists of values.
#include <functional>
#include <initializer_list>

#include "com_storage_fixture.h"
#include "automation/error_info.h"

namespace mavtest {

//! 15 January 2026 and 15 July 2026, at noon local time; a minute.
inline constexpr double kWinter = 46037.5;
inline constexpr double kSummer = 46218.5;
inline constexpr double kMinute = 1.0 / 1440;

inline SafeArray Array(VARTYPE type, std::initializer_list<double> values) {
  SafeArray array(type, 0, static_cast<int32_t>(values.size()));
  int32_t i = 0;
  for (double value : values) array.Set(i++, Variant::R8(value));
  return array;
}
inline SafeArray I4s(std::initializer_list<double> values) { return Array(VT_I4, values); }
inline SafeArray I2s(std::initializer_list<double> values) { return Array(VT_I2, values); }
inline SafeArray R8s(std::initializer_list<double> values) { return Array(VT_R8, values); }
inline SafeArray Dates(std::initializer_list<double> values) { return Array(VT_DATE, values); }

class ArchiveObjects : public StorageTest {
protected:
  void SetUp() override {
    StorageTest::SetUp();
    storage = OpenStorage();
    ASSERT_TRUE(storage);
    parA = Parameter("Давление архива", "AO:1");
    parB = Parameter("Уровень архива", "AO:2");
  }
  void TearDown() override {
    if (storage && writing) storage->StopWriteData(kGuid);
    storage.Reset();
    StorageTest::TearDown();
  }
  void StartWriting() {
    ASSERT_EQ(storage->StartWriteData(kGuid, 0), S_OK);
    writing = true;
  }
  //! The identifier of a parameter, added when missing.
  int32_t Parameter(const QString& name, const QString& code) {
    ComPtr<ImavArcListPar> pars;
    EXPECT_EQ(storage->get_ListPar(pars.Put()), S_OK);
    TmavArcPar* par = nullptr;
    pars->FindByCodeAndIdTask(code, tCnfg, &par);
    if (!par) EXPECT_EQ(pars->Add2(name, code, tCnfg, 0, 100, 0, 0, "", &par), S_OK);
    const int32_t id = par ? par->Id : 0;
    FreeTmavArcPar(par);
    return id;
  }
  //! The storage's non-periodic archive of a kind, added when missing.
  ComPtr<ImavArcNoPeriodicArc> NoPeriodic(TmavArcEnumTypeArc kind, const ComPtr<ImavArcStorage>& from = nullptr) {
    auto* source = from ? from.Get() : storage.Get();
    ComPtr<ImavArcListNoPeriodicArc> list;
    EXPECT_EQ(source->get_ListNoPeriodicArc(list.Put()), S_OK);
    ComPtr<ImavArcNoPeriodicArc> arc;
    list->FindByTypeArc(kind, arc.Put());
    if (!arc) EXPECT_EQ(list->Add2(QString("Архив %1").arg(kind), kind, 30, 0, 0, arc.Put()), S_OK);
    return arc;
  }
  //! The storage's periodic archive of a kind and unit (period 1), added when missing.
  ComPtr<ImavArcPeriodicArc> Periodic(TmavArcEnumTypeArc kind, TmavArcEnumTypePeriod unit,
                                      const ComPtr<ImavArcStorage>& from = nullptr) {
    auto* source = from ? from.Get() : storage.Get();
    ComPtr<ImavArcListPeriodicArc> list;
    EXPECT_EQ(source->get_ListPeriodicArc(list.Put()), S_OK);
    ComPtr<ImavArcPeriodicArc> arc;
    list->FindByTypeArcAndPeriod(kind, unit, 1, arc.Put());
    if (!arc)
      EXPECT_EQ(list->Add2(QString("Архив %1 %2").arg(kind).arg(unit), kind, 30, 0, 0, unit, 1, 0, arc.Put()), S_OK);
    return arc;
  }

  static inline const QString kGuid = "{6F1C2E0A-2222-4A2B-9C3D-0123456789AB}";
  ComPtr<ImavArcStorage> storage;
  int32_t parA = 0;
  int32_t parB = 0;
  bool writing = false;
};

}  // namespace mavtest
