/*
 * Runs two modal pickers, one for archives and one for parameters, that shift object pointers
 * between two lists owned by the caller. Buttons and double clicks gather the picked objects, pass
 * them one by one to Move, which edits the lists at once, and then call Refresh so the data
 * sources, and through them the grids, catch up. OK therefore has nothing left to apply, while
 * Cancel refills the lists from copies taken at the end of the constructor. The constructor
 * reports through Ok whether there was anything to pick from, and the caller has to look at it
 * before showing the window.
 */
#include "admin/select_pickers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "archive/periodic_arc.h"
#include "catalogue/task_book.h"

namespace mavArc {
namespace {

// The reserve-period column's editor: a fixed list.
class RsrvPeriodDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The box is not editable, so the user can pick just the fixed texts. The base class's editor is
  // replaced entirely, which is why the two methods below may cast to QComboBox without a check.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* box = new QComboBox(parent);
    for (const char* item : mavArcRsrvPeriodItems) box->addItem(QString::fromUtf8(item));
    return box;
  }
  // A text that is not among the items leaves the current item as it is, which for a freshly
  // filled box is the first one.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    static_cast<QComboBox*>(editor)->setCurrentText(index.data(Qt::EditRole).toString());
  }
  // Hands over the visible text, not the index, so the data source has to understand the same
  // texts that mavArcRsrvPeriodItems lists.
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
  }
};

QPushButton* MoveButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFixedWidth(40);
  return button;
}

QString CountText(int count) { return QStringLiteral("Кол-во: %1").arg(count); }

// Lays out two sides with the move buttons between them and OK/Отмена below.
void LayOut(QDialog* dialog, QWidget* left, QWidget* right, const std::vector<QPushButton*>& moves, QPushButton* ok,
            QPushButton* cancel) {
  // Equal stretches above and below keep the buttons in the middle of the height. Both sides get
  // factor 1 further down, so they share the width left over by the button column.
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  for (QPushButton* b : moves) middle->addWidget(b);
  middle->addStretch();
  auto* sides = new QHBoxLayout;
  sides->addWidget(left, 1);
  sides->addLayout(middle);
  sides->addWidget(right, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(ok);
  bottom->addWidget(cancel);
  // Making the layout with the dialog as parent installs it and adopts the side widgets, which
  // Side creates without a parent.
  auto* all = new QVBoxLayout(dialog);
  all->addLayout(sides, 1);
  all->addLayout(bottom);
}

// Stacks a list over its counter. Adding content and footer to the layout makes them children of
// the new widget, even if they were created as children of the dialog; the widget itself has no
// owner until LayOut places it.
QWidget* Side(QWidget* content, QLabel* footer) {
  auto* side = new QWidget;
  auto* layout = new QVBoxLayout(side);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content, 1);
  layout->addWidget(footer);
  return side;
}

// Copies the pointers in list order, not the objects, so the result is a record of membership and
// order. A null list gives an empty result.
template <class T, class TList>
std::vector<T*> Items(TList* list) {
  std::vector<T*> items;
  for (int i = 0; list && i < list->getCount(); ++i) items.push_back(list->Get(i));
  return items;
}

// Refills the list in the saved order. The saved pointers are used after Clear, so this relies on
// lists whose Clear leaves the objects alive.
template <class T, class TList>
void Restore(TList* list, const std::vector<T*>& items) {
  list->Clear();
  for (T* item : items) list->Add(item);
}

}  // namespace

// Task "Boiler" with parameter "T1" gives "Boiler\T1". Move deletes and adds tree nodes by this
// string, so it must match the paths the trees were built with. The parameter must have a task, as
// the pointer is not checked.
QString mavArcParTreePath(TmavArcPar* Par) {
  return QString::fromStdString(Par->get_Task()->Name) + u'\\' + QString::fromStdString(Par->Name);
}

// ---------------------------------------------------------------------------------------------
// Archives

