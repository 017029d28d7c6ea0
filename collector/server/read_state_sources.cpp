/*
 * Turns live read objects into grid rows and collects errors and warnings from their histories.
 * The archive and history sources hold numeric handles and resolve them at each access, so a
 * forgotten object gives an empty grid. The error list copies entries in rising number order and
 * remembers the highest number seen, so a repeated gathering takes just what is new. The server
 * and archive sources keep no rows either: they build their order again for each lookup. The views
 * therefore follow a change after Reset or Repaint, and an object has to be forgotten before it is
 * destroyed.
 */
#include "collector/server/read_state_sources.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "collector/config_program_server.h"
#include "collector/read_base.h"
#include "collector/read_context.h"
#include "collector/read_controller.h"
#include "collector/read_external_base.h"
#include "collector/read_remote.h"

namespace mavArc {

namespace {

constexpr char kUnknown[] = "<Неизвестно>";
constexpr char kUnknownVersion[] = "<неизв.>";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The pattern must hold exactly one %ld. The result is cut at 63 bytes, and a Cyrillic letter
// takes two bytes in UTF-8, so patterns have to stay short.
std::string Format(const char* pattern, long value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// 255 equals none of the rf values, so a missing server or system ends in the default branch of a
// family switch and fails a comparison with rfStd.
uint8_t FamilyOf(TmavArcReadServer* server) { return server && server->System ? server->System->GetKind() : 255; }

QString VersionText(int32_t version) { return version == 0 ? QString(kUnknownVersion) : QString::number(version); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handles

uint64_t TmavArcReadHandles::Handle(const void* object) {
  // Zero is kept for "no object", which is why numbering starts at 1. An object keeps its number
  // until Forget, and numbers are not reused: if A has 1, B has 2 and A is forgotten, a new object
  // at A's old address gets 3, while 1 still resolves to null.
  if (!object) return 0;
  auto [it, added] = byObject_.try_emplace(object, 0);
  if (added) {
    it->second = ++next_;
    byHandle_[it->second] = object;
  }
  return it->second;
}

const void* TmavArcReadHandles::Resolve(uint64_t handle) const {
  const auto it = byHandle_.find(handle);
  return it == byHandle_.end() ? nullptr : it->second;
}

void TmavArcReadHandles::Forget(const void* object) {
  const auto it = byObject_.find(object);
  if (it == byObject_.end()) return;
  // The number is read out of the byObject_ entry, so this erase has to come before that entry
  // goes.
  byHandle_.erase(it->second);
  byObject_.erase(it);
}

// Handles are taken for servers and archives through these two only, so the kind is known.
TmavArcReadServer* TmavArcReadHandles::Server(uint64_t handle) const {
  // The address went through const void*, so it must have been given to Handle as a
  // TmavArcReadServer pointer. An archive's handle passed here would be cast without a check; the
  // caller has to know the kind, as boundArc_ does for the history source.
  return static_cast<TmavArcReadServer*>(const_cast<void*>(Resolve(handle)));
}

TmavArcReadArc* TmavArcReadHandles::Arc(uint64_t handle) const {
  return static_cast<TmavArcReadArc*>(const_cast<void*>(Resolve(handle)));
}

// ---------------------------------------------------------------------------------------------
// Errors list

TmavArcReadListErrors::TmavArcReadListErrors(std::array<TmavArcReadSystem*, 4> systems,
                                             TmavArcReadHistoryStateBase* general)
    : systems_(systems), general_(general) {}

bool TmavArcReadListErrors::Gather() {
  bool changed = false;
  // The new mark is built up in newest while kept_ stays fixed for the whole pass. With kept_ at
  // 10, one history may hold 11 and 14 and the next one 12: raising kept_ to 14 after the first
  // would lose entry 12.
  uint32_t newest = kept_;
  for (TmavArcReadSystem* system : systems_) {
    if (!system) continue;
    for (int i = system->getCount() - 1; i >= 0; --i) {
      TmavArcReadServer* server = system->GetServer(i);
      // With |= the call on the right runs even when changed is already true; a short-circuiting
      // || would skip the remaining histories.
      changed |= GatherFrom(*server, server, nullptr, newest);
      for (int k = server->getCount() - 1; k >= 0; --k) changed |= GatherFrom(*server->GetArc(k), server, server->GetArc(k), newest);
    }
  }
  if (general_) changed |= GatherFrom(*general_, nullptr, nullptr, newest);
  kept_ = newest;
  return changed;
}

bool TmavArcReadListErrors::GatherFrom(TmavArcReadHistoryStateBase& history, TmavArcReadServer* server,
                                       TmavArcReadArc* arc, uint32_t& newest) {
  auto& list = history.getListHistory();
  if (list.getCount() == 0) return false;
  // The mark moves by the newest entry of whatever type, so plain information entries also count
  // as seen and are not looked at again.
  newest = std::max(newest, list.Get(0)->Number);
  bool changed = false;
  // Oldest first; index 0 is the newest entry.
  for (int i = list.getCount() - 1; i >= 0; --i) {
    const TmavArcHistoryState& entry = *list.Get(i);
    if (entry.Number <= kept_) continue;
    if (entry.Type != esError && entry.Type != esWarning) continue;
    // entries_ is sorted by Number, which makes the binary search valid. A number already present
    // is skipped, so an entry is held once.
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), entry.Number,
                                     [](const TmavArcReadError& e, uint32_t n) { return e.Number < n; });
    if (at != entries_.end() && at->Number == entry.Number) continue;
    // Repeats are replaced for archives of the rfStd family alone. In the other families, and for
    // entries of a server or the general history, equal messages pile up as separate rows.
    if (arc && FamilyOf(server) == rfStd) {
      const auto before = entries_.size();
      entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                    [&](const TmavArcReadError& old) { return Repeats(old, entry, arc); }),
                     entries_.end());
      changed |= entries_.size() != before;
    }
    TmavArcReadError copy{entry.Number, entry.Type, entry.Text, entry.Time, server, arc};
    // The position is searched again because the erase above may have invalidated the iterator
    // found earlier. The insert keeps the rising order on which both searches and Row depend.
    entries_.insert(std::lower_bound(entries_.begin(), entries_.end(), entry.Number,
                                     [](const TmavArcReadError& e, uint32_t n) { return e.Number < n; }),
                    std::move(copy));
    changed = true;
  }
  return changed;
}

