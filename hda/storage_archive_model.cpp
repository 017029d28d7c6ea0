#include "hda/storage_archive_model.h"

#include <algorithm>
#include <deque>

#include "archive/no_periodic_arc.h"
#include "archive/no_periodic_arc_book.h"
#include "archive/no_periodic_view_read.h"
#include "archive/periodic_arc.h"
#include "archive/periodic_arc_book.h"
#include "archive/periodic_view_read.h"
#include "catalogue/par_book.h"
#include "catalogue/view_groups.h"
#include "platform/exceptions.h"
#include "storage/ib_storage.h"

namespace mav::hda {

using namespace mavArc;

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Why a storage without its connection cannot be read: its own words when it kept them.
std::string LostText(const TmavArcIBStorage* storage) {
  return !storage || storage->LastErrorMessage.empty() ? "Нет соединения с хранилищем." : storage->LastErrorMessage;
}

// A core view read of one kind, made when it reads with the group named by then.
class CoreViewRead : public ModelViewRead {
public:
  CoreViewRead(TmavArcIBStorage& storage, TmavArcEnumTypeArc kind) : storage_(storage), kind_(kind) {}
  ~CoreViewRead() override {
    // The reader leaves the storage before its selection goes.
    view_.reset();
    group_.reset();
  }
  void setPeriod(int32_t Period) override { period_ = Period; }
  void setTypePeriod(int TypePeriod) override { typePeriod_ = static_cast<TmavArcEnumTypePeriod>(TypePeriod); }
  void setNameViewGroup(const QString& Name) override { name_ = Name.toStdString(); }
  void setFirstCount(int Count) override { firstCount_ = std::max(Count, 0); }

  void ReadBetweenDateTime(mav::TDateTime Begin, mav::TDateTime End) override {
    // The core keeps a failed read's error and the rows read so far: a read is good only when it
    // recorded no error and the storage is still connected.
    const std::string before = storage_.LastErrorMessage;
    storage_.LastErrorMessage.clear();
    Read(Begin, End);
    const bool failed = !storage_.LastErrorMessage.empty() || !storage_.getConnected();
    if (storage_.LastErrorMessage.empty()) storage_.LastErrorMessage = before;
    if (failed) throw mav::Exception(LostText(&storage_));
  }

  int RefParCount() const override {
    if (!group_ || !view_) return 0;
    TmavArcListViewRefParRead* refs = group_->getListRefParRead();
    if (!refs) return 0;
    if (kind_ == taPeriodicAnalog || kind_ == taPeriodicCounter) return column_ >= 0 ? refs->CountRefPar : 0;
    return refs->getCount();
  }

  int Count() const override {
    if (periodic_) return periodic_->getRowCount();
    if (other_) return other_->getRowCount();
    return 0;
  }

  ModelRow Item(int Index) const override { return ItemOf(Index, column_); }

  ModelParRows ParRows(int32_t IdPar, std::vector<ModelRow>& Rows) const override {
    Rows.clear();
    TmavArcListViewRefParRead* refs = periodic_ && group_ ? group_->getListRefParRead() : nullptr;
    TmavArcViewRefParRead* ref = refs ? refs->GetRefParOverIdPar(IdPar) : nullptr;
    if (!ref) return ModelParRows::ReadAlone;
    const int column = ref->getIndexPeriodicData(kind_);
    // Alone, the memory cache could give it a column that the group's read did not.
    if (column < 0) return storage_.IsReadBufferData ? ModelParRows::ReadAlone : ModelParRows::None;
    // Its values and the empty rows a period after each that a read of it alone makes; the last
    // of those goes, as that read's tail does.
    const mav::TDateTime span = periodic_->getPeriodDateTime();
    std::deque<mav::TDateTime> gaps;
    for (int i = 0; i < Count(); ++i) {
      const ModelRow row = ItemOf(i, column);
      while (!gaps.empty() && mav::CompareDateTime(gaps.front(), row.DateTime) < 0) gaps.pop_front();
      if (row.HasData) {
        Rows.push_back(row);
        const mav::TDateTime next = GetIntPeriodDateTime(row.DateTime, span, typePeriod_);
        if (mav::CompareDateTime(next, row.DateTime) > 0) gaps.push_back(next);
      } else if (!gaps.empty() && mav::CompareDateTime(gaps.front(), row.DateTime) == 0) {
        Rows.push_back(row);
      }
    }
    if (!Rows.empty() && !Rows.back().HasData) Rows.pop_back();
    return ModelParRows::Own;
  }

private:
  // Makes the core reader of the kind and reads; the core records a failure in the storage.
  void Read(mav::TDateTime Begin, mav::TDateTime End) {
    periodic_ = nullptr;
    other_ = nullptr;
    view_.reset();
    group_ = std::make_unique<TmavArcViewGroupRead>(name_, &storage_);
    switch (kind_) {
      case taPeriodicAnalog:
        view_ =
            std::make_unique<TmavArcPeriodicAnalogViewRead>(&storage_, group_.get(), typePeriod_, period_, 0, false);
        break;
      case taPeriodicCounter:
        view_ =
            std::make_unique<TmavArcPeriodicCounterViewRead>(&storage_, group_.get(), typePeriod_, period_, 0, false);
        break;
      case taEvent: view_ = std::make_unique<TmavArcEventViewRead>(&storage_, group_.get(), 0, false); break;
      case taNoPeriodicAnalog:
        view_ = std::make_unique<TmavArcNoPeriodicAnalogViewRead>(&storage_, group_.get(), 0, false);
        break;
      case taNoPeriodicCounter:
        view_ = std::make_unique<TmavArcNoPeriodicCounterViewRead>(&storage_, group_.get(), 0, false);
        break;
      default: return;
    }
    // The server takes each row's time, value and quality only.
    if (auto* values = dynamic_cast<TmavArcNoPeriodicViewRead*>(view_.get())) values->setIsReadValuesOnly(true);
    view_->FirstCount = firstCount_;
    view_->ReadBetweenDateTime(Begin, End);
    periodic_ = dynamic_cast<TmavArcPeriodicViewRead*>(view_.get());
    other_ = dynamic_cast<TmavArcNoPeriodicViewRead*>(view_.get());
    if (periodic_) {
      // Gaps inside the data stay as empty slots of the parameter's column.
      column_ = -1;
      if (TmavArcListViewRefParRead* refs = group_->getListRefParRead(); refs && refs->getCount() > 0)
        column_ = refs->Get(0)->getIndexPeriodicData(kind_);
    }
  }