TfrmSelectArc::TfrmSelectArc(TmavArcListArcTemplate* Available, TmavArcListArcTemplate* Chosen, bool Reserve, bool& Ok,
                             QWidget* parent)
    : TmavArcDialog(parent), Available(Available), Chosen(Chosen), Reserve(Reserve) {
  setWindowTitle(QStringLiteral("Выбор архивов"));
  SourceAvailable = std::make_unique<TmavArcAllArcDataSource>(Available);
  SourceChosen = std::make_unique<TmavArcSelectedArcDataSource>(Chosen, this);
  const std::vector<TmavGridColumn> columns = {{"", 0, false, 0, false},
                                               {QStringLiteral("Имя"), 1, true, 160, false},
                                               {QStringLiteral("Тип архива"), 2, true, 0, false},
                                               {QStringLiteral("Периодичный"), 3, true, 0, false},
                                               {QStringLiteral("Период"), 4, true, 0, false}};
  SourceAvailable->SetColumns(columns);
  // Five common columns take indexes 0 to 4, so the period column appended here gets index 5. The
  // delegate and the double click handler below use that number; a column inserted before it means
  // changing both.
  std::vector<TmavGridColumn> chosenColumns = columns;
  chosenColumns.push_back(
      {QStringLiteral("Период резервирования"), TmavArcSelectedArcDataSource::TagRsrvPeriod, Reserve, 0, true});
  SourceChosen->SetColumns(chosenColumns);

  GridAvailable = new TmavGridView(this);
  GridAvailable->setObjectName("GridAvailable");
  GridAvailable->SetDataSource(SourceAvailable.get());
  GridChosen = new TmavGridView(this);
  GridChosen->setObjectName("GridChosen");
  GridChosen->SetDataSource(SourceChosen.get());
  // The view does not take ownership of a column delegate, so the grid is made its parent to have
  // it deleted.
  GridChosen->setItemDelegateForColumn(5, new RsrvPeriodDelegate(GridChosen));
  // Editing starts from a click on an already selected cell or from the edit key. Double click is
  // not among the triggers, since it sends an archive back to the available side.
  GridChosen->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  FooterAvailable = new QLabel(this);
  FooterChosen = new QLabel(this);

  auto* add = MoveButton(this, "btnAdd", ">");
  auto* addAll = MoveButton(this, "btnAddAll", ">>");
  auto* remove = MoveButton(this, "btnRemove", "<");
  auto* removeAll = MoveButton(this, "btnRemoveAll", "<<");
  BtnOk = new QPushButton(QStringLiteral("OK"), this);
  BtnOk->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  LayOut(this, Side(GridAvailable, FooterAvailable), Side(GridChosen, FooterChosen), {add, addAll, remove, removeAll},
         BtnOk, BtnCancel);
  connect(add, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { AddOne(); }); });
  connect(addAll, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { AddAll(); }); });
  connect(remove, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { RemoveOne(); }); });
  connect(removeAll, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { RemoveAll(); }); });
  connect(GridAvailable, &QAbstractItemView::doubleClicked, this, [this] { mavArcRunGuarded(this, [this] { AddOne(); }); });
  connect(GridChosen, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // The constructor's parameter of the same name hides the member inside the lambda, hence the
    // explicit this.
    if (index.column() == 5 && this->Reserve) return;  // the period column edits
    mavArcRunGuarded(this, [this] { RemoveOne(); });
  });
  connect(BtnOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { Cancel(); });
  resize(760, 420);
  mavArcFitGrids(this, {GridAvailable, GridChosen});

  // Checked only after the widgets exist, because the destructor uses both grids even when the
  // window is refused.
  Ok = true;
  if (Available->getCount() == 0 && Chosen->getCount() == 0) {
    mavArcMessageBox(nullptr, QStringLiteral("В хранилище не создано ни одного архива"), mav::MessageKind::Warning);
    Ok = false;
    return;
  }
  // Must come before the first Move. Periods are saved for both lists, since an archive from
  // either side may get a new one while the window is open.
  BackupAvailable = Items<TmavArcBase>(Available);
  BackupChosen = Items<TmavArcBase>(Chosen);
  for (TmavArcBase* arc : BackupAvailable) BackupPeriods.emplace_back(arc, arc->PickerTypePeriodRsrv);
  for (TmavArcBase* arc : BackupChosen) BackupPeriods.emplace_back(arc, arc->PickerTypePeriodRsrv);
  Refresh();
}

// The sources are members and die before the base class deletes the child grids, so the grids let
// go of them first.
TfrmSelectArc::~TfrmSelectArc() {
  GridAvailable->SetDataSource(nullptr);
  GridChosen->SetDataSource(nullptr);
}

