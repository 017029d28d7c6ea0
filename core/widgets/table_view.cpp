/*
 * A table widget that shows the records of a data source in a tree view. Rows pass from the source
 * through the base model, the sort and filter model and, when TreeColumn is set, the grouping
 * model; clicks and selections travel the same chain back through toBase to reach a record. A
 * second view over the same model and selection lies on top of the first column and plays the
 * frozen column. Column numbers come in two kinds: callers speak in source columns, the views in
 * shown columns, and one source column may have several shown ones. Whoever changes TreeColumn has
 * to set the group column and call attachViewModel afterwards, because the views pick their model
 * by it.
 */
#include "widgets/table_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/registry.h"
#include "widgets/table_model.h"
#include "widgets/table_proxies.h"
#include "widgets/table_roles.h"

namespace mav {

namespace {

bool IsArrowKey(int key) { return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down; }

// Draws the cell lines when the table asks for them.
class TmavGridDelegate : public QStyledItemDelegate {
public:
  TmavGridDelegate(const bool& enabled, QObject* parent) : QStyledItemDelegate(parent), Enabled(enabled) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The cell is painted first so that the lines end up over its background and selection colour.
    QStyledItemDelegate::paint(painter, option, index);
    if (!Enabled) return;
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    // A right and a bottom line per cell are enough for a grid: the left and top lines come from
    // the neighbouring cells, so none is drawn twice.
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }

private:
  // A reference to the control's DrawGrid, not a copy: switching the grid needs no more than a
  // repaint. The delegate must therefore go before the control's fields do, which the explicit
  // delete of the view in the control's destructor ensures.
  const bool& Enabled;
};

}  // namespace

// The inner view: clicks and keys go through the control's events first.
class TmavTableTree : public QTreeView {
public:
  TmavTableTree(TmavTableView* owner, QWidget* parent) : QTreeView(parent), Owner(owner) {}

protected:
  // The handler runs before the view changes the current row or the selection, so setting process
  // to false leaves both as they were. The item handed over may be null when the point lies on no
  // record.
  void mousePressEvent(QMouseEvent* event) override {
    bool process = true;
    Owner->_ext_OnItemClick(event->button(), Owner->itemOf(indexAt(event->position().toPoint())), process);
    if (process) QTreeView::mousePressEvent(event);
    else event->accept();
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    bool process = true;
    Owner->_ext_OnItemDoubleClick(event->button(), Owner->itemOf(indexAt(event->position().toPoint())), process);
    if (process) QTreeView::mouseDoubleClickEvent(event);
    else event->accept();
  }
  // handleKey returns true when the handler has swallowed the key; the view then does not see it
  // at all. Otherwise the view gets the event unchanged.
  void keyPressEvent(QKeyEvent* event) override {
    if (Owner->handleKey(event, true)) return;
    QTreeView::keyPressEvent(event);
    // At the table's edge the view ignores an arrow key; the table keeps it all the same.
    if (IsArrowKey(event->key())) event->accept();
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (Owner->handleKey(event, false)) return;
    QTreeView::keyReleaseEvent(event);
    if (IsArrowKey(event->key())) event->accept();
  }
  // QTreeView drops its expanded state in reset, so afterReset has to come second; the other way
  // round, what it opens would be closed again.
  void reset() override {
    QTreeView::reset();
    // A rebuilt grouping opens its groups again once the view has forgotten the old ones.
    Owner->afterReset(this);
  }

private:
  TmavTableView* Owner;
};