  // A row with the value of a periodic reader's column.
  ModelRow ItemOf(int Index, int column) const {
    ModelRow row;
    switch (kind_) {
      case taPeriodicAnalog: {
        auto* view = static_cast<TmavArcPeriodicAnalogViewRead*>(view_.get());
        auto* data = view->getRow(Index);
        row.DateTime = data->DateTime;
        const bool present = column >= 0 && column < data->getCount() && data->getItems(column)->IsPresent();
        row.HasData = present;
        if (present) row.Real = data->getItems(column)->Value;
        break;
      }
      case taPeriodicCounter: {
        auto* view = static_cast<TmavArcPeriodicCounterViewRead*>(view_.get());
        auto* data = view->getRow(Index);
        row.DateTime = data->DateTime;
        const bool present = column >= 0 && column < data->getCount() && data->getItems(column)->IsPresent();
        row.HasData = present;
        if (present) row.Integer = static_cast<int32_t>(data->getItems(column)->Value);
        break;
      }
      default: {
        TmavArcNoPeriodicDataRow* data = other_->getRow(Index);
        row.DateTime = data->DateTime;
        row.Quality = data->getQuality().Value;
        // The reader of the kind holds rows of its kind only.
        if (kind_ == taNoPeriodicAnalog)
          row.Real = static_cast<TmavArcNoPeriodicAnalogDataRow*>(data)->Value;
        else if (kind_ == taNoPeriodicCounter)
          row.Integer = static_cast<int32_t>(static_cast<TmavArcNoPeriodicCounterDataRow*>(data)->Value);
        else
          row.Integer = static_cast<int16_t>(static_cast<TmavArcEventDataRow*>(data)->Value);
        break;
      }
    }
    return row;
  }

  TmavArcIBStorage& storage_;
  TmavArcEnumTypeArc kind_;
  TmavArcEnumTypePeriod typePeriod_ = tpNone;
  int32_t period_ = 0;
  std::string name_;
  int firstCount_ = 0;
  int column_ = -1;
  std::unique_ptr<TmavArcViewGroupRead> group_;
  std::unique_ptr<TmavArcViewRead> view_;
  TmavArcPeriodicViewRead* periodic_ = nullptr;
  TmavArcNoPeriodicViewRead* other_ = nullptr;
};

}  // namespace

namespace {

std::unique_ptr<TmavArcIBStorage> NewStorage() {
  auto storage = std::make_unique<TmavArcIBStorage>();
  storage->IsThrowError = false;
  return storage;
}

// Opens a storage by alias; the reason when it does not connect.
std::string OpenByAlias(TmavArcIBStorage& storage, const QString& AliasName) {
  storage.LastErrorMessage.clear();
  try {
    storage.Open(AliasName.toStdString());
  } catch (const std::exception& e) {
    if (storage.LastErrorMessage.empty()) storage.LastErrorMessage = e.what();
  }
  if (storage.getConnected()) return {};
  return storage.LastErrorMessage.empty() ? "Соединение с хранилищем не установлено." : storage.LastErrorMessage;
}

}  // namespace