bool TmavArcReadListErrors::Repeats(const TmavArcReadError& old, const TmavArcHistoryState& entry,
                                    TmavArcReadArc* arc) const {
  // Entries that lost their source are never taken for repeats.
  if (!old.Arc || !old.Arc->Server) return false;
  // Sources are compared by their identifying values and not by address, so two archive objects
  // with the same controller, instance, type and period count as one. Number and time are left
  // out: the same text at 10:00 and 10:05 leaves one row, the one gathered later.
  return old.Arc->Server->LADest == arc->Server->LADest && old.Arc->Server->InstN == arc->Server->InstN &&
         old.Arc->GetTypeArc() == arc->GetTypeArc() && old.Arc->TypePeriod == arc->TypePeriod &&
         old.Type == entry.Type && old.Text == entry.Text;
}

void TmavArcReadListErrors::Forget(const void* object) {
  if (!object) return;
  // This reads entry.Server->System, so a server must be forgotten while it can still be read.
  // Passing a system detaches the entries of its servers too.
  for (auto& entry : entries_) {
    if (entry.Server && (static_cast<const void*>(entry.Server) == object ||
                         static_cast<const void*>(entry.Server->System) == object)) {
      // Both pointers are cleared together, which keeps the rule that an entry with an archive
      // also has a server. GetValue of the errors source relies on it when it picks the archive's
      // type by the server's family.
      entry.Server = nullptr;
      entry.Arc = nullptr;
    }
    if (entry.Arc && static_cast<const void*>(entry.Arc) == object) {
      entry.Server = nullptr;
      entry.Arc = nullptr;
    }
  }
}

void TmavArcReadListErrors::DropObject(const void* object) {
  // An entry with an archive is matched by that archive alone, so dropping a server removes the
  // server's own entries and leaves those of its archives. Entries already detached by Forget
  // match nothing, so DropObject has to come before Forget to have an effect.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [object](const TmavArcReadError& e) {
                                  return e.Arc ? static_cast<const void*>(e.Arc) == object
                                               : e.Server && static_cast<const void*>(e.Server) == object;
                                }),
                 entries_.end());
}

