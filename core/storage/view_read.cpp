#include "storage/view_read.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "catalogue/book_sort.h"
#include "catalogue/type_arc_book.h"
#include "catalogue/view_groups.h"
#include "db/transaction.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/log.h"
#include "storage/arc_base.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

constexpr char kBadFilter[] = "Недопустимый фильтр SQL: символ \";\" и комментарии (\"--\", \"/*\", \"*/\") не допускаются";

void Fire(const TmavArcViewRead::TmavArcViewReadEvent& event, TmavArcViewRead* sender) {
  if (event) event(sender);
}

// Asks OnBeforeUpdate; true when the step may go on.
bool Allowed(const TmavArcViewRead::TmavArcViewReadAllowEvent& event, TmavArcViewRead* sender) {
  bool allow = true;
  if (event) event(sender, allow);
  return allow;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TmavArcViewRead

TmavArcViewRead::TmavArcViewRead(TmavArcIBStorage* Storage, TmavArcViewGroupRead* ViewGroup,
                                 TmavArcEnumTypeArc EnumTypeArc, int32_t MinIntervalUpdate, bool IsAutoUpdate)
    : IsAutoUpdate(IsAutoUpdate), EnumTypeArc(EnumTypeArc), Storage(Storage), ViewGroup(ViewGroup) {
  setMinIntervalUpdate(MinIntervalUpdate);
  AddInListClients();
}

TmavArcViewRead::~TmavArcViewRead() {
  mav::GlobalListTimerAlarm().DeleteAlarm(IdAlarmUpdate);
  RemoveFromListClients();
}

void TmavArcViewRead::AddInListClients() {
  if (Storage) Storage->getClientsViewRead()->Add(this);
}

void TmavArcViewRead::RemoveFromListClients() {
  if (Storage) Storage->getClientsViewRead()->Remove(this);
}

void TmavArcViewRead::ForgetStorage() {
  RemoveFromListClients();
  Storage = nullptr;
  if (ViewGroup) ViewGroup->setStorage(nullptr);
}

void TmavArcViewRead::setStorage(TmavArcIBStorage* Value) {
  if (Value == Storage) return;
  DoDisconnect();
  RemoveFromListClients();
  Storage = Value;
  if (ViewGroup) ViewGroup->setStorage(Value);
  if (!Value) return;
  AddInListClients();
  ReadData();
}

void TmavArcViewRead::ReadData() {
  IsNeedUpdate = false;
  if (!((IsAutoUpdate || IsNeedRead) && IsActive)) return;
  IsNeedRead = false;
  TmavArcBase* arc = getArc();
  if (!arc) return;
  if (!Allowed(OnBeforeUpdate, this)) return;
  Clear();
  arc->ReadData(this, LastIdEdit);
  LastDateTimeRead = mav::Now();
  IsModified = false;
  IsReadFull = true;
  Fire(OnReload, this);
  Fire(OnUpdate, this);
  Fire(OnAfterUpdate, this);
}

void TmavArcViewRead::UpdateData() {
  if (!Storage || !Storage->getConnected()) Clear();
  TmavArcBase* arc = getArc();
  if (!arc) return;
  bool changed = false;
  arc->UpdateData(this, LastIdEdit, changed);
  if (changed) LastDateTimeRead = mav::Now();
}

void TmavArcViewRead::RequestRead() {
  IsNeedRead = true;
  IsModified = true;
  ReadData();
}

void TmavArcViewRead::ReadBetweenDateTime(mav::TDateTime Begin, mav::TDateTime End) {
  TypeRead = vtrBetweenDateTime;
  BeginDate = Begin;
  EndDate = End;
  IsNeedRead = true;
  ReadData();
}

void TmavArcViewRead::ReadLastDateTime(mav::TDateTime Span) {
  TypeRead = vtrLastDateTime;
  LastDate = Span;
  IsNeedRead = true;
  ReadData();
}

void TmavArcViewRead::ReadLastCount(int32_t Count) {
  TypeRead = vtrLastCount;
  LastCount = Count;
  IsNeedRead = true;
  ReadData();
}

void TmavArcViewRead::ReadNowDateTime() {
  TypeRead = vtrNowDateTime;
  IsNeedRead = true;
  ReadData();
}

void TmavArcViewRead::setTypeRead(TmavArcEnumViewTypeRead Value) {
  if (Value == TypeRead) return;
  TypeRead = Value;
  RequestRead();
}

void TmavArcViewRead::setBeginDate(mav::TDateTime Value) {
  if (mav::CompareDateTime(Value, BeginDate) == 0) return;
  BeginDate = Value;
  RequestRead();
}

void TmavArcViewRead::setEndDate(mav::TDateTime Value) {
  if (mav::CompareDateTime(Value, EndDate) == 0) return;
  EndDate = Value;
  RequestRead();
}

void TmavArcViewRead::setLastDate(mav::TDateTime Value) {
  if (mav::CompareDateTime(Value, LastDate) == 0) return;
  LastDate = Value;
  RequestRead();
}

void TmavArcViewRead::setLastCount(int32_t Value) {
  if (Value == LastCount) return;
  LastCount = Value;
  RequestRead();
}

void TmavArcViewRead::setViewGroup(TmavArcViewGroupRead* Value) {
  if (Value == ViewGroup) return;
  ViewGroup = Value;
  RequestRead();
}

void TmavArcViewRead::setSQLFilter(const std::string& Value) {
  if (Value == SQLFilter) return;
  CheckSQLFilter(Value);
  SQLFilter = Value;
  RequestRead();
}

void TmavArcViewRead::setIsActive(bool Value) {
  if (Value == IsActive) return;
  IsNeedRead = true;
  IsActive = Value;
  ReadData();
}

void TmavArcViewRead::setMinIntervalUpdate(int32_t Value) {
  if (Value == MinIntervalUpdate) return;
  MinIntervalUpdate = Value;
  AddTimerAlarm();
}

TmavArcViewGroupRead* TmavArcViewRead::getViewGroup() {
  if (ViewGroup && ViewGroup->Modified && ViewGroup->IsReload && Storage && Storage->AutoReloadObjects)
    ViewGroup->Reload();
  return ViewGroup;
}

void TmavArcViewRead::setNameViewGroup(const std::string& Value) {
  if (ViewGroup) ViewGroup->Assign(Value);
}

std::string TmavArcViewRead::getNameViewGroup() const { return ViewGroup ? ViewGroup->Name : std::string(); }

bool TmavArcViewRead::getReadAllPar() const { return getNameViewGroup() == mavArcNameGroupAllPar; }

std::string TmavArcViewRead::getCaption() {
  TmavArcBase* arc = getArc();
  return arc ? arc->get_TypeArc()->NameType : std::string();
}

void TmavArcViewRead::DoConnect() { ReadData(); }

void TmavArcViewRead::DoDisconnect() {
  if (!IsActive) return;
  IsActive = false;
  struct Restore {
    bool& active;
    ~Restore() { active = true; }
  } restore{IsActive};
  if (!Allowed(OnBeforeUpdate, this)) return;
  Clear();
  if (ViewGroup) ViewGroup->DoModified();
  Fire(OnUpdate, this);
  Fire(OnAfterUpdate, this);
}

void TmavArcViewRead::DoUpdateData() {
  IsNeedUpdate = true;
  IsModified = true;
  if (MinIntervalUpdate == 0) OnTimerUpdate(0);
}

void TmavArcViewRead::DoReloadData() {
  IsNeedUpdate = true;
  LastIdEdit = 0;
  IsNeedRead = true;
  OnTimerUpdate(0);
}

void TmavArcViewRead::DoRefresh() { Fire(OnRefresh, this); }

void TmavArcViewRead::AddTimerAlarm() {
  if (MinIntervalUpdate <= 0) {
    OnTimerUpdate(0);
    return;
  }
  mav::TmavListTimerAlarm& alarms = mav::GlobalListTimerAlarm();
  alarms.DeleteAlarm(IdAlarmUpdate);
  const int64_t interval = std::min<int64_t>(int64_t{MinIntervalUpdate} * 1000, INT32_MAX);
  alarms.AddAlarm(static_cast<int>(interval), [this](mav::TDateTime fireTime) { OnTimerUpdate(fireTime); },
                  IdAlarmUpdate);
}

void TmavArcViewRead::OnTimerUpdate(mav::TDateTime) {
  // The alarm keeps cycling also when a handler or the archive raises.
  struct Rearm {
    TmavArcViewRead* reader;
    ~Rearm() {
      if (reader->MinIntervalUpdate <= 0) return;
      try {
        reader->AddTimerAlarm();
      } catch (...) {
        mav::log::Caught("Обновление просмотра остановлено", mav::log::Level::Error);
      }
    }
  } rearm{this};
  if (!(IsNeedUpdate && (IsAutoUpdate || IsNeedRead) && IsActive)) return;
  IsNeedUpdate = false;
  bool changed = false;
  TmavArcBase* arc = getArc();
  if (!arc) return;
  if (!Allowed(OnBeforeUpdate, this)) return;
  IsReadFull = false;
  arc->UpdateData(this, LastIdEdit, changed);
  if (!IsReadFull) {
    if (changed) Fire(OnUpdate, this);
    Fire(OnAfterUpdate, this);
  }
  IsReadFull = false;
}

std::string TmavArcViewRead::GetSQLFilterCondition() const {
  return SQLFilter.empty() ? std::string() : " AND (" + SQLFilter + ")";
}

std::unique_ptr<mav::db::Transaction> TmavArcViewRead::NewFilterReadTransaction() const {
  if (SQLFilter.empty() || !Storage || !Storage->getConnected()) return nullptr;
  auto transaction = std::make_unique<mav::db::Transaction>(*Storage->GetIBDatabase());
  transaction->Start(mav::db::trRead);
  return transaction;
}

void TmavArcViewRead::CheckSQLFilter(const std::string& Value) {
  for (const char* marker : {";", "--", "/*", "*/"})
    if (Value.find(marker) != std::string::npos) throw mav::Exception(kBadFilter);
}

// ---------------------------------------------------------------------------------------------
// TmavArcClientsViewRead

void TmavArcClientsViewRead::ForEach(const std::function<void(TmavArcViewRead*)>& Action) {
  // A handler may take readers out of the list (or destroy them) while the walk goes on.
  std::vector<TmavArcViewRead*> readers;
  for (int i = 0; i < getCount(); ++i) readers.push_back(Get(i));
  for (auto it = readers.rbegin(); it != readers.rend(); ++it)
    if (IndexOf(*it) >= 0) Action(*it);
}

void TmavArcClientsViewRead::DoConnect() {
  ForEach([](TmavArcViewRead* reader) { reader->DoConnect(); });
}

void TmavArcClientsViewRead::DoDisconnect() {
  ForEach([](TmavArcViewRead* reader) { reader->DoDisconnect(); });
}

void TmavArcClientsViewRead::DoUpdateData(int Kind) {
  ForEach([Kind](TmavArcViewRead* reader) {
    if (Kind == 0 || reader->getEnumTypeArc() == Kind) reader->DoUpdateData();
  });
}

void TmavArcClientsViewRead::DoReloadData(int Kind) {
  ForEach([Kind](TmavArcViewRead* reader) {
    if (Kind == 0 || reader->getEnumTypeArc() == Kind) reader->DoReloadData();
  });
}

void TmavArcClientsViewRead::DoRefresh() {
  ForEach([](TmavArcViewRead* reader) { reader->DoRefresh(); });
}

void TmavArcClientsViewRead::DoDropStorage() {
  // Every reader leaves, even when a handler raises: none may keep the storage.
  std::exception_ptr first;
  ForEach([&first](TmavArcViewRead* reader) {
    try {
      reader->setStorage(nullptr);
    } catch (...) {
      reader->ForgetStorage();
      if (!first) first = std::current_exception();
    }
  });
  Clear();
  if (first) std::rethrow_exception(first);
}

void TmavArcClientsViewRead::DoModifiedGroups() {
  ForEach([](TmavArcViewRead* reader) {
    if (TmavArcViewGroupRead* group = reader->ViewGroup) group->DoModified();
  });
}

// ---------------------------------------------------------------------------------------------
// TmavArcListReadId

TmavArcListReadId::TmavArcListReadId() : TmavListTemplate2(true, &TmavArcListReadId::CompareItemsId, false) {}

int TmavArcListReadId::CompareItemsId(TmavArcReadId* Item1, TmavArcReadId* Item2) {
  return CompareValues(Item1->Id, Item2->Id);
}

int TmavArcListReadId::CompareItemsIndex(TmavArcReadId* Item1, TmavArcReadId* Item2) {
  return CompareValues(Item1->Index, Item2->Index);
}

void TmavArcListReadId::set_TypeSort(TmavArcTypeSort Kind) {
  SetBookTypeSort(*this, TypeSort, Kind, {CompareItemsId, CompareItemsIndex});
}

TmavArcReadId* TmavArcListReadId::GetReadIdOverId(int32_t Id) {
  int position;
  return GetReadIdOverId(Id, position);
}

TmavArcReadId* TmavArcListReadId::GetReadIdOverId(int32_t Id, int& Position) {
  set_TypeSort(0);
  TmavArcReadId key(Id, 0);
  return Find(&key, Position) ? Get(Position) : nullptr;
}

TmavArcReadId* TmavArcListReadId::GetReadIdOverIndex(int32_t Index) {
  int position;
  return GetReadIdOverIndex(Index, position);
}

TmavArcReadId* TmavArcListReadId::GetReadIdOverIndex(int32_t Index, int& Position) {
  set_TypeSort(1);
  TmavArcReadId key(0, Index);
  return Find(&key, Position) ? Get(Position) : nullptr;
}

void TmavArcListReadId::Add(int32_t Id) {
  int position = 0;
  if (GetReadIdOverId(Id, position)) return;
  Insert(position, new TmavArcReadId(Id, getCount() - 1));
}

}  // namespace mavArc