StorageArchiveModel::StorageArchiveModel() = default;

StorageArchiveModel::~StorageArchiveModel() { Close(); }

bool StorageArchiveModel::Open(const QString& AliasName) {
  // Made by the thread that opens it, where its timers and events run.
  if (!storage_) storage_ = NewStorage();
  lastError_ = OpenByAlias(*storage_, AliasName);
  return Connected();
}

bool StorageArchiveModel::OpenInstead(const QString& AliasName) {
  auto fresh = NewStorage();
  lastError_ = OpenByAlias(*fresh, AliasName);
  if (!lastError_.empty()) return false;
  Close();
  storage_ = std::move(fresh);
  return true;
}

QString StorageArchiveModel::LastError() const { return Text(lastError_); }

void StorageArchiveModel::Close() {
  if (!storage_) return;
  try {
    storage_->Close();
  } catch (const std::exception&) {
    // The storage has logged a failed close.
  }
}

bool StorageArchiveModel::Connected() const { return storage_ && storage_->getConnected(); }

std::vector<ModelParameter> StorageArchiveModel::Parameters() {
  std::vector<ModelParameter> out;
  if (!Connected()) return out;
  TmavArcListPar* book = storage_->getListPar();
  if (!book) return out;
  out.reserve(book->getCount());
  for (int i = 0; i < book->getCount(); ++i) {
    const TmavArcPar* par = book->Get(i);
    out.push_back({par->Id, Text(par->Name), Text(par->Code), Text(par->Unit)});
  }
  return out;
}

std::vector<ModelArchive> StorageArchiveModel::NoPeriodicArchives() {
  std::vector<ModelArchive> out;
  if (!Connected()) return out;
  TmavArcListNoPeriodicArc* book = storage_->getListNoPeriodicArc();
  if (!book) return out;
  for (int i = 0; i < book->getCount(); ++i) out.push_back({book->Get(i)->getEnumTypeArc(), 0, 0});
  return out;
}

std::vector<ModelArchive> StorageArchiveModel::PeriodicArchives() {
  std::vector<ModelArchive> out;
  if (!Connected()) return out;
  TmavArcListPeriodicArc* book = storage_->getListPeriodicArc();
  if (!book) return out;
  for (int i = 0; i < book->getCount(); ++i) {
    const TmavArcPeriodicArc* arc = book->Get(i);
    out.push_back({arc->getEnumTypeArc(), arc->getTypePeriod(), arc->getPeriod()});
  }
  return out;
}

bool StorageArchiveModel::SetTemporaryViewGroup(const QString& Name, int32_t IdPar) {
  return SetTemporaryViewGroupPars(Name, {IdPar});
}

bool StorageArchiveModel::SetTemporaryViewGroupPars(const QString& Name, const std::vector<int32_t>& IdPars) {
  // A storage that lost its connection reads nothing: that is a failure, not a span without rows.
  if (!Connected()) throw mav::Exception(LostText(storage_.get()));
  if (IdPars.empty()) return false;
  try {
    TmavArcListViewGroup* book = storage_->getListViewGroup();
    std::vector<TmavArcPar*> pars;
    for (int32_t id : IdPars) pars.push_back(storage_->getListPar()->GetParOverId(id));
    if (!book || std::find(pars.begin(), pars.end(), nullptr) != pars.end()) return false;
    const std::string name = Name.toStdString();
    // Only the book's own copy goes: the temporary group never reaches the database.
    while (TmavArcViewGroup* old = book->GetViewGroupOverName(name)) {
      if (old->SaveToDatabase) return false;
      book->Remove(old);
    }
    auto* group = new TmavArcViewGroup(storage_.get(), book->GetGenIdNoWriteGroup(), name, 0, 0, false);
    book->Add(group);
    for (TmavArcPar* par : pars) group->AddToStorageRefPar(0, par, 0, 0, true);
    return group->getListRefPar()->getCount() == static_cast<int>(pars.size());
  } catch (const std::exception& e) {
    storage_->SetError(e.what());
    return false;
  }
}

std::unique_ptr<ModelViewRead> StorageArchiveModel::CreateViewRead(TmavArcEnumTypeArc TypeArc) {
  if (!storage_) return nullptr;
  switch (TypeArc) {
    case taPeriodicAnalog:
    case taPeriodicCounter:
    case taEvent:
    case taNoPeriodicAnalog:
    case taNoPeriodicCounter: return std::make_unique<CoreViewRead>(*storage_, TypeArc);
    default: return nullptr;
  }
}

}  // namespace mav::hda