// kept_ is left as it is, and that is what stops the next Gather from bringing the same entries
// back out of the histories.
void TmavArcReadListErrors::Clear() { entries_.clear(); }

std::string mavArcReadEntryTime(mav::TDateTime t) { return " [" + mavArcReadFormatTime(t) + "]"; }

std::string mavArcReadStateText(TmavArcReadHistoryStateBase& history) {
  auto& list = history.getListHistory();
  if (list.getCount() == 0) return kUnknown;
  return list.Get(0)->Text + mavArcReadEntryTime(list.Get(0)->Time);
}

// ---------------------------------------------------------------------------------------------
// Sources

void TmavArcReadStateSource::Reset() {
  // The count is remembered so that Repaint can tell a change of values from a change of rows. It
  // starts at -1, which no row count equals, so a Repaint before the first Reset becomes a full
  // Reset.
  shown_ = GetRecordCount();
  DataChanged();
}

void TmavArcReadStateSource::Repaint() {
  const int count = GetRecordCount();
  if (count != shown_) {
    Reset();
    return;
  }
  // An empty grid has no last cell to name, hence the check of both counts. The signal covers the
  // whole table because the source does not track which values moved.
  if (count > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(count - 1, columnCount() - 1));
}

// In the KindTag column the number from GetValue becomes an icon and a tooltip, and the display
// text is emptied so that the bare number is not drawn beside the icon. Other roles and columns go
// to the base class.
QVariant TmavArcReadStateSource::data(const QModelIndex& index, int role) const {
  if (KindTag >= 0 && index.isValid() && GetTagID(index.column()) == KindTag) {
    if (role == Qt::DisplayRole) return {};
    if (role == Qt::DecorationRole || role == Qt::ToolTipRole) {
      const QVariant kind = GetValue(index.row(), KindTag, index.column());
      if (!kind.isValid()) return {};
      const auto state = static_cast<TmavArcEnumState>(kind.toInt());
      if (role == Qt::ToolTipRole) return Q(GetStringEnumState(state));
      // Style icons need a QApplication. Under a plain QCoreApplication the cell stays without an
      // icon.
      if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
      const QStyle::StandardPixmap pixmap = state == esError     ? QStyle::SP_MessageBoxCritical
                                            : state == esWarning ? QStyle::SP_MessageBoxWarning
                                                                 : QStyle::SP_MessageBoxInformation;
      return QApplication::style()->standardIcon(pixmap);
    }
  }
  return TmavArcViewCustomDataSource::data(index, role);
}

TmavArcReadViewStateServer::TmavArcReadViewStateServer(TmavArcReadSystem* system, TmavArcReadHandles* handles,
                                                       QObject* parent)
    : TmavArcReadStateSource(parent), system_(system), handles_(handles) {
  // DefaultColumns asks system_ for its kind, so system must not be null and has to be set before
  // this call, as the initializer list does.
  SetColumns(DefaultColumns());
}

std::vector<TmavGridColumn> TmavArcReadViewStateServer::DefaultColumns() const {
  // DebugMode is read when the columns are built; changing it later does not touch columns already
  // set.
  const bool debug = ReadConfig().DebugMode;
  std::vector<TmavGridColumn> columns{{"", 0, false}, {"", 1, true, 24}, {"", 2, true, 24}, {"Контроллер", 3}};
  if (system_->GetKind() == rfStg) {
    columns.push_back({"Версия", 4, debug});
    columns.push_back({"Имя компьютера", 5});
    columns.push_back({"Имя псевдонима", 6});
    columns.push_back({"Состояние", 7, true, 400});
  } else {
    columns.push_back({"Версия", 4, debug});
    columns.push_back({"Экземпляр", 5});
    columns.push_back({"Состояние", 6, true, 400});
  }
  return columns;
}

// Must agree with the "Состояние" tag in DefaultColumns and with the GetValue case. The window
// compares it with the double-clicked column to decide whether to open the history.
int TmavArcReadViewStateServer::StateTag() const { return system_->GetKind() == rfStg ? 7 : 6; }