// Finds the archive by its Id together with its periodic flag and carries over the object the list
// itself holds. An archive no longer on the source side is skipped silently.
void TfrmSelectArc::Move(TmavArcBase* Arc, bool ToChosen) {
  TmavArcListArcTemplate* from = ToChosen ? Available : Chosen;
  TmavArcListArcTemplate* to = ToChosen ? Chosen : Available;
  int index = -1;
  TmavArcBase* found = from->GetArcOverId(Arc->Id, Arc->getIsPeriodic(), index);
  if (!found) return;
  // The object is added to the other list after this call, so Delete has to detach it without
  // destroying it.
  from->Delete(index);
  if (ToChosen && Reserve) {
    // Proposes a reserve period one step longer than the archive's own: a day archive gets
    // tprMonth, a month archive tprYear. Other periods and archives that are not periodic keep
    // tprDay. The proposal is made anew on each move to the chosen side, so a period edited
    // earlier is lost if the archive goes back and returns.
    TmavArcEnumTypePeriodRsrv period = tprDay;
    if (auto* periodic = dynamic_cast<TmavArcPeriodicArc*>(found)) {
      if (periodic->getTypePeriod() == tpDay) period = tprMonth;
      else if (periodic->getTypePeriod() == tpMonth) period = tprYear;
    }
    found->PickerTypePeriodRsrv = period;
  }
  to->Add(found);
}

// Needed after each batch of moves: Move changes just the lists and tells neither the grids nor
// the counters.
void TfrmSelectArc::Refresh() {
  SourceAvailable->DataChanged();
  SourceChosen->DataChanged();
  FooterAvailable->setText(CountText(Available->getCount()));
  FooterChosen->setText(CountText(Chosen->getCount()));
}

void TfrmSelectArc::AddOne() {
  // The selection is copied out before the first Move, because moving changes the list behind the
  // grid.
  std::vector<TmavArcBase*> picked = GridAvailable->SelectedObjects<TmavArcBase>();
  std::reverse(picked.begin(), picked.end());  // in the order the rows were selected
  for (TmavArcBase* arc : picked) Move(arc, true);
  Refresh();
  GridAvailable->clearSelection();
}

void TfrmSelectArc::AddAll() {
  while (Available->getCount() > 0) {
    const int before = Available->getCount();
    Move(Available->Get(0), true);
    // Move does nothing when the lookup fails, and the same first archive would then come up
    // forever. An unchanged count ends the loop; normally three archives take three passes.
    if (Available->getCount() == before) break;
  }
  Refresh();
}

void TfrmSelectArc::RemoveOne() {
  std::vector<TmavArcBase*> picked = GridChosen->SelectedObjects<TmavArcBase>();
  std::reverse(picked.begin(), picked.end());
  for (TmavArcBase* arc : picked) Move(arc, false);
  Refresh();
  GridChosen->clearSelection();
}

// Takes the first archive until none is left, with the same stop on an unchanged count as AddAll.
// Reserve periods are left as they are; Cancel is what puts them back.
void TfrmSelectArc::RemoveAll() {
  while (Chosen->getCount() > 0) {
    const int before = Chosen->getCount();
    Move(Chosen->Get(0), false);
    if (Chosen->getCount() == before) break;
  }
  Refresh();
}

// Goes back to the state at opening however many moves were made, including periods edited in the
// grid. Refresh follows the restoring so that the grids show the restored lists.
void TfrmSelectArc::Cancel() {
  Restore(Available, BackupAvailable);
  Restore(Chosen, BackupChosen);
  for (const auto& [arc, period] : BackupPeriods) arc->PickerTypePeriodRsrv = period;
  Refresh();
  SetModalResult(mrCancel);
}

// ---------------------------------------------------------------------------------------------
// Parameters

