#pragma once
// The archive objects (one archive of a storage, found again by its identifier on every call),
// the configuration object of a storage and the storage's alias list.
#include "archive/no_periodic_arc.h"
#include "archive/periodic_arc.h"
#include "catalogue/aliases.h"
#include "list_base.h"

namespace mav::mavarc {

//! Raised when the archive an object stands for is no longer in its storage's book.
inline constexpr char kArchiveGone[] = "Архив больше не существует";

//! What both archive objects share: the archive found again on every call, and the members
//! that only touch the archive's own transaction.
template <class I, class Defaults, class Arc>
class ArchiveObject : public ChildObject<I, Defaults> {
public:
  using ChildObject<I, Defaults>::ChildObject;

  HRESULT get_Id(int32_t* Value) override {
    return Get(Value, [](Arc& arc) { return static_cast<int32_t>(arc.Id); });
  }
  HRESULT get_Name(QString* Value) override {
    return Get(Value, [](Arc& arc) { return QString::fromStdString(arc.Name); });
  }
  HRESULT get_PeriodStorage(int32_t* Value) override {
    return Get(Value, [](Arc& arc) { return static_cast<int32_t>(arc.PeriodStorage); });
  }
  HRESULT get_DeleteRecord(VARIANT_BOOL* Value) override {
    return Get(Value, [](Arc& arc) { return arc.DeleteRecord ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  //! The archive's own transaction, with the low byte of the kind.
  HRESULT StartTransaction(TmavArcEnumTRParams EnumTRParams) override {
    return Run([&] { Archive().StartTransaction(static_cast<uint8_t>(EnumTRParams)); });
  }
  HRESULT Commit() override {
    return Run([&] { Archive().Commit(); });
  }
  HRESULT Rollback() override {
    return Run([&] { Archive().Rollback(); });
  }
  //! Kept, never consulted: the additions convert by their own rules.
  HRESULT get_IsShiftDateTime(VARIANT_BOOL* Value) override {
    if (!Value) return E_POINTER;
    *Value = isShiftDateTime_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_IsShiftDateTime(VARIANT_BOOL Value) override {
    isShiftDateTime_ = Value != 0;
    return S_OK;
  }

protected:
  //! The archive, or an error when the storage or the archive is gone.
  Arc& Archive() const {
    auto& storage = this->Storage();
    Arc* arc = nullptr;
    if constexpr (std::is_same_v<Arc, mavArc::TmavArcPeriodicArc>)
      arc = storage.getListPeriodicArc()->GetArcOverId(static_cast<int32_t>(this->Handover().Key));
    else
      arc = storage.getListNoPeriodicArc()->GetArcOverId(static_cast<int>(this->Handover().Key));
    if (!arc) throw mav::Exception(kArchiveGone);
    return *arc;
  }
  //! A member of a bound object (an unbound one answers E_FAIL).
  template <class F>
  HRESULT Run(F&& body) {
    if (!this->Bound()) return this->Unbound();
    return this->Member(std::forward<F>(body));
  }
  template <class T, class F>
  HRESULT Get(T* value, F&& field) {
    if (!value) return E_POINTER;
    return Run([&] { *value = field(Archive()); });
  }
  //! The archive's answer. A failure the archive recorded (a record of the wrong kind always is)
  //! raises while the storage throws its errors; any other failure comes back as its code with
  //! the recorded text, or the storage's text of the code.
  HRESULT Answer(const Arc& arc, int32_t result, bool recorded = false) {
    if (result >= 0) return static_cast<HRESULT>(result);
    recorded = recorded || result == mavArc::ArcWriteResult::Fail;
    const mavArc::TmavArcIBStorage* storage = arc.getStorage();
    if (!storage) return this->Refuse(QString::fromUtf8(kArchiveGone), static_cast<HRESULT>(result));
    if (recorded && storage->IsThrowError) throw mav::Exception(storage->LastErrorMessage);
    const std::string text = recorded && !storage->LastErrorMessage.empty()
                                 ? storage->LastErrorMessage
                                 : storage->GetStringErrorOverHResultCode(result);
    return this->Refuse(QString::fromStdString(text), static_cast<HRESULT>(result));
  }

private:
  bool isShiftDateTime_ = true;
};

class TmavArcNoPeriodicArcImpl final
    : public ArchiveObject<ImavArcNoPeriodicArc, ImavArcNoPeriodicArcDefaults, mavArc::TmavArcNoPeriodicArc> {
public:
  TmavArcNoPeriodicArcImpl() : ArchiveObject(CLASS_mavArcNoPeriodicArc) {}

  //! The enumeration value of the archive's type record ("Не найден тип архива с Id=%d" without one).
  HRESULT get_TypeArc(TmavArcEnumTypeArc* Value) override;
  HRESULT get_NumberMissingDay(int16_t* Value) override;
  //! Logbook entry: its time converted and used; Log.Id receives the new identifier (0 on failure).
  HRESULT AddRecordLog(Mavarc_tlb::TmavArcLog* Log) override;
  HRESULT KvitRecordLog(Mavarc_tlb::TmavArcLog* Log) override;
  //! Single additions convert the time (summer hour off) and store it as the writing time too.
  HRESULT AddAnalog(int32_t IdPar, double DateTime, TmavArcAnalog Value, int16_t Quality) override;
  HRESULT AddCounter(int32_t IdPar, double DateTime, int32_t Value, int16_t Quality) override;
  HRESULT AddEvent(int32_t IdPar, double DateTime, int16_t Value, int16_t Quality) override;
  //! Array additions pass the client's times as they are, written now (local time).
  HRESULT AddAnalog2(const SafeArray& IdParArray, const SafeArray& DateTimeArray, const SafeArray& ValueArray,
                     const SafeArray& QualityArray) override;
  HRESULT AddCounter2(const SafeArray& IdParArray, const SafeArray& DateTimeArray, const SafeArray& ValueArray,
                      const SafeArray& QualityArray) override;
  HRESULT AddEvent2(const SafeArray& IdParArray, const SafeArray& DateTimeArray, const SafeArray& ValueArray,
                    const SafeArray& QualityArray) override;

private:
  template <class F>
  HRESULT AddArray(const SafeArray& ids, bool sameBounds, F&& add);
};

class TmavArcPeriodicArcImpl final
    : public ArchiveObject<ImavArcPeriodicArc, ImavArcPeriodicArcDefaults, mavArc::TmavArcPeriodicArc> {
public:
  TmavArcPeriodicArcImpl() : ArchiveObject(CLASS_mavArcPeriodicArc) {}

  //! The archive's own type value.
  HRESULT get_TypeArc(TmavArcEnumTypeArc* Value) override;
  HRESULT get_NumberMissingDay(int32_t* Value) override;
  HRESULT get_TypePeriod(TmavArcEnumTypePeriod* Value) override;
  HRESULT get_Period(int32_t* Value) override;
  HRESULT get_SizeDataField(int32_t* Value) override;
  //! Times converted with the archive's type of period (unchanged above the hour).
  HRESULT AddAnalog(int32_t IdPar, double DateTime, TmavArcAnalog Value, int16_t Filling) override;
  HRESULT AddCounter(int32_t IdPar, double DateTime, int32_t Value, int16_t Filling) override;
  //! The times are converted in a copy: the caller's array stays as it was.
  HRESULT AddAnalog2(const SafeArray& IdParArray, const SafeArray& DateTimeArray, const SafeArray& ValueArray,
                     const SafeArray& FillingArray) override;
  HRESULT AddCounter2(const SafeArray& IdParArray, const SafeArray& DateTimeArray, const SafeArray& ValueArray,
                      const SafeArray& FillingArray) override;
};

//! The numbered configuration items of a storage, taken anew on every call.
class TmavArcConfigStorageImpl final : public ChildObject<ImavArcConfigStorage, ImavArcConfigStorageDefaults> {
public:
  TmavArcConfigStorageImpl() : ChildObject(CLASS_mavArcConfigStorage) {}

  HRESULT get_RsrvPathStorage(QString* Value) override;
  HRESULT put_RsrvPathStorage(const QString& Value) override;
  HRESULT get_RsrvComputerName(QString* Value) override;
  HRESULT put_RsrvComputerName(const QString& Value) override;
  //! Any item but 1 (the format version, refused with E_FAIL and its reason).
  HRESULT WriteConfigItem(int32_t Id, const QString& Value) override;
  //! The text replaces what Value held; empty for an unknown item.
  HRESULT ReadConfigItem(int32_t Id, QString* Value) override;

private:
  template <class F>
  HRESULT Run(F&& body) {
    if (!Bound()) return Unbound();
    return Member(std::forward<F>(body));
  }
};

//! The aliases of the computer. No connection point, although the type library names an event
//! interface. Adding a name the list holds updates that alias.
class TmavArcListAliasesImpl final
    : public BookList<TmavArcListAliasesImpl, ImavArcListAliases, ImavArcListAliasesDefaults> {
public:
  TmavArcListAliasesImpl() : BookList(CLASS_mavArcListAliases, false) {}

  mavArc::TmavArcListAliases* Book();
  Mavarc_tlb::TmavArcAlias* Record(const mavArc::TmavArcAlias& item);

  HRESULT get_Items(int32_t Index, Mavarc_tlb::TmavArcAlias** Value) override { return ItemAt(Index, Value); }
  HRESULT Add(const QString& Name, const QString& DatabaseNamePath, const QString& ComputerName) override;
  HRESULT Add2(const QString& Name, const QString& DatabaseNamePath, const QString& ComputerName,
               Mavarc_tlb::TmavArcAlias** IAlias) override;
  HRESULT FindByName(const QString& Name, Mavarc_tlb::TmavArcAlias** IAlias) override;
};

}  // namespace mav::mavarc