std::vector<TmavArcReadServer*> TmavArcReadViewStateServer::Sorted() const {
  std::vector<TmavArcReadServer*> servers;
  for (int i = 0; i < system_->getCount(); ++i) servers.push_back(system_->GetServer(i));
  const bool stg = system_->GetKind() == rfStg;
  // A stable sort keeps servers with equal keys in the system's order, so a row number means the
  // same server from one call to the next while the list is unchanged. Controller 2 instance 1
  // comes before controller 2 instance 3, and both before controller 5.
  std::stable_sort(servers.begin(), servers.end(), [stg](TmavArcReadServer* a, TmavArcReadServer* b) {
    if (a->LADest != b->LADest) return a->LADest < b->LADest;
    if (!stg) return a->InstN < b->InstN;
    return static_cast<TmavArcReadServerStg*>(a)->RemoteComputerName <
           static_cast<TmavArcReadServerStg*>(b)->RemoteComputerName;
  });
  return servers;
}

int TmavArcReadViewStateServer::GetRecordCount() const { return system_->getCount(); }

// Sorts the servers anew at each call, so a row follows the current list and not the one last
// drawn. A row outside it, including the -1 used for "no selection", gives null.
TmavArcReadServer* TmavArcReadViewStateServer::ServerAt(int row) const {
  const auto servers = Sorted();
  return row >= 0 && row < static_cast<int>(servers.size()) ? servers[row] : nullptr;
}

QVariant TmavArcReadViewStateServer::GetValue(int row, int tag, int) const {
  TmavArcReadServer* server = ServerAt(row);
  if (!server) return {};
  switch (tag) {
    // Reading this cell may register the server: Handle gives out a number on first use, even
    // though this method is const.
    case 0: return QVariant::fromValue<qulonglong>(handles_->Handle(server));
    case 1: return server->GetActiveState();
    case 2: return server->GetStateCode();
    case 3: return server->LADest;
  }
  if (system_->GetKind() == rfStg) {
    auto* stg = static_cast<TmavArcReadServerStg*>(server);
    switch (tag) {
      case 4: return VersionText(server->RemoteVersion);
      case 5: return stg->RemoteComputerName.empty() ? QString(kUnknown) : Q(stg->RemoteComputerName);
      case 6: return Q(stg->Alias);
      case 7: return Q(mavArcReadStateText(*server));
    }
    return {};
  }
  switch (tag) {
    case 4: {
      QString text = VersionText(server->RemoteVersion);
      // For rfStd, version 12 with shifted times and KVRTMode on reads "12**". An unknown version,
      // stored as 0, gets no stars.
      if (system_->GetKind() == rfStd && server->RemoteVersion != 0) {
        // Shifted controller times and the customer mode are marked with stars.
        if (static_cast<TmavArcReadServerStd*>(server)->Shift) text += "*";
        if (ReadConfig().KVRTMode) text += "*";
      }
      return text;
    }
    case 5: return server->InstN;
    case 6: return Q(mavArcReadStateText(*server));
  }
  return {};
}

TmavArcReadViewStateArc::TmavArcReadViewStateArc(uint8_t family, TmavArcReadHandles* handles, QObject* parent)
    : TmavArcReadStateSource(parent), family_(family), handles_(handles) {
  SetColumns(DefaultColumns());
}

std::vector<TmavGridColumn> TmavArcReadViewStateArc::DefaultColumns() const {
  // Tags 0 to 2 mean the same in all families; from 3 on they differ. This list, GetValue and
  // StateTag have to be changed together.
  std::vector<TmavGridColumn> columns{{"", 0, false}, {"", 1, true, 24}, {"", 2, true, 24}};
  switch (family_) {
    case rfStd:
      columns.insert(columns.end(), {{"Архив", 3}, {"", 4, true, 250}, {"Время данных", 5, true, 200}, {"Состояние", 6, true, 400}});
      break;
    case rfExt:
    case rfExt2:
      columns.insert(columns.end(), {{"Номер устройства", 3}, {"Архив", 4}, {"", 5, true, 250}, {"Время данных", 6, true, 200},
                                     {"Состояние", 7, true, 400}});
      break;
    default:
      columns.insert(columns.end(), {{"", 3, true, 250}, {"Время данных", 4, true, 200}, {"Состояние", 5, true, 400}});
  }
  return columns;
}

int TmavArcReadViewStateArc::StateTag() const { return family_ == rfStd ? 6 : family_ == rfStg ? 5 : 7; }

