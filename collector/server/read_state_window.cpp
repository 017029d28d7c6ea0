/*
 * Builds the read-state window: one dock per family with a server grid above an archive grid, an
 * errors dock and a popup with one object's history. Actions work on the rows selected in the last
 * focused grid of the active family. Notices from the read side are not handled at once: changed
 * values start a short timer and changed lists are reread on the next turn of the event loop,
 * because a notice can come while objects are being deleted. Objects about to go are reported
 * through ForgetObject, which detaches the handles and gathered errors.
 */
#include "collector/server/read_state_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>

#include <algorithm>
#include <cmath>

#include "admin/dialog_frame.h"
#include "admin/view_data_source.h"
#include "collector/config_program_server.h"
#include "collector/read_base.h"
#include "collector/read_context.h"
#include "collector/server/collector_shell.h"
#include "platform/clock.h"

namespace mavArc {

namespace {

// Shared by the family repaint timers and the errors timer, so a burst of notices within 200 ms
// costs one redraw.
constexpr int kRepaintMs = 200;

QAction* MakeAction(QObject* owner, const char* caption, const QKeySequence& key = {}) {
  auto* action = new QAction(QString::fromUtf8(caption), owner);
  action->setToolTip(QString::fromUtf8(caption));
  if (!key.isEmpty()) action->setShortcut(key);
  return action;
}

}  // namespace

TmavArcReadRule* TfrmReadViewState::Selected::Rule() const {
  // An archive row carries its server as well, so Arc has to be tested first; otherwise the action
  // would hit the whole server.
  if (Arc) return Arc;
  return Server;
}

TfrmReadViewState::TfrmReadViewState(TmavArcCollectorShell& shell, QWidget* parent)
    : QMainWindow(parent), shell_(shell) {
  setObjectName("frmReadViewState");
  setWindowTitle(shell.StateCaption());
  resize(900, 600);
  // The index is the same family number used for panels_ and the rf constants. MakePanel and the
  // errors source read systems_, so it is filled before them.
  for (int f = 0; f < 4; ++f) systems_[f] = shell.System(static_cast<TmavArcCollectorShell::Family>(f));

  // The actions must exist before MakePanel, which puts these same objects into the grids' context
  // menus. One setEnabled then serves toolbar and menu alike.
  aStartRead = MakeAction(this, "Запускать вычитывание");
  aStopRead = MakeAction(this, "Не запускать вычитывание");
  aNoWaitRead = MakeAction(this, "Вычитать не ожидая");
  aSelectRead = MakeAction(this, "Выборочное вычитывание...");
  aSetQueryDateTime = MakeAction(this, "Установить время данных ...");
  aSelectAll = MakeAction(this, "Выбрать все сервера");
  aShowMainForm = MakeAction(this, "Главное окно", Qt::Key_F10);
  aClearErrors = MakeAction(this, "Очистить ошибки и предупреждения");
  aReloadConfigRead = MakeAction(this, "Обновить конфигурацию");
  aClose = MakeAction(this, "Закрыть");
  connect(aStartRead, &QAction::triggered, this, [this] { StartRead(); });
  connect(aStopRead, &QAction::triggered, this, [this] { StopRead(); });
  connect(aNoWaitRead, &QAction::triggered, this, [this] { NoWaitRead(); });
  connect(aSelectRead, &QAction::triggered, this, [this] { SelectRead(); });
  connect(aSetQueryDateTime, &QAction::triggered, this, [this] { SetQueryDateTime(); });
  connect(aSelectAll, &QAction::triggered, this, [this] {
    Panel& panel = *panels_[active_];
    panel.Servers->selectAll();
    // The click may come while the archive grid was the last one focused. Without this line the
    // next action would still take the archive rows and not the servers just selected.
    // UpdateActions follows because the selection signal ran with the old value.
    panel.Focused = panel.Servers;
    UpdateActions();
  });
  connect(aShowMainForm, &QAction::triggered, this, [this] {
    if (ShowMainWindow) ShowMainWindow();
  });
  connect(aClearErrors, &QAction::triggered, this, [this] { ClearErrors(); });
  connect(aReloadConfigRead, &QAction::triggered, this, [this] { ReloadConfigRead(); });
  connect(aClose, &QAction::triggered, this, [this] { hide(); });

  auto* main = addToolBar("Главное");
  main->setObjectName("tbMain");
  main->addActions({aShowMainForm, aClearErrors, aReloadConfigRead});
  main->addSeparator();
  main->addAction(aClose);
  auto* rows = addToolBar("Архивы");
  rows->setObjectName("tbRows");
  rows->addActions({aSelectAll});
  rows->addSeparator();
  rows->addActions({aStartRead, aStopRead});
  rows->addSeparator();
  rows->addActions({aNoWaitRead, aSelectRead, aSetQueryDateTime});

  setDockNestingEnabled(true);
  MakePanel(rfStd, "Aрхивы Телвара");
  MakePanel(rfExt, "Архивы внешних устройств");
  MakePanel(rfExt2, "Внешние архивы Телвара");
  MakePanel(rfStg, "Архивы удаленного хранилища");
  // Stacks the other three docks as tabs on the first, so the rfStd panel has to exist by now.
  for (int f = 1; f < 4; ++f) tabifyDockWidget(panels_[0]->Dock, panels_[f]->Dock);

  errors_ = new TmavArcViewReadErrors(systems_, &shell.Context().GeneralHistory(), this);
  dpErrors = new QDockWidget("Ошибки и предупреждения", this);
  dpErrors->setObjectName("dpErrors");
  dpErrors->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  tvErrors = new TmavGridView(dpErrors);
  tvErrors->setObjectName("tvErrors");
  tvErrors->SetDataSource(errors_);
  tvErrors->setSortingEnabled(false);
  // Column -1 means no sorting in Qt, which leaves the source's own order with the newest entry on
  // top.
  tvErrors->sortByColumn(-1, Qt::AscendingOrder);
  dpErrors->setWidget(tvErrors);
  addDockWidget(Qt::BottomDockWidgetArea, dpErrors);
  dpErrors->hide();

  history_ = new TmavArcViewHistoryState(&handles_, this);
  gHistoryState = new TmavGridView(this);
  gHistoryState->setObjectName("gHistoryState");
  // Qt::Popup makes the grid a window of its own that closes on a click outside it, and is why it
  // is later placed in global coordinates.
  gHistoryState->setWindowFlags(Qt::Popup);
  gHistoryState->SetDataSource(history_);
  gHistoryState->setSortingEnabled(false);
  gHistoryState->sortByColumn(-1, Qt::AscendingOrder);
  gHistoryState->resize(500, 1000 / 3);
  gHistoryState->hide();

  errorsRefresh_.setSingleShot(true);
  errorsRefresh_.setInterval(kRepaintMs);
  connect(&errorsRefresh_, &QTimer::timeout, this, [this] { RefreshErrors(); });

  // Notices reach the window only while it lives: servers and archives keep copies of these.
  QPointer<TfrmReadViewState> self(this);
  for (int f = 0; f < 4; ++f)
    systems_[f]->OnChanged = [self, f](bool changed) {
      if (self) self->FamilyChanged(f, changed);
    };
  // A running timer is not restarted, so a steady stream of notices cannot keep pushing the
  // refresh away.
  shell.Context().GeneralHistory().OnChanged = [self](bool) {
    if (self && !self->errorsRefresh_.isActive()) self->errorsRefresh_.start();
  };
  // Has to be called before the object is destroyed: until then its handle still resolves to the
  // address and the error entries still point at it.
  shell.Context().ForgetObject = [self](const void* object) {
    if (self) self->ForgetObject(object);
  };
  connect(&shell_, &TmavArcCollectorShell::ReadConfigLoaded, this, [this] { ConfigLoaded(); });
  connect(&shell_, &TmavArcCollectorShell::StateChanged, this, [this] {
    setWindowTitle(shell_.StateCaption());
    UpdateActions();
  });
  // Needs the finished panels, since UpdateActions reads the focused grid of the active one.
  ActivateFamily(rfStd);
  UpdateActions();
  TmavWindowState(objectName()).RestoreGeometry(this);
}

TfrmReadViewState::~TfrmReadViewState() {
  TmavWindowState(objectName()).SaveGeometry(this);
  // Clears the callbacks held by the context, the general history and the systems before the
  // window's members go. Copies kept elsewhere are covered by the QPointer they captured.
  shell_.Context().ForgetObject = nullptr;
  shell_.Context().GeneralHistory().OnChanged = nullptr;
  for (TmavArcReadSystem* system : systems_)
    if (system) system->OnChanged = nullptr;
}

void TfrmReadViewState::MakePanel(int family, const char* caption) {
  auto panel = std::make_unique<Panel>();
  panel->Dock = new QDockWidget(QString::fromUtf8(caption), this);
  static const char* const names[] = {"dpStd", "dpExt", "dpExt2", "dpStg"};
  panel->Dock->setObjectName(names[family]);
  // The user cannot close a family's panel.
  panel->Dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  auto* splitter = new QSplitter(Qt::Vertical, panel->Dock);
  // Takes the address of handles_, which all panels and the history popup share, so a handle given
  // out by one source can be bound in another.
  panel->ServerSource = new TmavArcReadViewStateServer(systems_[family], &handles_, this);
  panel->ArcSource = new TmavArcReadViewStateArc(static_cast<uint8_t>(family), &handles_, this);
  panel->Servers = new TmavGridView(splitter);
  panel->Arcs = new TmavGridView(splitter);
  for (TmavGridView* view : {panel->Servers, panel->Arcs}) {
    view->setSortingEnabled(false);
    // The filter is how the window learns which grid had the focus last; see eventFilter.
    view->installEventFilter(this);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    view->addActions({aStartRead, aStopRead, aNoWaitRead, aSelectRead, aSetQueryDateTime});
  }
  panel->Servers->addAction(aSelectAll);
  panel->Servers->SetDataSource(panel->ServerSource);
  panel->Arcs->SetDataSource(panel->ArcSource);
  panel->Servers->sortByColumn(-1, Qt::AscendingOrder);
  panel->Arcs->sortByColumn(-1, Qt::AscendingOrder);
  // SelectedRows dereferences Focused without a check, so it is set before the selection signals
  // are connected.
  panel->Focused = panel->Servers;
  panel->Dock->setWidget(splitter);
  addDockWidget(Qt::TopDockWidgetArea, panel->Dock);
  panel->Dock->hide();

  // The lambdas below may keep this pointer: moving the unique_ptr into panels_ does not move the
  // Panel itself.
  Panel* p = panel.get();
  // Qt gives a view a new selection model together with a new model, so this connection has to
  // follow SetDataSource. Inside, the archive grid gets its new master first, and the actions are
  // then computed from the result.
  connect(panel->Servers->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, family] {
    OnServerChanged(family);
    UpdateActions();
  });
  connect(panel->Arcs->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });
  // Qt also sends this signal when a tabbed dock's tab is selected, so switching tabs changes the
  // active family without a click in a grid.
  connect(panel->Dock, &QDockWidget::visibilityChanged, this, [this, family](bool visible) {
    if (visible) ActivateFamily(family);
  });
  for (TmavGridView* view : {panel->Servers, panel->Arcs})
    connect(view, &QAbstractItemView::doubleClicked, this, [this, view, p](const QModelIndex& index) {
      auto* source = static_cast<TmavArcReadStateSource*>(view->DataSource());
      const int stateTag = view == p->Servers ? p->ServerSource->StateTag() : p->ArcSource->StateTag();
      // A double click opens the history from the state column alone; its tag differs by family
      // and between the two grids.
      if (source->GetTagID(index.column()) != stateTag) return;
      const std::vector<int> rows = view->SelectedSourceRows();
      // The history is that of the first selected row; with nothing selected, -1 leads to an empty
      // one.
      BindHistory(view, rows.empty() ? -1 : rows.front());
      gHistoryState->move(view->viewport()->mapToGlobal(view->visualRect(index).bottomLeft()));
      gHistoryState->show();
    });
  panel->Repaint.setSingleShot(true);
  panel->Repaint.setInterval(kRepaintMs);
  connect(&panel->Repaint, &QTimer::timeout, this, [this, family] { RepaintFamily(family); });
  panels_[family] = std::move(panel);
}