// Builds the model chain, the two views and their connections first, and binds a source last, so
// that the resets caused by binding already find the handlers in place.
TmavTableView::TmavTableView(QWidget* parent) : QWidget(parent) {
  Model = new TmavTableModel(this);
  Filter = new TmavTableSortFilterModel(Model, this);
  Group = new TmavTableGroupModel(Filter, this);
  Tree = new TmavTableTree(this, this);
  // The tree's object name doubles as the table caption, from which columnsKeyPath derives the
  // registry key of the column settings.
  Tree->setObjectName(QString());
  Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Tree->setAllColumnsShowFocus(true);
  Tree->setUniformRowHeights(true);
  Tree->setAlternatingRowColors(true);
  Tree->setRootIsDecorated(false);
  // Qt's own sorting stays off. Header clicks go to requestSort instead, where the BeforeSort
  // handler can change or refuse the sort.
  Tree->setSortingEnabled(false);
  // A view does not take ownership of its delegate; the parent given here is what frees it.
  Tree->setItemDelegate(new TmavGridDelegate(DrawGrid, Tree));
  Tree->setContextMenuPolicy(Qt::CustomContextMenu);
  Tree->header()->setSectionsClickable(true);
  Tree->header()->setSortIndicatorShown(false);
  Tree->header()->setStretchLastSection(true);
  Tree->header()->setCascadingSectionResizes(false);
  Tree->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  Tree->setIndentation(20);

  // As a child of Tree it is placed in the tree's coordinates and is deleted together with it.
  Frozen = new TmavTableTree(this, Tree);
  Frozen->setObjectName(QStringLiteral("frozenColumn"));
  // It lies inside the table's frame: a frame of its own would shift its rows and cross the last.
  Frozen->setFrameShape(QFrame::NoFrame);
  // Keyboard focus stays with the main tree, so keys and the current row have one place to be
  // handled.
  Frozen->setFocusPolicy(Qt::NoFocus);
  Frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Frozen->setSelectionBehavior(QAbstractItemView::SelectRows);
  Frozen->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Frozen->setUniformRowHeights(true);
  Frozen->setRootIsDecorated(false);
  Frozen->setItemDelegate(new TmavGridDelegate(DrawGrid, Frozen));
  // Its width is copied from the main header by updateFrozen; a width dragged here would come
  // apart from the column beneath.
  Frozen->header()->setSectionResizeMode(QHeaderView::Fixed);
  Frozen->header()->setSectionsClickable(true);
  Frozen->setContextMenuPolicy(Qt::CustomContextMenu);
  Frozen->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  Frozen->hide();

  Status = new QLabel(this);
  Status->setObjectName(QStringLiteral("statusBar"));
  RowMenu = new QMenu(this);
  RowMenu->setObjectName(QStringLiteral("itemMenu"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Tree);
  layout->addWidget(Status);
  setFocusProxy(Tree);

  // The frozen column is a part of the table: its header and menus act as the table's.
  for (TmavTableTree* view : {Tree, Frozen}) {
    // Both views show the same model, so a section number means the same shown column whichever
    // header was clicked.
    connect(view->header(), &QHeaderView::sectionClicked, this, [this](int section) { requestSort(section); });
    // The position is carried over through global coordinates because showRowMenu looks the row up
    // in the main tree, while the click may have landed in the frozen view.
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& pos) { showRowMenu(Tree->viewport()->mapFromGlobal(view->viewport()->mapToGlobal(pos))); });
    connect(view->header(), &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
      showHeaderMenu(Tree->header()->mapFromGlobal(view->header()->mapToGlobal(pos)));
    });
  }
  // popup returns at once, so the record under the menu comes from MenuItem, stored by
  // showRowMenu, and the menu id from the action's data.
  connect(RowMenu, &QMenu::triggered, this,
          [this](QAction* action) { _ext_OnCustomMenuItemClick(MenuItem, action->data().toInt(), Qt::RightButton); });
  // Quiet mutes the event while restoreExpanded reopens groups. The width is still adjusted then,
  // since other rows have become visible.
  connect(Tree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (AutoResizeTreeColumn && TreeColumn >= 0) Tree->resizeColumnToContents(0);
    if (!Quiet) _ext_OnExpandStateChanged(itemOf(index), true);
  });
  connect(Tree, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (AutoResizeTreeColumn && TreeColumn >= 0) Tree->resizeColumnToContents(0);
    if (!Quiet) _ext_OnExpandStateChanged(itemOf(index), false);
  });
  // The frozen column follows the table.
  connect(Tree, &QTreeView::expanded, Frozen, &QTreeView::expand);
  connect(Tree, &QTreeView::collapsed, Frozen, &QTreeView::collapse);
  // The two scroll bars drive each other without looping, because a scroll bar emits valueChanged
  // only when the value really changes.
  connect(Tree->verticalScrollBar(), &QScrollBar::valueChanged, Frozen->verticalScrollBar(), &QScrollBar::setValue);
  connect(Frozen->verticalScrollBar(), &QScrollBar::valueChanged, Tree->verticalScrollBar(), &QScrollBar::setValue);
  // updateFrozen sets sizes on the frozen view, not on this header, so it does not trigger itself
  // again.
  connect(Tree->header(), &QHeaderView::sectionResized, this, [this] { updateFrozen(); });
  connect(Tree->header(), &QHeaderView::sectionMoved, this, [this] { updateFrozen(); });

  connect(Model, &TmavTableModel::boundSourceDestroyed, this, &TmavTableView::sourceWentAway);
  // Splitting a date-time column moves the shown columns: the grouping follows its column.
  connect(Model, &QAbstractItemModel::modelReset, this, [this] {
    // TreeColumn holds the source column and stays put; only its shown number is looked up again.
    // If source column 0 is split in two, source column 1 moves from shown column 1 to 2. An
    // unchanged number is left alone, which spares a rebuild of the groups.
    if (TreeColumn < 0) return;
    const int shown = firstShownColumn(TreeColumn);
    if (shown != Group->groupColumn()) Group->setGroupColumn(shown);
  });
  connect(Model, &TmavTableModel::sourceColumnHiddenChanged, this, [this] { applyHiddenColumns(); });
  connect(Model, &TmavTableModel::cellChanged, this,
          [this](iRecordBase* item, int column, int role) { _ext_OnItemDataChanged(item, column, role); });
  connect(Model, &TmavTableModel::savePositionRequested, this, [this] {
    // The row is kept as a base row number, which does not depend on sorting, filtering or
    // grouping. With no current row it is -1, and the restore below then leaves the current row
    // alone.
    SavedRow = toBase(Tree->currentIndex()).row();
    SavedScroll[0] = Tree->horizontalScrollBar()->value();
    SavedScroll[1] = Tree->verticalScrollBar()->value();
  });
  connect(Model, &TmavTableModel::restorePositionRequested, this, [this] {
    // Making a row current can scroll the view to it, so the scroll bars are set after it.
    if (const QModelIndex index = fromBaseRow(SavedRow); index.isValid()) Tree->setCurrentIndex(index);
    Tree->horizontalScrollBar()->setValue(SavedScroll[0]);
    Tree->verticalScrollBar()->setValue(SavedScroll[1]);
  });
  // Both models stay connected for the control's whole life, though the views show one at a time.
  // The comparison with Tree->model() drops signals from the other: in tree mode the filter model
  // still changes underneath the grouping.
  for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(Filter), static_cast<QAbstractItemModel*>(Group)}) {
    connect(model, &QAbstractItemModel::modelReset, this, [this, model] {
      if (Tree->model() != model) return;
      // Hidden flags belong to the view's header and are applied anew after a reset. The saved
      // order and widths come before the automatic fit, which checks whether they were restored.
      applyHiddenColumns();
      restoreColumns();
      scheduleAutoResize();
      updateStatus();
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this, model] {
      if (Tree->model() != model) return;
      scheduleAutoResize();
      updateStatus();
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this, model] {
      if (Tree->model() == model) updateStatus();
    });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this, model] {
      if (Tree->model() == model) updateStatus();
    });
  }
  // The open groups have to be noted before the reset, while the old groups and their expanded
  // state can still be asked for.
  connect(Group, &QAbstractItemModel::modelAboutToBeReset, this, &TmavTableView::rememberExpanded);

  // The views get their model before a source is bound, so selection model and header exist when
  // the first rows arrive.
  attachViewModel();
  resize(150, 100);

  // A source of the control's own is shown from the start; sourceWentAway falls back on it when a
  // caller's source is destroyed.
  OwnSource = std::make_unique<DVclDataSource>(true);
  setDataSource(OwnSource.get());
  updateStatus();
}

// The column settings are saved first, while the header and the model still have their columns.
// Destroying then silences the events and updates that the teardown below would set off.
TmavTableView::~TmavTableView() {
  saveColumns();
  Destroying = true;
  // The views let go of the model and the model of the sources before any source or row goes.
  Frozen->setModel(nullptr);
  Tree->setModel(nullptr);
  Model->bind(nullptr);
  // Shown is cleared before anything is freed, so nothing reaches a dying source through it. The
  // control's own source goes with its unique_ptr; a caller's source is deleted only if it was
  // handed over as owned.
  DVclDataSource* shown = Shown;
  Shown = nullptr;
  if (shown == OwnSource.get()) shown = nullptr;
  OwnSource.reset();
  if (shown && OwnsShown) delete shown;
  // Views go before models, and the models from the top of the chain down, so none is left
  // pointing at a freed one. Left to QWidget's destructor, these children would outlive the
  // control's fields, among them the DrawGrid the delegates refer to.
  delete Tree;
  delete Group;
  delete Filter;
  delete Model;
}

QTreeView* TmavTableView::treeView() const { return Tree; }

// Data sources.

void TmavTableView::setDataSource(DVclDataSource* source) {
  // The model is bound to the new source before the previous one is deleted, so it does not hold a
  // freed source in between.
  DVclDataSource* previous = Shown;
  const bool ownedPrevious = OwnsShown;
  Model->bind(source);
  Shown = source;
  // The source shown again stays as it was owned.
  if (previous == source) return;
  // A newly set source belongs to the caller unless setCustomDataSource says otherwise afterwards.
  // The control's own source is not deleted on a switch, as it may be shown again.
  OwnsShown = false;
  if (previous && ownedPrevious && previous != OwnSource.get()) delete previous;
}

// The flag is set after setDataSource because that call clears it for a new source. Passing the
// source already shown just changes who owns it.
void TmavTableView::setCustomDataSource(DVclDataSource* source, bool owned) {
  setDataSource(source);
  OwnsShown = owned;
}