void TmavArcReadViewStateArc::SetMaster(TmavArcReadServer* server) {
  // The master is kept as a handle, so once the server is forgotten Master gives null and the grid
  // counts no rows. Setting the same server again returns early and spares the views a reset; null
  // becomes handle 0 and empties the grid.
  const uint64_t handle = handles_->Handle(server);
  if (handle == master_) return;
  master_ = handle;
  Reset();
}

TmavArcReadServer* TmavArcReadViewStateArc::Master() const { return master_ ? handles_->Server(master_) : nullptr; }

std::vector<TmavArcReadArc*> TmavArcReadViewStateArc::Sorted() const {
  std::vector<TmavArcReadArc*> arcs;
  TmavArcReadServer* server = Master();
  if (!server) return arcs;
  for (int i = 0; i < server->getCount(); ++i) arcs.push_back(server->GetArc(i));
  // The two external families are ordered by device and then by archive number: device 1 archive 2
  // precedes device 2 archive 1. The others keep the server's own order.
  if (family_ == rfExt || family_ == rfExt2)
    std::stable_sort(arcs.begin(), arcs.end(), [](TmavArcReadArc* a, TmavArcReadArc* b) {
      auto* x = static_cast<TmavArcReadArcExtBase*>(a);
      auto* y = static_cast<TmavArcReadArcExtBase*>(b);
      return std::tie(x->NDevice, x->NArc) < std::tie(y->NDevice, y->NArc);
    });
  return arcs;
}

int TmavArcReadViewStateArc::GetRecordCount() const {
  TmavArcReadServer* server = Master();
  return server ? server->getCount() : 0;
}

TmavArcReadArc* TmavArcReadViewStateArc::ArcAt(int row) const {
  const auto arcs = Sorted();
  return row >= 0 && row < static_cast<int>(arcs.size()) ? arcs[row] : nullptr;
}

QVariant TmavArcReadViewStateArc::GetValue(int row, int tag, int) const {
  TmavArcReadArc* arc = ArcAt(row);
  if (!arc) return {};
  switch (tag) {
    case 0: return QVariant::fromValue<qulonglong>(handles_->Handle(arc));
    case 1: return arc->IsActive() ? 1 : 0;
    case 2: return arc->GetStateCode();
  }
  // The archive's last record time is converted to storage time by its server, which needs the
  // archive's period type. As a lambda it runs just for the time column.
  const auto dataTime = [arc] {
    return mavArcReadFormatTime(arc->Server->TimeToStorage(arc->GetLastRecordTime(), arc->TypePeriod));
  };
  switch (family_) {
    case rfStd:
      switch (tag) {
        case 3: return Q(Format("Архив №%ld", static_cast<TmavArcReadArcStd*>(arc)->NArc));
        case 4: return Q(arc->GetKindText());
        case 5: return Q("Время данных: " + dataTime());
        case 6: return Q(mavArcReadStateText(*arc));
      }
      return {};
    case rfExt:
    case rfExt2: {
      auto* ext = static_cast<TmavArcReadArcExtBase*>(arc);
      switch (tag) {
        case 3: return Q(Format("Устройство №%ld", ext->NDevice));
        case 4:
          // Archive number 0 is shown in three ways: empty for rfExt2, "Архив №0" for rfExt with a
          // remote version above 2, and "< не задается >" for rfExt with version 2 or lower.
          if (family_ == rfExt2) return ext->NArc != 0 ? Q(Format("Архив №%ld", ext->NArc)) : QString();
          return ext->NArc != 0 || arc->GetRemoteVersion() > 2 ? Q(Format("Архив №%ld", ext->NArc))
                                                                : QString("< не задается >");
        case 5: return Q(arc->GetKindText());
        case 6: return Q("Время данных: " + dataTime());
        case 7: return Q(mavArcReadStateText(*arc));
      }
      return {};
    }
    default:
      switch (tag) {
        case 3: return Q(arc->GetKindText());
        case 4: return Q("Мин. время данных: " + dataTime());
        case 5: return Q(mavArcReadStateText(*arc));
      }
      return {};
  }
}

TmavArcViewHistoryState::TmavArcViewHistoryState(TmavArcReadHandles* handles, QObject* parent)
    : TmavArcReadStateSource(parent), handles_(handles) {
  // Tag 1 carries the entry type, which the base class then draws as an icon.
  KindTag = 1;
  SetColumns(DefaultColumns());
}