TfrmSelectPar::TfrmSelectPar(TmavArcListParTemplate* Available, TmavArcListParTemplate* Chosen, bool& Ok,
                             QWidget* parent)
    : TmavArcDialog(parent), Available(Available), Chosen(Chosen) {
  setWindowTitle(QStringLiteral("Выбор параметров"));
  const std::vector<TmavGridColumn> columns = {{"", 0, false, 0, false},
                                               {QStringLiteral("Имя"), 1, true, 160, false},
                                               {QStringLiteral("Код"), 2, true, 0, false},
                                               {QStringLiteral("Задача"), 3, true, 0, false}};
  SourceAvailable = std::make_unique<TmavArcAllParDataSource>(Available);
  SourceAvailable->SetColumns(columns);
  SourceChosen = std::make_unique<TmavArcSelectedParDataSource>(Chosen);
  SourceChosen->SetColumns(columns);

  // Builds one side and returns its widgets through the references, so both sides get the same
  // page order: 0 is the list, 1 the tree. Picked and showEvent depend on these numbers.
  const auto makeSide = [this](QTabWidget*& pages, TmavGridView*& grid, QTreeWidget*& tree, const char* name) {
    pages = new QTabWidget(this);
    pages->setObjectName(QString::fromLatin1(name));
    grid = new TmavGridView(pages);
    tree = new QTreeWidget(pages);
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    pages->addTab(grid, QStringLiteral("Список"));
    pages->addTab(tree, QStringLiteral("Дерево"));
  };
  makeSide(PagesAvailable, GridAvailable, TreeAvailable, "PagesAvailable");
  makeSide(PagesChosen, GridChosen, TreeChosen, "PagesChosen");
  GridAvailable->SetDataSource(SourceAvailable.get());
  GridChosen->SetDataSource(SourceChosen.get());
  FooterAvailable = new QLabel(this);
  FooterChosen = new QLabel(this);

  auto* add = MoveButton(this, "btnAdd", ">");
  auto* addAll = MoveButton(this, "btnAddAll", ">>");
  auto* remove = MoveButton(this, "btnRemove", "<");
  auto* removeAll = MoveButton(this, "btnRemoveAll", "<<");
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
  LayOut(this, Side(PagesAvailable, FooterAvailable), Side(PagesChosen, FooterChosen), {add, addAll, remove, removeAll},
         ok, cancel);
  connect(add, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { AddOne(); }); });
  connect(addAll, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { AddAll(); }); });
  connect(remove, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { RemoveOne(); }); });
  connect(removeAll, &QPushButton::clicked, this, [this] { mavArcRunGuarded(this, [this] { RemoveAll(); }); });
  connect(GridAvailable, &QAbstractItemView::doubleClicked, this, [this] { mavArcRunGuarded(this, [this] { AddOne(); }); });
  connect(GridChosen, &QAbstractItemView::doubleClicked, this, [this] { mavArcRunGuarded(this, [this] { RemoveOne(); }); });
  // A double click on a tree moves only a parameter node (a node without children).
  const auto treeClick = [this](QTreeWidget* tree, bool add) {
    // Tests the selection rather than the clicked item, because the selection is what Picked will
    // read.
    const auto selected = tree->selectedItems();
    if (selected.isEmpty() || selected.front()->childCount() > 0) return;
    mavArcRunGuarded(this, [this, add] { add ? AddOne() : RemoveOne(); });
  };
  // treeClick is a local of the constructor, so it is captured by value; a reference would dangle
  // once the constructor returns.
  connect(TreeAvailable, &QTreeWidget::itemDoubleClicked, this, [=] { treeClick(TreeAvailable, true); });
  connect(TreeChosen, &QTreeWidget::itemDoubleClicked, this, [=] { treeClick(TreeChosen, false); });
  connect(ok, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  resize(760, 460);
  mavArcFitGrids(this, {GridAvailable, GridChosen});

  // On the early return below the tree node helpers stay null, and Move dereferences them, so the
  // window must not be used once Ok is false.
  Ok = true;
  if (Available->getCount() == 0 && Chosen->getCount() == 0) {
    mavArcMessageBox(nullptr, QStringLiteral("В хранилище не создано ни одного параметра"), mav::MessageKind::Warning);
    Ok = false;
    return;
  }
  // The trees are filled once from the lists as they stand here. From then on Move keeps lists and
  // trees in step, node by node.
  NodesAvailable = std::make_unique<TmavArcListParTreeNodes>(TreeAvailable, Available);
  NodesChosen = std::make_unique<TmavArcListParTreeNodes>(TreeChosen, Chosen);
  TreeAvailable->sortItems(0, Qt::AscendingOrder);
  TreeChosen->sortItems(0, Qt::AscendingOrder);
  BackupAvailable = Items<TmavArcPar>(Available);
  BackupChosen = Items<TmavArcPar>(Chosen);
  // The tree is the current page until the window is shown, when showEvent turns to the list. A
  // Picked call before that reads the tree.
  PagesAvailable->setCurrentIndex(1);
  PagesChosen->setCurrentIndex(1);
  Refresh();
}

// As with the archives, the grids outlive the source members and are detached first. The node
// helpers also go before the trees they work on.
TfrmSelectPar::~TfrmSelectPar() {
  GridAvailable->SetDataSource(nullptr);
  GridChosen->SetDataSource(nullptr);
}

void TfrmSelectPar::showEvent(QShowEvent* event) {
  PagesAvailable->setCurrentIndex(0);
  PagesChosen->setCurrentIndex(0);
  TmavArcDialog::showEvent(event);
}

