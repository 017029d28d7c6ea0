#include "hda/fake_archive_model.h"

#include <algorithm>
#include <stdexcept>

#include "storage/arc_common.h"

namespace mav::hda {

class FakeArchiveModel::ViewRead : public ModelViewRead {
public:
  ViewRead(FakeArchiveModel& model, mavArc::TmavArcEnumTypeArc typeArc) : model_(model), typeArc_(typeArc) {}
  void setPeriod(int32_t Period) override { period_ = Period; }
  void setTypePeriod(int TypePeriod) override { typePeriod_ = TypePeriod; }
  void setNameViewGroup(const QString& Name) override { group_ = Name; }
  void setFirstCount(int Count) override { first_ = Count; }
  void ReadBetweenDateTime(mav::TDateTime Begin, mav::TDateTime End) override {
    rows_.clear();
    refs_ = 0;
    storage_ = nullptr;
    if (model_.ThrowOnRead) throw std::runtime_error("read failed");
    Storage* storage = model_.current_;
    if (!storage || group_ != model_.GroupName) return;
    pars_ = model_.GroupPars;
    begin_ = Begin;
    end_ = End;
    // The archive is the one of the kind (and period, for periodic kinds).
    const bool periodic = typeArc_ == mavArc::taPeriodicAnalog || typeArc_ == mavArc::taPeriodicCounter;
    const auto& list = periodic ? storage->Periodic : storage->NoPeriodic;
    for (size_t i = 0; i < list.size(); ++i) {
      const ModelArchive& a = list[i];
      if (a.TypeArc != typeArc_ || (periodic && (a.TypePeriod != typePeriod_ || a.Period != period_))) continue;
      const int index = static_cast<int>(periodic ? storage->NoPeriodic.size() + i : i);
      storage_ = storage;
      index_ = index;
      auto found = storage->Rows.find({index, model_.GroupPar});
      if (found == storage->Rows.end()) return;
      refs_ = 1;
      for (const ModelRow& row : found->second)
        if (row.DateTime >= Begin && row.DateTime <= End) rows_.push_back(row);
      if (!periodic && first_ > 0 && rows_.size() > size_t(first_)) rows_.resize(size_t(first_));
      if (periodic) DropTail(rows_);
      return;
    }
  }
  int RefParCount() const override { return refs_; }
  int Count() const override { return static_cast<int>(rows_.size()); }
  ModelRow Item(int Index) const override { return rows_.at(Index); }
  ModelParRows ParRows(int32_t IdPar, std::vector<ModelRow>& Rows) const override {
    Rows.clear();
    const auto& alone = model_.AlonePars;
    if (!storage_ || pars_.size() < 2 || std::find(pars_.begin(), pars_.end(), IdPar) == pars_.end() ||
        std::find(alone.begin(), alone.end(), IdPar) != alone.end())
      return ModelParRows::ReadAlone;
    auto found = storage_->Rows.find({index_, IdPar});
    if (found == storage_->Rows.end()) return ModelParRows::None;
    for (const ModelRow& row : found->second)
      if (row.DateTime >= begin_ && row.DateTime <= end_) Rows.push_back(row);
    DropTail(Rows);
    return ModelParRows::Own;
  }

private:
  void DropTail(std::vector<ModelRow>& rows) const {
    if (model_.DropEmptyTail && !rows.empty() && !rows.back().HasData) rows.pop_back();
  }

  FakeArchiveModel& model_;
  mavArc::TmavArcEnumTypeArc typeArc_;
  int typePeriod_ = 0;
  int32_t period_ = 0;
  QString group_;
  int first_ = 0;
  int refs_ = 0;
  std::vector<ModelRow> rows_;
  // What a read of several parameters answers from.
  const Storage* storage_ = nullptr;
  int index_ = 0;
  std::vector<int32_t> pars_;
  mav::TDateTime begin_ = 0;
  mav::TDateTime end_ = 0;
};

bool FakeArchiveModel::Open(const QString& AliasName) {
  current_ = nullptr;
  return OpenInstead(AliasName);
}

bool FakeArchiveModel::OpenInstead(const QString& AliasName) {
  ++OpenCalls;
  auto found = Storages.find(AliasName);
  if (found == Storages.end() || found->second.RefuseConnect) {
    lastError_ = QStringLiteral("Хранилище \"%1\" не найдено.").arg(AliasName);
    return false;
  }
  current_ = &found->second;
  lastError_.clear();
  return true;
}

std::vector<ModelParameter> FakeArchiveModel::Parameters() {
  return current_ ? current_->Parameters : std::vector<ModelParameter>{};
}

std::vector<ModelArchive> FakeArchiveModel::NoPeriodicArchives() {
  return current_ ? current_->NoPeriodic : std::vector<ModelArchive>{};
}

std::vector<ModelArchive> FakeArchiveModel::PeriodicArchives() {
  return current_ ? current_->Periodic : std::vector<ModelArchive>{};
}

bool FakeArchiveModel::SetTemporaryViewGroup(const QString& Name, int32_t IdPar) {
  if (!current_) return false;
  GroupName = Name;
  GroupPar = IdPar;
  GroupPars = {IdPar};
  return true;
}

bool FakeArchiveModel::SetTemporaryViewGroupPars(const QString& Name, const std::vector<int32_t>& IdPars) {
  if (!current_) return false;
  ++GroupsOfMany;
  GroupName = Name;
  GroupPar = 0;
  GroupPars = IdPars;
  return true;
}

std::unique_ptr<ModelViewRead> FakeArchiveModel::CreateViewRead(mavArc::TmavArcEnumTypeArc TypeArc) {
  if (std::find(UnreadableKinds.begin(), UnreadableKinds.end(), TypeArc) != UnreadableKinds.end()) return nullptr;
  ++ViewReadsMade;
  ReadThread = std::this_thread::get_id();
  return std::make_unique<ViewRead>(*this, TypeArc);
}

}  // namespace mav::hda