std::vector<TmavGridColumn> TmavArcViewHistoryState::DefaultColumns() {
  return {{"", 0, false}, {"", 1, true, 24}, {"Состояние", 2, true, 300}, {"Дата и время", 3, true, 150}};
}

void TmavArcViewHistoryState::Bind(uint64_t handle, bool arc) {
  // Unlike SetMaster, this resets even when the handle is unchanged, so binding again rereads the
  // history.
  bound_ = handle;
  boundArc_ = arc;
  Reset();
}

TmavArcReadHistoryStateBase* TmavArcViewHistoryState::History() const {
  // boundArc_ must match the object behind the handle, since it chooses the cast. A forgotten
  // object resolves to null, and the grid then shows no rows.
  if (!bound_) return nullptr;
  if (boundArc_) return handles_->Arc(bound_);
  return handles_->Server(bound_);
}

int TmavArcViewHistoryState::GetRecordCount() const {
  TmavArcReadHistoryStateBase* history = History();
  return history ? history->getListHistory().getCount() : 0;
}

QVariant TmavArcViewHistoryState::GetValue(int row, int tag, int) const {
  TmavArcReadHistoryStateBase* history = History();
  // The history may shrink between drawing and reading, so the row is checked against its present
  // length. Row 0 is the newest entry.
  if (!history || row < 0 || row >= history->getListHistory().getCount()) return {};
  const TmavArcHistoryState& entry = *history->getListHistory().Get(row);
  switch (tag) {
    case 0: return row;
    case 1: return static_cast<int>(entry.Type);
    case 2: return Q(entry.Text);
    case 3: return Q(mavArcReadEntryTime(entry.Time));
  }
  return {};
}

TmavArcViewReadErrors::TmavArcViewReadErrors(std::array<TmavArcReadSystem*, 4> systems,
                                             TmavArcReadHistoryStateBase* general, QObject* parent)
    : TmavArcReadStateSource(parent), list_(systems, general) {
  // Tag 1 holds the entry type here too, so the base class shows it as an icon.
  KindTag = 1;
  SetColumns(DefaultColumns());
}

std::vector<TmavGridColumn> TmavArcViewReadErrors::DefaultColumns() {
  return {{"", 0, false},       {"", 1, true, 24},          {"Архив", 2, true, 180},          {"Контроллер", 3},
          {"Экземпляр", 4},     {"Сообщение", 5, true, 500}, {"Дата и время", 6, true, 150}};
}

int TmavArcViewReadErrors::GetRecordCount() const { return list_.getCount(); }

QVariant TmavArcViewReadErrors::GetValue(int row, int tag, int) const {
  if (row < 0 || row >= list_.getCount()) return {};
  const TmavArcReadError& entry = list_.Row(row);
  // Null for entries of the general history and for those whose source was forgotten: family,
  // controller and instance stay blank while text and time remain.
  TmavArcReadServer* server = entry.Server;
  switch (tag) {
    case 0: return static_cast<qulonglong>(entry.Number);
    case 1: return static_cast<int>(entry.Type);
    case 2: return server && server->System ? Q(server->System->Name) : QString();
    case 3: return server ? QVariant(server->LADest) : QVariant();
    case 4: return server ? QVariant(server->InstN) : QVariant();
    case 5: {
      // Archive entries get a prefix naming the archive. For device 3 and archive 2 it is "[
      // Устройство №3 Архив №2 ", then the kind text and " ] "; archive number 0 is left out.
      if (!entry.Arc) return Q(entry.Text);
      std::string text = "[ ";
      switch (FamilyOf(server)) {
        case rfStd: text += Format("Архив №%ld ", static_cast<TmavArcReadArcStd*>(entry.Arc)->NArc); break;
        case rfExt:
        case rfExt2: {
          auto* ext = static_cast<TmavArcReadArcExtBase*>(entry.Arc);
          text += Format("Устройство №%ld ", ext->NDevice);
          if (ext->NArc != 0) text += Format("Архив №%ld ", ext->NArc);
          break;
        }
        default: break;
      }
      return Q(text + entry.Arc->GetKindText() + " ] " + entry.Text);
    }
    case 6: return Q(mavArcReadEntryTime(entry.Time));
  }
  return {};
}

}  // namespace mavArc