// Changes four things together: both lists and both trees. When the Id is not found it returns
// before touching any of them, so they stay consistent. The path is taken once and serves for
// removing the node on one side and adding it on the other.
void TfrmSelectPar::Move(TmavArcPar* Par, bool ToChosen) {
  TmavArcListParTemplate* from = ToChosen ? Available : Chosen;
  TmavArcListParTemplate* to = ToChosen ? Chosen : Available;
  int index = -1;
  TmavArcPar* found = from->GetParOverId(Par->Id, index);
  if (!found) return;
  from->Delete(index);
  to->Add(found);
  const QString path = mavArcParTreePath(found);
  (ToChosen ? NodesAvailable : NodesChosen)->DeleteTreeNodePar(path);
  (ToChosen ? NodesChosen : NodesAvailable)->AddTreeNodePar(path, QVariant::fromValue(found));
}

std::vector<TmavArcPar*> TfrmSelectPar::Picked(bool FromAvailable) {
  QTabWidget* pages = FromAvailable ? PagesAvailable : PagesChosen;
  std::vector<TmavArcPar*> picked;
  // The visible page decides which selection counts; one left on the hidden page is ignored.
  if (pages->currentIndex() == 0) {
    picked = (FromAvailable ? GridAvailable : GridChosen)->SelectedObjects<TmavArcPar>();
    std::reverse(picked.begin(), picked.end());  // in the order the rows were selected
    return picked;
  }
  QTreeWidget* tree = FromAvailable ? TreeAvailable : TreeChosen;
  const auto selected = tree->selectedItems();
  if (selected.isEmpty()) return picked;
  QTreeWidgetItem* first = selected.front();
  // Deselected while the item surely exists, as the caller's moves may remove it. Other selected
  // nodes are not visited and keep their selection.
  first->setSelected(false);
  std::vector<QTreeWidgetItem*> stack{first};
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    // A node that holds no parameter pointer yields null here and contributes just its children.
    if (auto* par = item->data(0, Qt::UserRole).value<TmavArcPar*>()) picked.push_back(par);
    // Pushed last to first because the stack hands back the latest entry: children A, B, C go in
    // as C, B, A and come out as A, B, C.
    for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
  }
  return picked;
}

// Moved nodes are added without regard to order, so both trees are sorted again here.
void TfrmSelectPar::Refresh() {
  SourceAvailable->DataChanged();
  SourceChosen->DataChanged();
  TreeAvailable->sortItems(0, Qt::AscendingOrder);
  TreeChosen->sortItems(0, Qt::AscendingOrder);
  FooterAvailable->setText(CountText(Available->getCount()));
  FooterChosen->setText(CountText(Chosen->getCount()));
}

void TfrmSelectPar::AddOne() {
  TreeAvailable->setUpdatesEnabled(false);
  TreeChosen->setUpdatesEnabled(false);
  // Picked runs once, before the first Move, and returns parameters rather than tree items, so
  // nodes vanishing during the loop do no harm. Painting is off meanwhile to avoid a redraw per
  // node.
  for (TmavArcPar* par : Picked(true)) Move(par, true);
  TreeAvailable->setUpdatesEnabled(true);
  TreeChosen->setUpdatesEnabled(true);
  Refresh();
  GridAvailable->clearSelection();
}

void TfrmSelectPar::AddAll() {
  while (Available->getCount() > 0) {
    const int before = Available->getCount();
    Move(Available->Get(0), true);
    // Stops when Move could not find the parameter, which would otherwise repeat endlessly.
    if (Available->getCount() == before) break;
  }
  Refresh();
}

void TfrmSelectPar::RemoveOne() {
  TreeAvailable->setUpdatesEnabled(false);
  TreeChosen->setUpdatesEnabled(false);
  for (TmavArcPar* par : Picked(false)) Move(par, false);
  TreeAvailable->setUpdatesEnabled(true);
  TreeChosen->setUpdatesEnabled(true);
  Refresh();
  GridChosen->clearSelection();
}

void TfrmSelectPar::RemoveAll() {
  while (Chosen->getCount() > 0) {
    const int before = Chosen->getCount();
    Move(Chosen->Get(0), false);
    if (Chosen->getCount() == before) break;
  }
  Refresh();
}

// Puts back the caller's lists only. The trees keep the moved nodes, so a dialog object serves for
// one showing.
void TfrmSelectPar::Cancel() {
  Restore(Available, BackupAvailable);
  Restore(Chosen, BackupChosen);
  SetModalResult(mrCancel);
}

}  // namespace mavArc