bool TfrmReadViewState::eventFilter(QObject* watched, QEvent* event) {
  // Records the grid that received the focus and makes its family active. The event is only
  // observed and goes on to the base class, so the grid still handles it.
  if (event->type() == QEvent::FocusIn) {
    for (int f = 0; f < 4; ++f) {
      Panel& panel = *panels_[f];
      if (watched == panel.Servers || watched == panel.Arcs) {
        panel.Focused = static_cast<TmavGridView*>(watched);
        ActivateFamily(f);
        UpdateActions();
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmReadViewState::hideEvent(QHideEvent* event) {
  // Closing merely hides the window, so the geometry is saved at each hide and not just in the
  // destructor.
  TmavWindowState(objectName()).SaveGeometry(this);
  QMainWindow::hideEvent(event);
}

void TfrmReadViewState::closeEvent(QCloseEvent* event) {
  // Closing only hides the window; it lives as long as the program.
  event->ignore();
  hide();
}

void TfrmReadViewState::ActivateFamily(int family) {
  if (family < 0 || family > 3) return;
  active_ = family;
}

void TfrmReadViewState::OnServerChanged(int family) {
  Panel& panel = *panels_[family];
  const std::vector<int> rows = panel.Servers->SelectedSourceRows();
  // With several servers selected, the archives of the first are shown. If that server stays the
  // same, SetMaster returns early and the archive rows are not reset.
  panel.ArcSource->SetMaster(rows.empty() ? nullptr : panel.ServerSource->ServerAt(rows.front()));
}

// Collects raw pointers, which are good only until the event loop runs again. Callers that open a
// dialog therefore call this a second time afterwards. Rows that no longer lead to a server are
// dropped, so Rule is never null for the rows returned.
std::vector<TfrmReadViewState::Selected> TfrmReadViewState::SelectedRows() const {
  std::vector<Selected> rows;
  const Panel& panel = *panels_[active_];
  const bool arcs = panel.Focused == panel.Arcs;
  for (const int row : panel.Focused->SelectedSourceRows()) {
    Selected selected;
    if (arcs) {
      selected.Arc = panel.ArcSource->ArcAt(row);
      if (selected.Arc) selected.Server = selected.Arc->Server;
    } else {
      selected.Server = panel.ServerSource->ServerAt(row);
    }
    if (selected.Server) rows.push_back(selected);
  }
  return rows;
}

void TfrmReadViewState::UpdateActions() {
  const bool reading = ReadConfig().Reading;
  bool selectable = false, waitable = false, startable = false, stoppable = false;
  const auto rows = SelectedRows();
  // An action is enabled as soon as one selected row suits it: with one active and one stopped
  // archive, both start and stop are available.
  for (const Selected& row : rows) {
    TmavArcReadRule* rule = row.Rule();
    const bool active = rule->IsActive();
    const bool selective = rule->IsSelectiveRead();
    selectable |= !active && !selective;
    waitable |= active && !selective;
    // A server can be started while it has an inactive archive, even if the server itself is
    // active.
    startable |= row.Arc ? !active && !selective : row.Server->HasInactiveArc();
    stoppable |= active;
  }
  // The configuration's Reading flag gates the selective and no-wait reads; starting and stopping
  // stay possible without it.
  aSelectRead->setEnabled(reading && selectable);
  aNoWaitRead->setEnabled(reading && waitable);
  aStartRead->setEnabled(startable);
  aStopRead->setEnabled(stoppable);
  aSetQueryDateTime->setEnabled(!rows.empty());
}

void TfrmReadViewState::StartRead() {
  for (const Selected& row : SelectedRows()) row.Rule()->Activate("Локальный старт");
  UpdateActions();
}

void TfrmReadViewState::StopRead() {
  for (const Selected& row : SelectedRows()) row.Rule()->Deactivate("Локальный останов");
  UpdateActions();
}

void TfrmReadViewState::NoWaitRead() {
  // Applies to every selected row, including those that did not by themselves enable the action.
  for (const Selected& row : SelectedRows()) row.Rule()->ResetWait();
}

mav::TDateTime TfrmReadViewState::EarliestAllowed(const std::vector<Selected>& rows) {
  // Starts from the beginning of the current day, so the result is never later than that, even for
  // a server without archives.
  mav::TDateTime earliest = std::floor(mav::Now());
  const auto lower = [&earliest](TmavArcReadArc* arc) {
    // First read times are converted to storage time before they are compared, as servers may
    // convert differently. The smallest one wins: the bound suits the archive reaching furthest
    // back, not each selected one.
    earliest = std::min(earliest, arc->Server->TimeToStorage(arc->GetFirstReadTime(), arc->TypePeriod));
  };
  for (const Selected& row : rows) {
    if (row.Arc) {
      lower(row.Arc);
      continue;
    }
    // A server row stands for all its archives.
    for (int i = 0; i < row.Server->getCount(); ++i) lower(row.Server->GetArc(i));
  }
  return earliest;
}

void TfrmReadViewState::SelectRead() {
  const auto rows = SelectedRows();
  if (rows.empty() || !AskSelectiveRead) return;
  mav::TDateTime begin = 0, end = 0;
  // Returns without changing anything when the dialog is declined; begin and end are still locals
  // here.
  if (!AskSelectiveRead(EarliestAllowed(rows), begin, end)) return;
  // The dialog may have run the event loop: take the rows again by their handles.
  auto& config = ReadConfig();
  // The period is one pair of values in the shared configuration, not one per row, and it is set
  // before the rows are switched to selective reading. A later selective read overwrites it.
  config.SelectiveFrom = begin;
  config.SelectiveTo = end;
  for (const Selected& row : SelectedRows()) row.Rule()->SetSelectiveRead(true);
  UpdateActions();
}

void TfrmReadViewState::SetQueryDateTime() {
  const auto rows = SelectedRows();
  if (rows.empty() || !AskQueryTime) return;
  mav::TDateTime time = 0;
  if (!AskQueryTime(EarliestAllowed(rows), time)) return;
  // The selection is taken anew, since objects may have gone while the question was open.
  for (const Selected& row : SelectedRows()) {
    row.Rule()->SetLastReadTime(time);
    if (row.Arc)
      row.Arc->Changed(false);
    else
      row.Server->Changed(false);
  }
}

void TfrmReadViewState::ClearErrors() {
  shell_.SetErrorIndicator(false);
  shell_.ClearErrorMarks();
  dpErrors->hide();
  errors_->List().Gather();  // what is there now is cleared too, and does not come back
  errors_->List().Clear();
  // Only the general history itself is emptied. Server and archive histories keep their entries,
  // which stay out of the panel because the Gather above moved the kept number past them: after it
  // goes from 40 to 57, entries up to 57 are not taken again.
  shell_.Context().GeneralHistory().getListHistory().Clear();
  errors_->Reset();
}

void TfrmReadViewState::ReloadConfigRead() {
  // The history is unbound first, so it shows no object while the configuration is being reloaded.
  history_->Bind(0, false);
  shell_.ReloadReadConfig();
}

void TfrmReadViewState::FamilyChanged(int family, bool changed) {
  Panel& panel = *panels_[family];
  // Notices come from inside the read side (even while it deletes objects): the grids read
  // the lists on the next turn of the event loop.
  if (changed) {
    // With this as the context, Qt drops the call if the window is destroyed before it runs.
    QTimer::singleShot(0, this, [this, family] {
      Panel& p = *panels_[family];
      p.ServerSource->Reset();
      p.ArcSource->Reset();
      history_->Reset();
      RefreshErrors();
    });
  }
  // For rfStd a changed list needs no timer, as the deferred reset rereads everything. The other
  // families start the timer for both kinds of notice, so a list change there is followed by a
  // repaint as well.
  const bool schedule = family == rfStd ? !changed : true;
  if (schedule && !panel.Repaint.isActive()) panel.Repaint.start();
}

void TfrmReadViewState::RepaintFamily(int family) {
  Panel& panel = *panels_[family];
  panel.ServerSource->Repaint();
  panel.ArcSource->Repaint();
  history_->Repaint();
  RefreshErrors();
  // A row can become active or stop without a change of selection, so the actions are recomputed
  // here too.
  UpdateActions();
}

void TfrmReadViewState::RefreshErrors() {
  // Even with nothing new gathered the cells are reread, because entries may have lost their
  // source since and must then show blank family and controller cells.
  if (errors_->List().Gather())
    errors_->Reset();
  else
    errors_->Repaint();
  // isHidden reports an explicit hide and not a hidden parent window, so the dock is brought back
  // just when it was put away itself. Old entries are enough for that; ClearErrors empties the
  // list and so lets the dock stay hidden.
  if (errors_->List().getCount() > 0 && dpErrors->isHidden()) dpErrors->show();
}

void TfrmReadViewState::ShowErrors() {
  // Gathers first so that the panel opens with current entries. It is then shown even if the list
  // is empty, and showNormal also restores a minimized window.
  RefreshErrors();
  showNormal();
  dpErrors->show();
  dpErrors->raise();
  raise();
  activateWindow();
}

void TfrmReadViewState::ConfigLoaded() {
  history_->Bind(0, false);
  int first = -1;
  for (int f = 0; f < 4; ++f) {
    Panel& panel = *panels_[f];
    // The old master is released before the server rows are reset, so no archives of the previous
    // configuration stay on show.
    panel.ArcSource->SetMaster(nullptr);
    panel.ServerSource->Reset();
    const bool shown = shell_.IsFamilyConfigured(static_cast<TmavArcCollectorShell::Family>(f));
    // Showing docks can fire visibilityChanged and switch the active family on the way. The first
    // configured family is therefore raised and activated after the loop.
    panel.Dock->setVisible(shown);
    if (shown && first < 0) first = f;
  }
  if (first >= 0) {
    panels_[first]->Dock->raise();
    ActivateFamily(first);
  }
  UpdateActions();
}

// The grid tells whether the row is a server or an archive, and that flag must go with the handle
// because the history source casts by it. A row without an object binds handle 0, an empty
// history.
void TfrmReadViewState::BindHistory(TmavGridView* view, int sourceRow) {
  for (int f = 0; f < 4; ++f) {
    Panel& panel = *panels_[f];
    if (view == panel.Servers) {
      TmavArcReadServer* server = panel.ServerSource->ServerAt(sourceRow);
      history_->Bind(server ? handles_.Handle(server) : 0, false);
      return;
    }
    if (view == panel.Arcs) {
      TmavArcReadArc* arc = panel.ArcSource->ArcAt(sourceRow);
      history_->Bind(arc ? handles_.Handle(arc) : 0, true);
      return;
    }
  }
  history_->Bind(0, false);
}

void TfrmReadViewState::ForgetObject(const void* object) {
  // Just the bookkeeping is done here and no grid is touched, as the call can come from the middle
  // of a deletion. The sources find the handle gone at their next read.
  handles_.Forget(object);
  errors_->List().Forget(object);
}

}  // namespace mavArc