void TmavTableView::sourceWentAway() {
  // A caller freed the source it showed here: the control shows its own again.
  Shown = nullptr;
  // With Shown and the flag cleared, setDataSource sees no previous source and does not try to
  // delete the one that is already gone.
  OwnsShown = false;
  if (!Destroying && OwnSource) setDataSource(OwnSource.get());
}

int TmavTableView::columnsCount() const { return Shown ? Shown->columnCount() : 0; }

// Mapping between the view and the model's rows.

QModelIndex TmavTableView::toBase(const QModelIndex& viewIndex) const {
  // Takes an index of either view model: one of the grouping model goes through Group first, any
  // other is taken as the filter model's. An index that maps to nothing gives an invalid index,
  // whose row() is -1.
  if (!viewIndex.isValid()) return {};
  const QModelIndex filtered = viewIndex.model() == Group ? Group->mapToSource(viewIndex) : viewIndex;
  return filtered.isValid() ? Filter->mapToSource(filtered) : QModelIndex();
}

// The way back from toBase, taking the grouping step only in tree mode. A row outside the model
// gives an invalid index, and a negative column counts as 0. Callers have to check isValid, since
// a row of the model need not be shown.
QModelIndex TmavTableView::fromBaseRow(int row, int column) const {
  if (row < 0 || row >= Model->rowCount()) return {};
  const QModelIndex filtered = Filter->mapFromSource(Model->index(row, std::max(column, 0)));
  return TreeColumn >= 0 ? Group->mapFromSource(filtered) : filtered;
}

// Null when the index leads to no node; event handlers and callers have to expect that.
iRecordBase* TmavTableView::itemOf(const QModelIndex& viewIndex) const {
  TmavTableNode* node = Model->nodeAt(toBase(viewIndex).row());
  return node ? node->item() : nullptr;
}

// Lists base row numbers in the order they appear on screen. The models are walked rather than the
// view, so rows inside collapsed groups count as shown. Export, printing, selectedItems and
// visibleItems all rest on this order.
std::vector<int> TmavTableView::shownBaseRows(bool selectedOnly) const {
  std::vector<int> rows;
  // Without columns no row has an index, so none shows.
  const auto add = [&](const QModelIndex& filtered) {
    const QModelIndex base = Filter->mapToSource(filtered);
    if (base.isValid()) rows.push_back(base.row());
  };
  if (TreeColumn >= 0) {
    for (int group = 0; group < Group->rowCount(); ++group) {
      const QModelIndex parent = Group->index(group, 0);
      for (int row = 0; row < Group->rowCount(parent); ++row) add(Group->mapToSource(Group->index(row, 0, parent)));
    }
  } else {
    for (int row = 0; row < Filter->rowCount(); ++row) add(Filter->index(row, 0));
  }
  if (!selectedOnly) return rows;
  // The selection serves as a lookup set, so the result keeps the display order and not the order
  // of selecting. With rows shown as 3, 1, 4 and rows 4 and 3 selected, the answer is 3, 4.
  std::set<int> selected;
  for (const QModelIndex& index : Tree->selectionModel()->selectedRows()) {
    const QModelIndex base = toBase(index);
    if (base.isValid()) selected.insert(base.row());
  }
  std::erase_if(rows, [&](int row) { return !selected.count(row); });
  return rows;
}

// Goes from left to right as the user sees the header, giving the logical numbers. With sections
// standing as 2, 0, 1 and section 0 hidden the result is 2, 1.
std::vector<int> TmavTableView::shownColumns() const {
  std::vector<int> columns;
  const QHeaderView* header = Tree->header();
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (!header->isSectionHidden(logical)) columns.push_back(logical);
  }
  return columns;
}

// Turns a source column into the first shown column made from it, or -1 if it has none. For a
// split column this first part answers for the whole.
int TmavTableView::firstShownColumn(int column) const {
  const std::vector<int> shown = Model->shownColumnsOf(column);
  return shown.empty() ? -1 : shown.front();
}

// Puts the model chosen by TreeColumn into both views and brings them up to date. Called at
// construction and on each change of tree mode.
void TmavTableView::attachViewModel() {
  QAbstractItemModel* model = TreeColumn >= 0 ? static_cast<QAbstractItemModel*>(Group) : Filter;
  // Fetched before setModel, which gives the view a new selection model and does not delete the
  // old one.
  QItemSelectionModel* previous = Tree->selectionModel();
  Tree->setModel(model);
  Tree->setRootIsDecorated(TreeColumn >= 0);
  Frozen->setModel(model);
  QItemSelectionModel* frozenOwn = Frozen->selectionModel();
  // With one selection model between them, a row selected or made current in either view shows so
  // in both.
  Frozen->setSelectionModel(Tree->selectionModel());
  Frozen->setRootIsDecorated(TreeColumn >= 0);
  // The views leave their old selection models behind; one left would report a stale current row.
  if (previous && previous != Tree->selectionModel()) delete previous;
  if (frozenOwn && frozenOwn != Tree->selectionModel() && frozenOwn != previous) delete frozenOwn;
  // The selection model is new after each switch, so this connection is made again here; the one
  // to the old model ended with its deletion.
  connect(Tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { _ext_OnItemSelect(itemOf(current)); });
  applyHiddenColumns();
  restoreExpanded();
  scheduleAutoResize();
  updateFrozen();
  updateStatus();
}

// Events.

void TmavTableView::_ext_OnItemClick(int button, iRecordBase* item, bool& processClick) {
  // Like the other event methods here it does nothing without a handler, and nothing once
  // Destroying is set, so a handler is not called with a half dismantled control.
  if (OnItemClick && !Destroying) OnItemClick(this, button, item, processClick);
}

void TmavTableView::_ext_OnItemDoubleClick(int button, iRecordBase* item, bool& processClick) {
  if (OnItemDoubleClick && !Destroying) OnItemDoubleClick(this, button, item, processClick);
}

void TmavTableView::_ext_OnItemSelect(iRecordBase* item) {
  if (OnItemSelect && !Destroying) OnItemSelect(this, item);
}

void TmavTableView::_ext_OnItemDataChanged(iRecordBase* item, int col, int role) {
  if (OnDataChanged && !Destroying) OnDataChanged(this, item, col, role, false);
}

void TmavTableView::_ext_OnExpandStateChanged(iRecordBase* item, bool is_expand) {
  if (OnExpandStateChanged && !Destroying) OnExpandStateChanged(this, item, is_expand);
}

void TmavTableView::_ext_OnCustomMenuItemClick(iRecordBase* item, int menu_id, int button) {
  if (OnCustomMenuItemClick && !Destroying) OnCustomMenuItemClick(this, item, menu_id, button);
}

void TmavTableView::_ext_BeforeTreeModeChanged(bool changeToTree) {
  if (BeforeTreeModeChanged && !Destroying) BeforeTreeModeChanged(this, changeToTree);
}

void TmavTableView::_ext_AfterTreeModeChanged(bool changeToTree) {
  if (AfterTreeModeChanged && !Destroying) AfterTreeModeChanged(this, changeToTree);
}

// order, canProcess and useCache are references: the handler's changes go back to requestSort,
// which acts on them. Without a handler the values keep their defaults.
void TmavTableView::_ext_BeforeSort(int column, int& order, bool& canProcess, bool& useCache) {
  if (BeforeSort && !Destroying) BeforeSort(this, column, order, canProcess, useCache);
}

// Answers just the key "Name". The text is kept in NameText, so the returned pointer holds until
// the next successful call or the end of the control; a caller that needs it longer must copy it.
bool TmavTableView::_ext_getStrParam(const char* key, const char** value) {
  if (!key || std::string_view(key) != "Name" || !value) return false;
  NameText = objectName().toStdString();
  *value = NameText.c_str();
  return true;
}

// A handler swallows a key by setting it to 0. Another value it may write is not passed on: the
// view then handles the original event. Returns whether the key was swallowed.
bool TmavTableView::handleKey(QKeyEvent* event, bool press) {
  const TmavKeyEvent& handler = press ? OnKeyDown : OnKeyUp;
  if (!handler) return false;
  int key = event->key();
  handler(this, key, event->modifiers());
  if (key != 0) return false;
  event->accept();
  return true;
}

void TmavTableView::keyPressEvent(QKeyEvent* event) {
  // The arrow keys stay with the table; they never move the focus on.
  if (IsArrowKey(event->key())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TmavTableView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The frozen column's height is computed from the table's viewport, not laid out, so it is
  // worked out again.
  updateFrozen();
}

// Properties.

bool TmavTableView::alternatingRowColors() const { return Tree->alternatingRowColors(); }

void TmavTableView::setAlternatingRowColors(bool on) {
  Tree->setAlternatingRowColors(on);
  Frozen->setAlternatingRowColors(on);
}

TColor TmavTableView::baseRowColor() const { return getPalleteColor(QPalette::Base); }

void TmavTableView::setBaseRowColor(TColor color) { setPalleteColor(QPalette::Base, color); }

TColor TmavTableView::alternateRowColor() const { return getPalleteColor(QPalette::AlternateBase); }

void TmavTableView::setAlternateRowColor(TColor color) { setPalleteColor(QPalette::AlternateBase, color); }

void TmavTableView::setFrozenEnabled(bool on) {
  FrozenEnabled = on;
  // Gives the existing groups the title span that restoreExpanded gives rebuilt ones: across the
  // row without a frozen column, within the first column with one.
  if (TreeColumn >= 0)
    for (int group = 0; group < Group->rowCount(); ++group) Tree->setFirstColumnSpanned(group, {}, !on);
  updateFrozen();
}

void TmavTableView::setDrawGrid(bool on) {
  // Both delegates read this field by reference, so repainting the two viewports is all the switch
  // takes.
  DrawGrid = on;
  Tree->viewport()->update();
  Frozen->viewport()->update();
}

bool TmavTableView::splitDateTime() const { return Model->splitDateTime(); }

void TmavTableView::setSplitDateTime(bool on) { Model->setSplitDateTime(on); }

QString TmavTableView::dateTimeSplitChars() const { return Model->dateTimeSplitChars(); }

void TmavTableView::setDateTimeSplitChars(const QString& chars) { Model->setDateTimeSplitChars(chars); }

void TmavTableView::setSortingEnabled(bool on) { SortingEnabled = on; }

int TmavTableView::indentation() const { return Tree->indentation(); }

void TmavTableView::setIndentation(int pixels) {
  Tree->setIndentation(pixels);
  Frozen->setIndentation(pixels);
}

bool TmavTableView::isHeaderHidden() const { return Tree->isHeaderHidden(); }

void TmavTableView::setIsHeaderHidden(bool hidden) {
  Tree->setHeaderHidden(hidden);
  Frozen->setHeaderHidden(hidden);
}

void TmavTableView::setAutoResizeColumnsToContents(bool on) {
  AutoResizeColumns = on;
  scheduleAutoResize();
}

bool TmavTableView::cascadingSectionsResize() const { return Tree->header()->cascadingSectionResizes(); }

void TmavTableView::setCascadingSectionsResize(bool on) { Tree->header()->setCascadingSectionResizes(on); }

bool TmavTableView::stretchLastSection() const { return Tree->header()->stretchLastSection(); }

void TmavTableView::setStretchLastSection(bool on) { Tree->header()->setStretchLastSection(on); }

// A negative column becomes -1, which lifts the restriction. A table grouped by column 2 that is
// restricted to column 4 is regrouped by 4 at once, while an ungrouped one stays ungrouped. The
// field is set first because setTreeModeColumn checks it.
void TmavTableView::setBuildTreeOnlyByColumn(int column) {
  TreeOnlyColumn = std::max(column, -1);
  if (TreeColumn >= 0 && TreeOnlyColumn >= 0 && TreeColumn != TreeOnlyColumn) setTreeModeColumn(TreeOnlyColumn);
}

void TmavTableView::setShowStatusBar(bool on) {
  ShowStatusBar = on;
  Status->setVisible(on);
}

void TmavTableView::setRestoreColumnsPosNSize(bool on) {
  RestoreColumns = on;
  // Forgets that the columns were already restored; otherwise restoreColumns would return early
  // for the same column count.
  RestoredColumnCount = -1;
  restoreColumns();
}

QString TmavTableView::TableCaption() const { return Tree->objectName(); }

void TmavTableView::setTableCaption(const QString& caption) {
  if (caption == Tree->objectName()) return;
  // The registry key depends on the caption, so the present layout is saved under the old one
  // before the name changes. The layout stored under the new caption is read afterwards.
  saveColumns();
  Tree->setObjectName(caption);
  RestoredColumnCount = -1;
  restoreColumns();
}

bool TmavTableView::separateNumericDigits() const { return Model->separateNumericDigits(); }

void TmavTableView::setSeparateNumericDigits(bool on) { Model->setSeparateNumericDigits(on); }

int TmavTableView::doublePrecision() const { return Model->doublePrecision(); }

void TmavTableView::setDoublePrecision(int digits) { Model->setDoublePrecision(digits); }

QString TmavTableView::dateTimeFormat() const { return Model->dateTimeFormat(); }

void TmavTableView::setDateTimeFormat(const QString& format) {
  Model->setDateTimeFormat(format.isEmpty() ? QStringLiteral("dd.MM.yyyy hh:mm:ss") : format);
}

// Export and print.

TmavShownTable TmavTableView::shownTable(bool selectedOnly) const {
  // A snapshot of what the user sees, shared by export and printing: visible columns in header
  // order, rows in display order.
  TmavShownTable table;
  const std::vector<int> columns = shownColumns();
  for (int column : columns) {
    table.captions.push_back(Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    table.widths.push_back(Tree->columnWidth(column));
  }
  for (int row : shownBaseRows(selectedOnly)) {
    auto& cells = table.rows.emplace_back();
    for (int column : columns) {
      TmavShownCell cell;
      // The typed value travels beside its formatted text, so the writer can choose between a real
      // number or date and the text on screen.
      cell.value = Model->cellValue(row, column, TableRoleDisplay);
      cell.text = Model->displayText(cell.value, column);
      cell.dateTimeFormat = Model->dateTimeFormatOf(column);
      cells.push_back(std::move(cell));
    }
  }
  return table;
}

// Format 0, the xlsx file, is the one accepted; another returns false with nothing written. flag
// goes to the writer in the place where exportDataEx passes info.header.
bool TmavTableView::exportData(const std::string& fileName, int format, bool flag) {
  if (format != 0) return false;
  return WriteXlsx(shownTable(false), fileName, flag);
}

bool TmavTableView::exportDataEx(const TmavExportInfoEx& info) {
  return WriteXlsx(shownTable(info.selectedOnly), info.fileName, info.header);
}

bool TmavTableView::exportToChosenFile(const QString& fileName) {
  QString file = fileName;
  // A name without a suffix gets one: "report" becomes "report.xlsx". A name that has a suffix
  // stays as it is.
  if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".xlsx");
  // The message shows the full path, so that a relative name tells the user where the file went.
  const QString shown = QFileInfo(file).absoluteFilePath();
  const bool written = exportData(file.toStdString(), 0, true);
  NotifyMessage message{(written ? QStringLiteral("Данные сохранены в файл \"%1\"")
                                 : QStringLiteral("Не удалось записать файл \"%1\""))
                            .arg(shown)
                            .toStdString(),
                        ApplicationTitle(), written ? MessageKind::Information : MessageKind::Error, MB_OK, this};
  ShowMessage(message);
  return written;
}

void TmavTableView::print() {
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  PrintShownTable(shownTable(dialog.printRange() == QAbstractPrintDialog::Selection), printer, TableCaption(), true);
}

void TmavTableView::printEx(const TmavPrintInfoEx& info) {
  QPrinter printer;
  // With a file name the output goes to a PDF file; without one it goes to the default printer.
  // Unlike print(), no dialog is shown.
  if (!info.fileName.empty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(info.fileName));
  }
  printer.setPageOrientation(info.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  const QString title = info.title.empty() ? TableCaption() : QString::fromStdString(info.title);
  PrintShownTable(shownTable(info.selectedOnly), printer, title, info.header);
}

// Columns.

void TmavTableView::setColumnHidden(int column, bool hidden) {
  // The flag is kept in the source, not in the view. It comes back through the model's
  // sourceColumnHiddenChanged signal, upon which applyHiddenColumns hides the sections.
  if (Shown) Shown->setColumnHidden(column, hidden);
}

bool TmavTableView::columnIsHidden(int column) const {
  const int shown = firstShownColumn(column);
  return shown >= 0 && Tree->isColumnHidden(shown);
}

// Each part of a split column gets the full width: two parts at 80 take 160 pixels together, while
// columnWidth, which reads the first part, answers 80.
void TmavTableView::setColumnWidth(int column, int width) {
  for (int shown : Model->shownColumnsOf(column)) Tree->setColumnWidth(shown, width);
}

int TmavTableView::columnWidth(int column) const {
  const int shown = firstShownColumn(column);
  return shown >= 0 ? Tree->columnWidth(shown) : 0;
}

void TmavTableView::resizeColumnToContents(int column) {
  for (int shown : Model->shownColumnsOf(column)) Tree->resizeColumnToContents(shown);
}

// Without a shown column the answer is 0, the same number as QHeaderView::Interactive.
int TmavTableView::columnResizeMode(int column) const {
  const int shown = firstShownColumn(column);
  return shown >= 0 ? static_cast<int>(Tree->header()->sectionResizeMode(shown)) : 0;
}

void TmavTableView::setColumnResizeMode(int column, int mode) {
  // Numbers outside the range of Qt's enum are ignored, since they are cast to it below.
  if (mode < QHeaderView::Interactive || mode > QHeaderView::ResizeToContents) return;
  for (int shown : Model->shownColumnsOf(column))
    Tree->header()->setSectionResizeMode(shown, static_cast<QHeaderView::ResizeMode>(mode));
}

QString TmavTableView::columnFilter(int column) const { return Filter->columnFilter(column); }

void TmavTableView::setColumnFilter(int column, const QString& text) {
  Filter->setColumnFilter(column, text);
  // A filter changes the count of shown rows, which the status line reports beside the total.
  updateStatus();
}

void TmavTableView::filterReset() {
  Filter->resetFilters();
  updateStatus();
}

void TmavTableView::applyHiddenColumns() {
  for (int column = 0; column < Model->columnCount(); ++column) {
    // The flag is asked for by source column, so the parts of a split column hide and show
    // together.
    const bool hidden = Model->sourceColumnHidden(Model->sourceColumnOf(column));
    Tree->setColumnHidden(column, hidden);
  }
  updateFrozen();
}

// Fits the columns once per batch of changes. ResizePending lets the first request start the timer
// and drops those that follow: a thousand rows inserted in one go lead to one fit, when control is
// back in the event loop.
void TmavTableView::scheduleAutoResize() {
  if (!AutoResizeColumns || ResizePending) return;
  ResizePending = true;
  // Rows come one by one; the columns fit once they have come.
  QTimer::singleShot(0, this, [this] {
    ResizePending = false;
    // Checked again because the setting may have changed while the timer waited. Column widths
    // restored from the registry win over the automatic fit, as long as the column count is still
    // theirs.
    if (!AutoResizeColumns || (RestoreColumns && RestoredColumnCount == Model->columnCount())) return;
    for (int column = 0; column < Model->columnCount(); ++column) Tree->resizeColumnToContents(column);
    updateFrozen();
  });
}

// Rows.

iRecordBase* TmavTableView::currentItem() const { return itemOf(Tree->currentIndex()); }

// An item that is not shown, for example one outside the table, leaves the current row as it was.
// Null passes the check and hands its index on to the view.
void TmavTableView::setCurrentItem(iRecordBase* item) {
  const QModelIndex index = fromBaseRow(Model->rowOfItem(item));
  if (item && !index.isValid()) return;
  Tree->setCurrentIndex(index);
}

std::vector<iRecordBase*> TmavTableView::selectedItems() const {
  std::vector<iRecordBase*> items;
  for (int row : shownBaseRows(true)) items.push_back(Model->nodeAt(row)->item());
  return items;
}

std::vector<iRecordBase*> TmavTableView::visibleItems() const {
  std::vector<iRecordBase*> items;
  for (int row : shownBaseRows(false)) items.push_back(Model->nodeAt(row)->item());
  return items;
}

// These are the records' own row numbers, listed in display order, and not positions in the view.
std::vector<int> TmavTableView::visibleIndexes() const {
  std::vector<int> indexes;
  for (iRecordBase* item : visibleItems()) indexes.push_back(item->rowIndex());
  return indexes;
}

// Sorting.

int TmavTableView::sortColumn() const { return Model->sourceColumnOf(Filter->sortColumn()); }

int TmavTableView::sortOrder() const { return static_cast<int>(Filter->sortOrder()); }

// A negative column clears the sort. An order other than descending counts as ascending.
// BeforeSort is not raised on this path, unlike a click on the header.
void TmavTableView::sortByColumn(int column, int order) {
  applySort(column < 0 ? -1 : firstShownColumn(column), order == Qt::DescendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder,
            true);
}

// A click on a header: works out the wanted order, lets the BeforeSort handler change or refuse
// it, then sorts. The handler is given the source column, while the sort itself works on the shown
// one.
void TmavTableView::requestSort(int shownColumn) {
  if (!SortingEnabled) return;
  // The first click on a column sorts it ascending, the second descending, the third ascending
  // again. A click on another column starts with ascending.
  const bool again = Filter->sortColumn() == shownColumn && Filter->sortOrder() == Qt::AscendingOrder;
  int order = again ? Qt::DescendingOrder : Qt::AscendingOrder;
  bool canProcess = true, useCache = true;
  _ext_BeforeSort(Model->sourceColumnOf(shownColumn), order, canProcess, useCache);
  if (!canProcess) return;
  applySort(shownColumn, order == Qt::DescendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder, useCache);
}

// Sorts and then sets the arrow in both headers, since either may be the one visible over the
// first column. The arrow alone sorts nothing because the views' own sorting is off. A column of
// -1 hides it.
void TmavTableView::applySort(int shownColumn, Qt::SortOrder order, bool useCache) {
  Filter->sortTyped(shownColumn, order, useCache);
  for (QTreeView* view : {static_cast<QTreeView*>(Tree), static_cast<QTreeView*>(Frozen)}) {
    view->header()->setSortIndicatorShown(shownColumn >= 0);
    if (shownColumn >= 0) view->header()->setSortIndicator(shownColumn, order);
  }
}

// Context menus.

int TmavTableView::addMenuItem(int position, const std::string& text) {
  auto* action = new QAction(QString::fromStdString(text), RowMenu);
  // The id is stored in the action and not derived from its place, so it stays right when items
  // are later inserted before it.
  const int id = NextMenuId++;
  action->setData(id);
  const QList<QAction*> actions = RowMenu->actions();
  // A position outside the menu appends. With three items, position 1 puts the new one before the
  // second, while -1 or 3 puts it at the end.
  RowMenu->insertAction(position >= 0 && position < actions.size() ? actions[position] : nullptr, action);
  return id;
}

// A separator takes its id from the same counter as the items, so setMenuItemHidden can hide it
// too.
int TmavTableView::addMenuSeparator(int position) {
  const int id = addMenuItem(position, {});
  for (QAction* action : RowMenu->actions())
    if (action->data().toInt() == id) action->setSeparator(true);
  return id;
}

void TmavTableView::setMenuItemHidden(int item, bool hide) {
  for (QAction* action : RowMenu->actions())
    if (action->data().toInt() == item) action->setVisible(!hide);
}

void TmavTableView::hideAllMenuItems(bool hide) {
  for (QAction* action : RowMenu->actions()) action->setVisible(!hide);
}

void TmavTableView::showRowMenu(const QPoint& pos) {
  const QList<QAction*> actions = RowMenu->actions();
  // Qt would open a menu of nothing but separators or hidden items, so it is not opened at all
  // without a visible real item.
  if (std::none_of(actions.begin(), actions.end(), [](QAction* a) { return a->isVisible() && !a->isSeparator(); })) return;
  // Kept until the user picks an item, when the triggered handler passes it to the event.
  MenuItem = itemOf(Tree->indexAt(pos));
  RowMenu->popup(Tree->viewport()->mapToGlobal(pos));
}

// Builds the menu anew for each opening, since its items depend on the column, the active filters
// and the grouping. The menu frees itself when closed.
void TmavTableView::showHeaderMenu(const QPoint& pos) {
  const int shown = Tree->header()->logicalIndexAt(pos);
  const int column = Model->sourceColumnOf(shown);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("headerMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Beside the last section there is no column under the mouse; the entries that concern one
  // column are left out then.
  if (column >= 0 && ShowFilterDialog) {
    menu->addAction(QStringLiteral("Фильтр…"), this, [this, column, shown] {
      bool ok = false;
      const QString caption = Model->headerData(shown, Qt::Horizontal, Qt::DisplayRole).toString();
      const QString text = QInputDialog::getText(this, caption, QStringLiteral("Условие (=, <>, <, <=, >, >=):"),
                                                 QLineEdit::Normal, columnFilter(column), &ok);
      // ok tells a cancelled dialog from one confirmed with the text removed: cancelling keeps the
      // old filter, confirming passes the new text on even when it is empty.
      if (ok) setColumnFilter(column, text);
    });
  }
  if (ShowFiltersMenu) {
    // One entry per filtered column, whichever header was clicked, so a filter can be lifted from
    // a column that is itself hidden.
    for (int filtered : Filter->filteredColumns()) {
      const QString caption = Model->headerData(firstShownColumn(filtered), Qt::Horizontal, Qt::DisplayRole).toString();
      menu->addAction(QStringLiteral("Снять фильтр «%1»: %2").arg(caption, columnFilter(filtered)), this,
                      [this, filtered] { setColumnFilter(filtered, {}); });
    }
    if (!Filter->filteredColumns().empty()) menu->addAction(QStringLiteral("Снять все фильтры"), this, &TmavTableView::filterReset);
  }
  menu->addSeparator();
  if (TreeColumn >= 0) {
    menu->addAction(QStringLiteral("Без группировки"), this, [this] { setTreeModeColumn(-1); });
  }
  // Grouping is not offered for the column already grouped by, nor for one setTreeModeColumn would
  // refuse because of TreeOnlyColumn.
  if (column >= 0 && column != TreeColumn && (TreeOnlyColumn < 0 || TreeOnlyColumn == column)) {
    menu->addAction(QStringLiteral("Группировать по столбцу"), this, [this, column] { setTreeModeColumn(column); });
  }
  menu->addSeparator();
  // open() returns at once and the dialog deletes itself when closed, so nobody has to hold the
  // pointer.
  menu->addAction(QStringLiteral("Столбцы…"), this, [this] { createColumnsDialog()->open(); });
  menu->popup(Tree->header()->mapToGlobal(pos));
}

QDialog* TmavTableView::createColumnsDialog() {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("columnsDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Столбцы"));
  auto* layout = new QVBoxLayout(dialog);
  auto* list = new QListWidget(dialog);
  list->setObjectName(QStringLiteral("columns"));
  // The list's row number is the source column number, and the accepted handler relies on that.
  // Hidden columns are listed as well, unchecked, or they could not be brought back.
  for (int column = 0; column < Model->sourceColumnCount(); ++column) {
    auto* item = new QListWidgetItem(Model->headerData(firstShownColumn(column), Qt::Horizontal, Qt::DisplayRole).toString(), list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(columnIsHidden(column) ? Qt::Unchecked : Qt::Checked);
  }
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  if (ShowExportButton) {
    // A button with the action role does not close the dialog, so the column choice can go on
    // after an export.
    QPushButton* exportButton = buttons->addButton(QStringLiteral("Экспорт…"), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    connect(exportButton, &QPushButton::clicked, dialog, [this, dialog] {
      const QString file = QFileDialog::getSaveFileName(dialog, QStringLiteral("Экспорт"), QString(), QStringLiteral("Excel (*.xlsx)"));
      if (!file.isEmpty()) exportToChosenFile(file);
    });
  }
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, list] {
    // The check marks take effect on OK only. The loop is bounded by both counts because the
    // dialog does not block and the source may have changed its columns meanwhile.
    for (int column = 0; column < list->count() && column < Model->sourceColumnCount(); ++column)
      setColumnHidden(column, list->item(column)->checkState() != Qt::Checked);
    dialog->accept();
  });
  return dialog;
}

// Tree mode.

bool TmavTableView::setTreeModeColumn(int column) {
  // Groups the table by a source column, or ungroups it for a negative one. Returns false, with no
  // event raised, if the column is not allowed or not shown; asking for the present column returns
  // true, also without events.
  column = std::max(column, -1);
  if (column == TreeColumn) return true;
  // The restriction applies to grouping alone: -1 gets through even when TreeOnlyColumn is set.
  if (column >= 0 && ((TreeOnlyColumn >= 0 && column != TreeOnlyColumn) || firstShownColumn(column) < 0)) return false;
  const bool toTree = column >= 0;
  _ext_BeforeTreeModeChanged(toTree);
  ExpandedKeys.clear();
  // Comes before attachViewModel, which chooses between the grouping and the filter model by this
  // field.
  TreeColumn = column;
  Group->setGroupColumn(toTree ? firstShownColumn(column) : -1);
  attachViewModel();
  _ext_AfterTreeModeChanged(toTree);
  return true;
}

int TmavTableView::treeModeColumn() const { return TreeColumn; }

// An item counts as expanded when the group that holds it is open. Items have no children of their
// own here, hence index.parent().
bool TmavTableView::isItemExpanded(iRecordBase* item) const {
  if (TreeColumn < 0) return false;
  const QModelIndex index = fromBaseRow(Model->rowOfItem(item));
  return index.isValid() && Tree->isExpanded(index.parent());
}

// Opens or closes the item's whole group. It goes through the view's signals, so the frozen view
// follows and OnExpandStateChanged is raised, which expandAll and collapseAll do not cause.
void TmavTableView::setItemExpanded(iRecordBase* item, bool expanded) {
  if (TreeColumn < 0) return;
  const QModelIndex index = fromBaseRow(Model->rowOfItem(item));
  if (index.isValid()) Tree->setExpanded(index.parent(), expanded);
}

void TmavTableView::expandToItem(iRecordBase* item, bool flag) {
  const QModelIndex index = fromBaseRow(Model->rowOfItem(item));
  if (!index.isValid()) return;
  // In a flat table there is no parent to open, and at most the scrolling below remains.
  if (index.parent().isValid()) Tree->expand(index.parent());
  if (flag) Tree->scrollTo(index);
}

void TmavTableView::expandAll() {
  Tree->expandAll();
  // The signal connections that keep the frozen view in step hear nothing from expandAll, so it is
  // opened by a call of its own.
  Frozen->expandAll();
  // These report no expand of their own.
  if (AutoResizeTreeColumn && TreeColumn >= 0) Tree->resizeColumnToContents(0);
}

void TmavTableView::collapseAll() {
  Tree->collapseAll();
  Frozen->collapseAll();
  if (AutoResizeTreeColumn && TreeColumn >= 0) Tree->resizeColumnToContents(0);
}

// Notes the open groups by the text of their key and not by position, since a rebuild can move
// them: if open group "B" stood at 1 and a new "AA" pushes it to 2, it is still found.
void TmavTableView::rememberExpanded() {
  if (TreeColumn < 0 || Tree->model() != Group) return;
  ExpandedKeys.clear();
  for (int group = 0; group < Group->rowCount(); ++group)
    if (Tree->isExpanded(Group->index(group, 0))) ExpandedKeys.push_back(Group->groupKey(group).describe());
}

void TmavTableView::afterReset(QTreeView* view) {
  // Setting the model also resets a view, both at construction and on teardown; the check leaves
  // those cases, and the flat table, alone.
  if (Destroying || TreeColumn < 0 || view->model() != Group) return;
  if (view == Tree) {
    restoreExpanded();
    return;
  }
  // The frozen view copies the main tree's state instead of the stored keys. If the main tree was
  // reset first, the expand signals it sent are lost in this view's own reset, and the copy makes
  // up for them. If it resets later, its signals open the groups here.
  for (int group = 0; group < Group->rowCount(); ++group) {
    const QModelIndex index = Group->index(group, 0);
    view->setFirstColumnSpanned(group, {}, true);
    view->setExpanded(index, Tree->isExpanded(index));
  }
}

// Sets the title spans and reopens the groups noted by rememberExpanded. Quiet holds back just the
// control's own event: the views' signals still flow, so the frozen view opens the same groups.
void TmavTableView::restoreExpanded() {
  if (TreeColumn < 0 || Tree->model() != Group) return;
  // Groups rebuilt after a change open again as they were, without events.
  Quiet = true;
  for (int group = 0; group < Group->rowCount(); ++group) {
    const QModelIndex index = Group->index(group, 0);
    // Under a frozen column a spanned group title would show past it.
    Tree->setFirstColumnSpanned(group, {}, !FrozenEnabled);
    Frozen->setFirstColumnSpanned(group, {}, true);
    const std::string key = Group->groupKey(group).describe();
    // A key noted earlier whose group no longer exists simply matches nothing.
    if (std::find(ExpandedKeys.begin(), ExpandedKeys.end(), key) != ExpandedKeys.end()) Tree->expand(index);
  }
  Quiet = false;
}

// Status line.

void TmavTableView::setUserInfoText(const QString& text) {
  UserInfoText = text;
  updateStatus();
}

void TmavTableView::setTableShortInfo(const QString& text) {
  TableShortInfo = text;
  updateStatus();
}

QString TmavTableView::statusText() const {
  // Rows are counted in the filter model even in tree mode, so group titles do not add to the
  // number. With 10 rows of which 4 pass the filter, the line begins "Строк: 4 из 10"; unfiltered
  // it gives the total alone.
  const int total = Model->rowCount(), shown = Filter->rowCount();
  QString text = shown == total ? QStringLiteral("Строк: %1").arg(total) : QStringLiteral("Строк: %1 из %2").arg(shown).arg(total);
  for (const QString& part : {TableShortInfo, UserInfoText})
    if (!part.isEmpty()) text += QStringLiteral("   ") + part;
  return text;
}

void TmavTableView::updateStatus() {
  if (!Destroying) Status->setText(statusText());
}

// Scrolling and palette.

void TmavTableView::scrollBy(int orientation, int step, int count, int direction) {
  QScrollBar* bar = orientation == Qt::Horizontal ? Tree->horizontalScrollBar() : Tree->verticalScrollBar();
  // A step of 1 moves by pages, another value by single lines; direction 1 goes towards the start.
  // From 40 with a page of 10, two pages with direction 1 lead to 20. The scroll bar itself keeps
  // the value within its range.
  const int unit = step == 1 ? bar->pageStep() : bar->singleStep();
  bar->setValue(bar->value() + (direction == 1 ? -1 : 1) * unit * count);
}

TColor TmavTableView::getPalleteColor(int group, int role) const {
  // Group and role arrive as plain numbers and are checked before the cast to Qt's enums. An
  // invalid pair reads as 0. QPalette::All is refused here, as it names no single group to read,
  // yet is accepted by setPalleteColor.
  const bool validGroup = (group >= QPalette::Active && group < QPalette::NColorGroups) || group == QPalette::Current;
  if (!validGroup || role < 0 || role >= QPalette::NColorRoles) return 0;
  return QRgbToColor(Tree->palette().color(static_cast<QPalette::ColorGroup>(group), static_cast<QPalette::ColorRole>(role)).rgb());
}

void TmavTableView::setPalleteColor(int group, int role, TColor color) {
  const bool validGroup = (group >= QPalette::Active && group < QPalette::NColorGroups) || group == QPalette::Current ||
                          group == QPalette::All;
  if (!validGroup || role < 0 || role >= QPalette::NColorRoles) return;
  QPalette palette = Tree->palette();
  palette.setColor(static_cast<QPalette::ColorGroup>(group), static_cast<QPalette::ColorRole>(role),
                   QColor::fromRgba(ColorToQRgb(color)));
  // Both views get the palette, so the frozen column keeps the colours of the rows it covers.
  Tree->setPalette(palette);
  Frozen->setPalette(palette);
}

// Frozen first column.

void TmavTableView::updateFrozen() {
  if (Destroying) return;
  // Taken in visual order, so the frozen column is whichever visible one stands first at the
  // moment, also after the user has dragged another there.
  const std::vector<int> columns = shownColumns();
  if (!FrozenEnabled || columns.empty()) {
    Frozen->hide();
    return;
  }
  const int first = columns.front();
  // The frozen view shares the whole model and hides every column but the first one shown.
  for (int column = 0; column < Model->columnCount(); ++column) Frozen->setColumnHidden(column, column != first);
  Frozen->header()->moveSection(Frozen->header()->visualIndex(first), 0);
  Frozen->setColumnWidth(first, Tree->columnWidth(first));
  Frozen->setHeaderHidden(Tree->isHeaderHidden());
  const int frame = Tree->frameWidth();
  // It starts inside the tree's frame and covers header and rows, but not a horizontal scroll bar,
  // which lies outside the viewport. With a frame of 1, a header of 24 and a viewport of 300
  // pixels it lies at 1, 1 and is 324 high.
  Frozen->setGeometry(frame, frame, Tree->columnWidth(first),
                      Tree->viewport()->height() + (Tree->isHeaderHidden() ? 0 : Tree->header()->height()));
  // Brings the rows level again, since the view may have been hidden or resized since the last
  // scroll.
  Frozen->verticalScrollBar()->setValue(Tree->verticalScrollBar()->value());
  Frozen->show();
  Frozen->raise();
}

// Column order and widths in the registry.

std::string TmavTableView::columnsKeyPath() const {
  // Returns an empty path for a table without a caption, which saveColumns and restoreColumns take
  // as having nowhere to store.
  std::string caption = TableCaption().toStdString();
  if (caption.empty()) return {};
  // A caption is one key, whatever it holds.
  std::replace_if(caption.begin(), caption.end(), [](char c) { return c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20; }, '_');
  std::string path = "Software\\MAV\\ArcProgram";
  std::string title = ApplicationTitle();
  std::replace_if(title.begin(), title.end(), [](char c) { return c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20; }, '_');
  // The title is an optional level: empty or made of dots, it is left out. The caption cannot be
  // left out, or the table would write into the parent key, so there dots become "_". A caption
  // "a/b" gives the key "a_b".
  if (!title.empty() && title != "." && title != "..") path += "\\" + title;
  if (caption == "." || caption == "..") caption = "_";
  return path + "\\" + caption;
}

void TmavTableView::saveColumns() const {
  const std::string path = columnsKeyPath();
  const int count = Model->columnCount();
  if (!RestoreColumns || path.empty() || count == 0) return;
  std::string order, widths;
  // The order lists logical columns by visual place, the widths go by logical column. With column
  // 2 dragged to the front of three, the order reads "2,0,1", while the first width still belongs
  // to column 0.
  for (int visual = 0; visual < count; ++visual) order += (visual ? "," : "") + std::to_string(Tree->header()->logicalIndex(visual));
  for (int column = 0; column < count; ++column) widths += (column ? "," : "") + std::to_string(Tree->columnWidth(column));
  // Runs from the destructor too, where an exception getting out would end the program.
  try {
    auto key = Registry::OpenKey(RegistryRoot::CurrentUser, path, true);
    if (!key) return;
    key->WriteString("ColumnsOrder", order);
    key->WriteString("ColumnsWidth", widths);
  } catch (...) {
    // Unsaved column settings are no reason to fail closing a table.
  }
}

void TmavTableView::restoreColumns() {
  const std::string path = columnsKeyPath();
  const int count = Model->columnCount();
  // Restores once per column count: model resets call this again and again, and a second run would
  // undo what the user has dragged since. A different count makes it read the settings anew.
  if (!RestoreColumns || path.empty() || count == 0 || RestoredColumnCount == count) return;
  std::vector<int> order, widths;
  try {
    const auto key = Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, path);
    if (!key) return;
    for (QStringView part : QString::fromStdString(key->ReadString("ColumnsOrder")).split(u',')) order.push_back(part.toInt());
    for (QStringView part : QString::fromStdString(key->ReadString("ColumnsWidth")).split(u',')) widths.push_back(part.toInt());
  } catch (...) {
    // The columns keep their own order and widths.
    mav::log::Caught("Чтение порядка и ширины колонок таблицы");
    return;
  }
  // Settings saved for another number of columns do not fit and are dropped whole, leaving
  // RestoredColumnCount as it was.
  if (static_cast<int>(order.size()) != count || static_cast<int>(widths.size()) != count) return;
  RestoredColumnCount = count;
  // Places are filled from the left, so a move does not disturb those already set. For "2,1,0" the
  // header goes from 0,1,2 to 2,0,1 and then to 2,1,0. Numbers out of range are skipped.
  for (int visual = 0; visual < count; ++visual) {
    const int logical = order[visual];
    if (logical < 0 || logical >= count) continue;
    Tree->header()->moveSection(Tree->header()->visualIndex(logical), visual);
  }
  // A stored width of 0, which the header reports for a hidden column, is passed over, so the
  // column does not come back without a width.
  for (int column = 0; column < count; ++column)
    if (widths[column] > 0) Tree->setColumnWidth(column, widths[column]);
  updateFrozen();
}

}  // namespace mav
