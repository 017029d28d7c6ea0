/*
 * Two dialogs over the view groups. The first shows them as a sorted grid and as a tree; both
 * pages write the picked name to SelectedName, and the actions work from that name, because a
 * refresh drops the grid's selection. TreeMarked says that something changed, and PageChanged then
 * rebuilds or empties the tree, depending on the page shown. The second dialog edits one group on
 * WorkCopy: parameters move between Outside and the copy's list, grids and trees follow, and
 * ActionOk hands the copy to storage.
 */
#include "admin/view_group_forms.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "admin/select_pickers.h"
#include "admin/user_dialogs.h"
#include "app/general_helpers.h"
#include "catalogue/par_book.h"
#include "catalogue/task_book.h"
#include "catalogue/view_groups.h"
#include "storage/ib_storage.h"

namespace mavArc {
namespace {

constexpr char kMarkedForDeletion[] = "/*ПОМЕЧЕН НА УДАЛЕНИЕ*/";

QString Q(const std::string& text) { return QString::fromStdString(text); }

QString CountText(int count) { return QStringLiteral("Кол-во: %1").arg(count); }

// Sorts every level of a tree, children before their parents, with a comparison.
void SortLevels(QTreeWidgetItem* parent, const std::function<bool(QTreeWidgetItem*, QTreeWidgetItem*)>& less) {
  // Lower levels go first because TreeLess judges a branch by its first leaf, which is settled
  // only when the branch itself is in order. The stable sort leaves equal items in their present
  // order.
  for (int i = 0; i < parent->childCount(); ++i) SortLevels(parent->child(i), less);
  QList<QTreeWidgetItem*> children = parent->takeChildren();
  std::stable_sort(children.begin(), children.end(), less);
  parent->addChildren(children);
}

// Every item of a tree, depth first.
void DepthFirst(QTreeWidgetItem* parent, const std::function<void(QTreeWidgetItem*)>& visit) {
  for (int i = 0; i < parent->childCount(); ++i) {
    visit(parent->child(i));
    DepthFirst(parent->child(i), visit);
  }
}

int CountItems(QTreeWidgetItem* parent) {
  int count = 0;
  DepthFirst(parent, [&](QTreeWidgetItem*) { ++count; });
  return count;
}

QPushButton* MoveButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFixedWidth(40);
  return button;
}

}  // namespace

void TmavGroupTree::dropEvent(QDropEvent* event) {
  QTreeWidgetItem* target = itemAt(event->position().toPoint());
  QTreeWidgetItem* dragged = currentItem();
  // The base class is not called and the action is set to ignore: after a drag that ends as a move
  // the view would remove the dragged item itself. OnDrop alone moves the nodes; a drop on empty
  // space has no target and changes nothing.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  if (OnDrop && dragged && target) OnDrop(dragged, target);
}

// ---------------------------------------------------------------------------------------------
// The groups window

TfrmViewGroups::TfrmViewGroups(TmavArcIBStorage* Storage, TmavArcListViewGroup* List, bool Select, bool AllPars,
                               bool RememberPlacement, bool EditAllowed, QWidget* parent)
    : TmavArcDialog(parent),
      Storage(Storage),
      List(List),
      SelectMode(Select),
      AllPars(AllPars),
      EditAllowed(EditAllowed),
      RememberPlacement(RememberPlacement) {
  Build(Select, false, RememberPlacement);
}

TfrmViewGroups::TfrmViewGroups(TmavArcIBStorage* Storage, TmavArcListViewGroup* List, bool AllPars,
                               std::function<void()> OnChoose, bool RememberPlacement, bool EditAllowed, QWidget* parent)
    : TmavArcDialog(parent),
      Storage(Storage),
      List(List),
      OnChoose(std::move(OnChoose)),
      Popup(true),
      AllPars(AllPars),
      EditAllowed(EditAllowed),
      RememberPlacement(RememberPlacement) {
  Build(false, true, RememberPlacement);
}

// Source is a member and is destroyed before the child widgets, which go in the QWidget
// destructor, so the grid lets go of it first.
TfrmViewGroups::~TfrmViewGroups() { Grid->SetDataSource(nullptr); }

void TfrmViewGroups::Build(bool Select, bool Popup, bool Remember) {
  setWindowTitle(QStringLiteral("Группы параметров просмотра"));
  Source = std::make_unique<TmavListGroupDataSource>(List, AllPars);
  // Tags equal positions here, and SetUserSort goes by position: the hidden column 1 is the key
  // for the user's order, column 2 for the alphabet.
  Source->SetColumns({{"", 0, false, 0, false}, {"", 1, false, 0, false}, {QStringLiteral("Имя"), 2, true, 0, false}});

  pBackground = new QWidget(this);
  pBackground->setObjectName("pBackground");
  Pages = new QTabWidget(pBackground);
  Grid = new TmavGridView(Pages);
  Grid->horizontalHeader()->hide();
  Grid->horizontalHeader()->setStretchLastSection(true);
  Grid->setShowGrid(false);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->SetSearchTag(2);
  Grid->SetDataSource(Source.get());
  Tree = new TmavGroupTree(Pages);
  Tree->setHeaderHidden(true);
  if (EditAllowed) {
    Tree->setDragEnabled(true);
    Tree->setAcceptDrops(true);
    Tree->setDragDropMode(QAbstractItemView::InternalMove);
  }
  Tree->OnDrop = [this](QTreeWidgetItem* dragged, QTreeWidgetItem* target) { return DropNode(dragged, target); };
  Pages->addTab(Grid, QStringLiteral("Список"));
  Pages->addTab(Tree, QStringLiteral("Дерево"));
  Footer = new QLabel(pBackground);

  auto* side = new QWidget(pBackground);
  auto* sideLayout = new QVBoxLayout(side);
  BtnAdd = new QPushButton(QStringLiteral("Добавить"), side);
  BtnAdd->setToolTip(QStringLiteral("Добавить новую группу параметров"));
  BtnAdd->setShortcut(QKeySequence("Ctrl+N"));
  BtnChange = new QPushButton(QStringLiteral("Изменить"), side);
  BtnChange->setToolTip(QStringLiteral("Изменить выбранную группу параметров"));
  BtnChange->setShortcut(QKeySequence("Ctrl+O"));
  BtnDelete = new QPushButton(QStringLiteral("Удалить"), side);
  BtnClose = new QPushButton(QStringLiteral("Закрыть"), side);
  for (QPushButton* b : {BtnAdd, BtnChange, BtnDelete}) sideLayout->addWidget(b);
  sideLayout->addStretch();
  sideLayout->addWidget(BtnClose);

  auto* left = new QWidget(pBackground);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(Pages, 1);
  leftLayout->addWidget(Footer);
  Splitter = new QSplitter(pBackground);
  Splitter->addWidget(left);
  Splitter->addWidget(side);
  // Collapsible, since the popup gives the side panel the size 0 below; the disabled handle keeps
  // the user from dragging the divider.
  Splitter->setChildrenCollapsible(true);
  Splitter->handle(1)->setEnabled(false);

  BottomPanel = new QWidget(pBackground);
  auto* bottom = new QHBoxLayout(BottomPanel);
  BtnSelect = new QPushButton(QStringLiteral("Выбрать"), BottomPanel);
  BtnSelect->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Отмена"), BottomPanel);
  bottom->addStretch();
  bottom->addWidget(BtnSelect);
  bottom->addWidget(BtnCancel);
  BottomPanel->setVisible(Select || Popup);
  BtnClose->setVisible(!(Select || Popup));
  if (Popup) Splitter->setSizes({1, 0});

  auto* content = new QVBoxLayout(pBackground);
  content->setContentsMargins(0, 0, 0, 0);
  content->addWidget(Splitter, 1);
  content->addWidget(BottomPanel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(pBackground);

  auto* sortGroup = new QActionGroup(this);
  sortGroup->setExclusive(true);
  SortAlphabet = new QAction(QStringLiteral("Сортировка по алфавиту"), sortGroup);
  SortUser = new QAction(QStringLiteral("Сортировка пользователя"), sortGroup);
  SortAlphabet->setCheckable(true);
  SortUser->setCheckable(true);
  SortAlphabet->setChecked(true);
  for (QWidget* w : {static_cast<QWidget*>(Grid), static_cast<QWidget*>(Tree)}) {
    w->setContextMenuPolicy(Qt::ActionsContextMenu);
    w->addAction(SortAlphabet);
    w->addAction(SortUser);
  }
  // triggered comes from the user's choice and not from setChecked, so SetUserSort can check an
  // action without being called again.
  connect(sortGroup, &QActionGroup::triggered, this, [this] { SetUserSort(SortUser->isChecked()); });

  BtnAdd->setEnabled(EditAllowed);
  BtnDelete->setEnabled(EditAllowed);
  if (!EditAllowed) {
    BtnChange->setText(QStringLiteral("Просмотр"));
    BtnChange->setToolTip(QStringLiteral("Просмотр выбранной группы параметров"));
  }
  const auto guarded = [this](void (TfrmViewGroups::*action)()) {
    return [this, action] { mavArcRunGuarded(this, [this, action] { (this->*action)(); }); };
  };
  connect(BtnAdd, &QPushButton::clicked, this, guarded(&TfrmViewGroups::ActionAdd));
  connect(BtnChange, &QPushButton::clicked, this, guarded(&TfrmViewGroups::ActionChange));
  connect(BtnDelete, &QPushButton::clicked, this, guarded(&TfrmViewGroups::ActionDelete));
  connect(BtnSelect, &QPushButton::clicked, this, guarded(&TfrmViewGroups::ActionSelect));
  connect(BtnClose, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  // this->Popup names the member: Build's parameter of the same name is not captured and is gone
  // when the click comes.
  const auto doubleClick = [this] {
    mavArcRunGuarded(this, [this] { (SelectMode || this->Popup) ? ActionSelect() : ActionChange(); });
  };
  connect(Grid, &QAbstractItemView::doubleClicked, this, doubleClick);
  connect(Tree, &QTreeWidget::itemDoubleClicked, this, doubleClick);
  connect(Grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    // The selection is asked first, and the current cell only when nothing is selected. Without
    // either the row is -1 and SelectedName stays, which lets the name outlive a refresh.
    // SelectTreeListGroup then brings the tree to the same group.
    const std::vector<int> rows = Grid->SelectedSourceRows();
    const auto* proxy = static_cast<const QSortFilterProxyModel*>(Grid->model());
    const int row = rows.empty() ? proxy->mapToSource(Grid->currentIndex()).row() : rows.front();
    if (row < 0) return;
    SelectedName = Source->GetValue(row, 2, 2).toString();
    SelectTreeListGroup();
  });
  connect(Tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    // A null item comes when the tree is emptied; keeping the name then lets SelectTreeListGroup
    // find the same node after a rebuild.
    if (current) SelectedName = NameOfNode(current);
  });
  connect(Pages, &QTabWidget::currentChanged, this, [this] { mavArcRunGuarded(this, [this] { PageChanged(); }); });

  resize(420, 460);
  if (Remember) {
    TmavWindowState state(QStringLiteral("frmViewGroups"));
    state.RestoreGeometry(this);
    SetUserSort(state.ReadInteger("SortUser", 0) != 0);
    Pages->setCurrentIndex(std::clamp(state.ReadInteger("ActivePage", 0), 0, 1));
  }
  // The tab widget signals only a change of page, so with the stored page already current the slot
  // above has not run; this call fills the window in either case.
  PageChanged();
}

void TfrmViewGroups::closeEvent(QCloseEvent* event) {
  if (RememberPlacement) {
    TmavWindowState state(QStringLiteral("frmViewGroups"));
    state.SaveGeometry(this);
    state.WriteInteger("SortUser", SortUser->isChecked() ? 1 : 0);
    state.WriteInteger("ActivePage", Pages->currentIndex());
  }
  TmavArcDialog::closeEvent(event);
}

void TfrmViewGroups::Box(const QString& Text, mav::MessageKind Kind) {
  mavArcMessageBox(this, Text, Kind, mav::MB_OK, 0, true, windowTitle());
}

QString TfrmViewGroups::NameOfNode(QTreeWidgetItem* Node) const {
  const QVariant data = Node->data(0, Qt::UserRole);
  if (data.typeId() == QMetaType::Int && data.toInt() == 1) return QString::fromUtf8(mavArcStrAllParameters);
  if (auto* group = data.value<TmavArcViewGroup*>()) return Q(group->Name);
  QString path;
  for (QTreeWidgetItem* item = Node; item; item = item->parent()) path.prepend(item->text(0) + u'\\');
  return path;
}

void TfrmViewGroups::setSelectedNameGroup(const QString& Name) {
  SelectedName = Name;
  // Searched from the end, so among equal names the last row wins, as in SelectTreeListGroup.
  // Without a match SelectedName is set all the same and the grid's selection stays.
  for (int row = Source->GetRecordCount() - 1; row >= 0; --row) {
    if (Source->GetValue(row, 2, 2).toString() != Name) continue;
    Grid->SelectSourceRow(row);
    break;
  }
}

void TfrmViewGroups::SelectTreeListGroup() {
  QTreeWidgetItem* found = nullptr;
  DepthFirst(Tree->invisibleRootItem(), [&](QTreeWidgetItem* item) {
    if (NameOfNode(item) == SelectedName) found = item;  // the last one wins: searched from the end
  });
  if (!found) return;
  // The tree's signals are blocked while it follows SelectedName, so its currentItemChanged
  // handler does not write the name back during the move.
  QSignalBlocker block(Tree);
  Tree->clearSelection();
  Tree->setCurrentItem(found);
  found->setSelected(true);
}

bool TfrmViewGroups::TreeLess(QTreeWidgetItem* A, QTreeWidgetItem* B) const {
  const QString all = QString::fromUtf8(mavArcStrAllParameters);
  if (CountItems(Tree->invisibleRootItem()) > 1) {
    if (A->text(0) == all && B->text(0) != all) return true;
    if (B->text(0) == all) return false;
  }
  // Branches are compared by their first leaves. Where both carry a group, the user's order goes
  // by IndexOrder and the alphabet by the bytes of the name; otherwise the texts of the two items
  // decide. In the user's order a folder whose first group has IndexOrder 2 stands before one
  // whose first group has 5.
  QTreeWidgetItem* leafA = A;
  while (leafA->childCount() > 0) leafA = leafA->child(0);
  QTreeWidgetItem* leafB = B;
  while (leafB->childCount() > 0) leafB = leafB->child(0);
  auto* groupA = leafA->data(0, Qt::UserRole).value<TmavArcViewGroup*>();
  auto* groupB = leafB->data(0, Qt::UserRole).value<TmavArcViewGroup*>();
  if (groupA && groupB) {
    if (SortUser->isChecked()) return groupA->IndexOrder < groupB->IndexOrder;
    return groupA->Name < groupB->Name;
  }
  return A->text(0).compare(B->text(0), Qt::CaseSensitive) < 0;
}

void TfrmViewGroups::SortTree() {
  SortLevels(Tree->invisibleRootItem(), [this](QTreeWidgetItem* a, QTreeWidgetItem* b) { return TreeLess(a, b); });
}

void TfrmViewGroups::SetUserSort(bool User) {
  (User ? SortUser : SortAlphabet)->setChecked(true);
  // The grid is sorted by a column, while the tree goes through TreeLess, which reads the action
  // checked above; the check therefore has to come before SortTree.
  Grid->sortByColumn(User ? 1 : 2, Qt::AscendingOrder);
  SortTree();
}

void TfrmViewGroups::RebuildTree() {
  Nodes.reset();
  Tree->clear();
  Nodes = std::make_unique<TmavArcListParTreeNodes>(static_cast<QTreeWidget*>(Tree), List, AllPars);
  Tree->expandAll();
}

void TfrmViewGroups::Refresh() {
  Source->DataChanged();
  Grid->sortByColumn(SortUser->isChecked() ? 1 : 2, Qt::AscendingOrder);
  Footer->setText(CountText(Source->GetRecordCount()));
}

void TfrmViewGroups::PageChanged() {
  if (TreeMarked) {
    // The tree page takes the mark away, as the tree is fresh after that. The list page leaves it
    // set: the tree is emptied there and has to be built when its page shows.
    if (Pages->currentIndex() == 1) {
      RebuildTree();
      TreeMarked = false;
      SelectTreeListGroup();
    } else {
      // The new positions are read off the tree's items, so they are written before Tree->clear().
      // With alphabetical sorting a dragged order is dropped unwritten, as OrderChanged is cleared
      // either way.
      if (OrderChanged && SortUser->isChecked()) WriteUserOrder();
      OrderChanged = false;
      Source->DataChanged();
      // The tree's items point at the groups as they were; it is built again when its page shows.
      Nodes.reset();
      Tree->clear();
    }
  }
  Refresh();
  SortTree();
}

bool TfrmViewGroups::DropNode(QTreeWidgetItem* Dragged, QTreeWidgetItem* Target) {
  if (!EditAllowed || !Dragged || !Target || Dragged == Target || Dragged->parent() != Target->parent()) return false;
  QTreeWidgetItem* parent = Dragged->parent() ? Dragged->parent() : Tree->invisibleRootItem();
  parent->removeChild(Dragged);
  // The target's index is taken after the removal, so the dragged item lands directly before the
  // target in either direction. From A B C D, A dropped on C gives B A C D, and D dropped on B
  // gives A D B C.
  parent->insertChild(parent->indexOfChild(Target), Dragged);
  Tree->setCurrentItem(Dragged);
  // Nothing is stored yet: PageChanged writes the order when the list page is shown, if the user's
  // sorting is on.
  TreeMarked = true;
  OrderChanged = true;
  return true;
}

void TfrmViewGroups::WriteUserOrder() {
  // One transaction; whatever raises rolls it back, so its nesting is never left raised.
  Storage->StartTransaction(trpWriteNoWait);
  // The start stands outside the try: if it fails, there is no transaction of this method to roll
  // back.
  try {
    // Only items that carry a group use up a number: a folder with groups X and Y, followed by
    // group Z, gives 0, 1 and 2.
    int position = 0;
    DepthFirst(Tree->invisibleRootItem(), [&](QTreeWidgetItem* item) {
      if (auto* group = item->data(0, Qt::UserRole).value<TmavArcViewGroup*>())
        group->SetNameAndIndexOrder(group->Name, position++);
    });
    Storage->Commit();
  } catch (const std::exception& e) {
    const std::string text = e.what();
    if (Storage->getInTransaction()) Storage->Rollback();
    Storage->SetError(text);
  }
}

void TfrmViewGroups::ActionAdd() {
  bool added = false;
  std::string unused;
  User_ShowAddNewGroup(unused, Storage, added);
  if (!added) return;
  // The mark makes PageChanged act on the new group whichever page is open: the tree page is
  // rebuilt at once, the list page is read again.
  TreeMarked = true;
  PageChanged();
}

void TfrmViewGroups::ActionChange() {
  const QString name = SelectedName;
  if (name.isEmpty()) return;
  if (name == QString::fromUtf8(mavArcStrAllParameters)) {
    Box(QStringLiteral("Группа \"%1\" не может быть изменена").arg(name), mav::MessageKind::Error);
    return;
  }
  bool changed = false;
  User_ShowGroup(name.toStdString(), Storage, changed, EditAllowed);
  if (changed) {
    TreeMarked = true;
    PageChanged();
  }
  Refresh();
}

void TfrmViewGroups::ActionDelete() {
  const QString name = SelectedName;
  if (name.isEmpty()) return;
  if (name == QString::fromUtf8(mavArcStrAllParameters)) {
    Box(QStringLiteral("Группа \"%1\" не может быть удалена").arg(name), mav::MessageKind::Error);
    return;
  }
  const int answer = mavArcMessageBox(this, QStringLiteral("Группа \"%1\" будет удалена. Продолжить ?").arg(name),
                                      mav::MessageKind::Warning, mav::MB_YESNO, 0, true, windowTitle());
  if (answer != mav::IDYES) return;
  if (List->DeleteFromStorageGroup(name.toStdString())) {
    TreeMarked = true;
    // Cleared before PageChanged, which would look for the name, and so that a further click does
    // not act on a deleted group. A name picked meanwhile is kept.
    if (SelectedName == name) SelectedName.clear();
    PageChanged();
  }
  Refresh();
}

void TfrmViewGroups::ActionSelect() {
  // In select mode the window ends with mrOk whatever SelectedName holds. The popup calls OnChoose
  // only with a name, and does not close itself here.
  if (SelectMode) {
    SetModalResult(mrOk);
    return;
  }
  if (Popup && !SelectedName.isEmpty() && OnChoose) OnChoose();
}

// ---------------------------------------------------------------------------------------------
// The group editor

namespace {

// The colour column: a swatch, or "Цвет не выбран" without a colour.
class ColorDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariant value = index.data(Qt::EditRole);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (!value.isValid() || value.toInt() == 0x1FFFFFFF) {
      opt.text = QStringLiteral("Цвет не выбран");
    } else {
      opt.text.clear();
      opt.backgroundBrush = mavArcColorToQColor(value.toInt());
    }
    // Drawn from the prepared option: the base class would put the number back as the text.
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The base hint measures the cell's own value, not the text painted instead of it, so the
    // width is raised to that text. ContentWidth asks this hint when the grids are fitted.
    const int text = option.fontMetrics.horizontalAdvance(QStringLiteral("Цвет не выбран")) + 12;
    return {std::max(size.width(), text), size.height()};
  }
  // The colour column is flagged editable, so the view would open an editor for the number; null
  // prevents it, and the double click handler of TfrmViewGroup sets the colour instead.
  QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }
};

}  // namespace

TfrmViewGroup::TfrmViewGroup(TmavArcListViewGroup* List, bool EditAllowed, TmavArcViewGroup* Group, QWidget* parent)
    : TmavArcDialog(parent), List(List), Group(Group), IsNew(Group == nullptr) {
  TmavArcIBStorage* storage = List->getStorage();
  TmavArcListPar* book = storage->getListPar();
  if (IsNew) {
    // A new group starts with the id of the book's first parameter, or 0 for an empty book.
    // WorkCopy is what the dialog edits; NewGroup fills the member Group, which would be null
    // otherwise.
    const int32_t main = book->getCount() > 0 ? book->Get(0)->Id : 0;
    WorkCopy = std::make_unique<TmavArcViewGroup>(storage, 0, "", main, 0, true);
    NewGroup = std::make_unique<TmavArcViewGroup>(storage, 0, "", main, 0, true);
    this->Group = NewGroup.get();
    setWindowTitle(QStringLiteral("Создание новой группы просмотра"));
  } else {
    WorkCopy = std::make_unique<TmavArcViewGroup>(storage, Group->Id, Group->Name, Group->IdParBookMain,
                                                  Group->IndexOrder, Group->SaveToDatabase);
    WorkCopy->Assign(Group);
    OldName = Group->Name;
    setWindowTitle(QStringLiteral("Группа параметров просмотра \"%1\" ").arg(Q(WorkCopy->Name)));
  }
  Outside = std::make_unique<TmavArcListParTemplate>(false);
  // From here on each parameter of the book is on one side, in WorkCopy's list or in Outside.
  // MoveIn and MoveOut keep that, and the two pairs of grid and tree show it.
  for (int i = 0; i < book->getCount(); ++i)
    if (!WorkCopy->getListRefPar()->GetRefParOverIdPar(book->Get(i)->Id)) Outside->Add(book->Get(i));

  EditName = new QLineEdit(Q(WorkCopy->Name), this);
  EditName->setObjectName("EditName");
  SourceOutside = std::make_unique<TmavNoGroupDataSource>(Outside.get());
  SourceOutside->SetColumns({{"", 0, false, 0, false},
                             {QStringLiteral("Имя"), 1, true, 160, false},
                             {QStringLiteral("Код"), 2, true, 0, false},
                             {QStringLiteral("Задача"), 3, true, 0, false}});
  SourceInside = std::make_unique<TmavGroupDataSource>(WorkCopy.get());
  // The colour has to stay at position 5, where the delegate is set and the double click handler
  // looks for it.
  SourceInside->SetColumns({{"", 0, false, 0, false},
                            {"", 1, false, 0, false},
                            {QStringLiteral("Имя"), 2, true, 160, false},
                            {QStringLiteral("Код"), 3, true, 0, false},
                            {QStringLiteral("Задача"), 4, true, 0, false},
                            {QStringLiteral("Цвет"), 5, true, 0, true}});
  const auto makeSide = [this](QTabWidget*& pages, TmavGridView*& grid, QTreeWidget*& tree) {
    pages = new QTabWidget(this);
    grid = new TmavGridView(pages);
    tree = new QTreeWidget(pages);
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    pages->addTab(grid, QStringLiteral("Список"));
    pages->addTab(tree, QStringLiteral("Дерево"));
  };
  makeSide(PagesOutside, GridOutside, TreeOutside);
  makeSide(PagesInside, GridInside, TreeInside);
  GridOutside->SetDataSource(SourceOutside.get());
  GridInside->SetDataSource(SourceInside.get());
  GridInside->setItemDelegateForColumn(5, new ColorDelegate(GridInside));
  NodesOutside = std::make_unique<TmavArcListParTreeNodes>(TreeOutside, Outside.get());
  NodesInside = std::make_unique<TmavArcListParTreeNodes>(TreeInside, WorkCopy->getListRefPar());

  auto* add = MoveButton(this, "btnAdd", ">");
  auto* addAll = MoveButton(this, "btnAddAll", ">>");
  auto* remove = MoveButton(this, "btnRemove", "<");
  auto* removeAll = MoveButton(this, "btnRemoveAll", "<<");
  BtnOk = new QPushButton(QStringLiteral("OK"), this);
  BtnOk->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  for (QPushButton* b : {add, addAll, remove, removeAll}) middle->addWidget(b);
  middle->addStretch();
  auto* sides = new QHBoxLayout;
  sides->addWidget(PagesOutside, 1);
  sides->addLayout(middle);
  sides->addWidget(PagesInside, 1);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel(QStringLiteral("Название группы:"), this));
  nameRow->addWidget(EditName, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BtnOk);
  bottom->addWidget(cancel);
  auto* all = new QVBoxLayout(this);
  all->addLayout(nameRow);
  all->addLayout(sides, 1);
  all->addLayout(bottom);

  const auto guarded = [this](void (TfrmViewGroup::*action)()) {
    return [this, action] { mavArcRunGuarded(this, [this, action] { (this->*action)(); }); };
  };
  connect(add, &QPushButton::clicked, this, guarded(&TfrmViewGroup::AddOne));
  connect(addAll, &QPushButton::clicked, this, guarded(&TfrmViewGroup::AddAll));
  connect(remove, &QPushButton::clicked, this, guarded(&TfrmViewGroup::RemoveOne));
  connect(removeAll, &QPushButton::clicked, this, guarded(&TfrmViewGroup::RemoveAll));
  connect(BtnOk, &QPushButton::clicked, this, guarded(&TfrmViewGroup::ActionOk));
  connect(cancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  connect(GridOutside, &QAbstractItemView::doubleClicked, this, [add](const QModelIndex&) {
    if (add->isEnabled()) add->click();
  });
  connect(GridInside, &QAbstractItemView::doubleClicked, this, [this, remove](const QModelIndex& index) {
    if (index.column() == 5) {
      // The colour column picks a colour.
      if (!EditName->isEnabled()) return;
      const QModelIndex source = GridInside->model()->index(index.row(), 5);
      const QColor chosen = QColorDialog::getColor(mavArcColorToQColor(source.data(Qt::EditRole).toInt()), this);
      // Set through the proxy, since the clicked row is a row of the sorted view; an invalid
      // colour means that the user cancelled.
      if (chosen.isValid()) GridInside->model()->setData(source, mavArcQColorToColor(chosen));
      return;
    }
    if (remove->isEnabled()) remove->click();
  });
  if (!EditAllowed) {
    EditName->setEnabled(false);
    for (QPushButton* b : {add, addAll, remove, removeAll}) b->setEnabled(false);
  }
  TmavWindowState state(QStringLiteral("frmViewGroup"));
  resize(820, 480);
  // The fit runs at the show event, after RestoreGeometry, so it starts from the restored size and
  // widens the window from there if the grids need it.
  mavArcFitGrids(this, {GridOutside, GridInside});
  state.RestoreGeometry(this);
  Refresh();
}

TfrmViewGroup::~TfrmViewGroup() {
  TmavWindowState(QStringLiteral("frmViewGroup")).SaveGeometry(this);
  // The sources are members and are destroyed before the child grids, so both grids let go of them
  // here.
  GridOutside->SetDataSource(nullptr);
  GridInside->SetDataSource(nullptr);
}

void TfrmViewGroup::Refresh() {
  SourceOutside->DataChanged();
  SourceInside->DataChanged();
  // The outside tree by text, a node marked for deletion after every other.
  const QString marked = QString::fromUtf8(kMarkedForDeletion);
  SortLevels(TreeOutside->invisibleRootItem(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const bool ma = a->text(0) == marked, mb = b->text(0) == marked;
    if (ma != mb) return mb;
    return a->text(0).compare(b->text(0), Qt::CaseSensitive) < 0;
  });
  TreeInside->sortItems(0, Qt::AscendingOrder);
}

void TfrmViewGroup::MoveIn(TmavArcPar* Par) {
  int index = -1;
  TmavArcPar* found = Outside->GetParOverId(Par->Id, index);
  if (!found) return;
  // found is used after this, so Outside has to drop the entry without deleting the parameter.
  Outside->Delete(index);
  TmavArcListViewRefPar* refs = WorkCopy->getListRefPar();
  // The position is the count before adding, so the new entry comes last: with three entries
  // present it gets 3.
  refs->Add(new TmavArcViewRefPar(0, found, mav::RandomColor(), refs->getCount()));
  const QString path = mavArcParTreePath(found);
  // The trees are corrected node by node, while the grids keep their old rows until the caller
  // runs Refresh.
  NodesOutside->DeleteTreeNodePar(path);
  NodesInside->AddTreeNodePar(path, QVariant::fromValue(found));
}

void TfrmViewGroup::MoveOut(TmavArcViewRefPar* Ref) {
  // Read first, as Ref is not touched any more once the list has deleted its entry. An entry
  // without a parameter only leaves the list; nothing is added to Outside or changed in the trees.
  TmavArcPar* par = Ref->getPar();
  TmavArcListViewRefPar* refs = WorkCopy->getListRefPar();
  const int index = refs->IndexOf(Ref);
  if (index < 0) return;
  if (par) Outside->Add(par);
  refs->Delete(index);
  if (!par) return;
  const QString path = mavArcParTreePath(par);
  NodesInside->DeleteTreeNodePar(path);
  NodesOutside->AddTreeNodePar(path, QVariant::fromValue(par));
}

std::vector<TmavArcPar*> TfrmViewGroup::PickedOutside() {
  std::vector<TmavArcPar*> picked;
  if (PagesOutside->currentIndex() == 0) {
    picked = GridOutside->SelectedObjects<TmavArcPar>();
    // SelectedObjects starts with the last selected; reversed, the parameters move in the order in
    // which they were picked, and their positions in the group follow it.
    std::reverse(picked.begin(), picked.end());
    return picked;
  }
  const auto selected = TreeOutside->selectedItems();
  if (selected.isEmpty()) return picked;
  selected.front()->setSelected(false);
  // Of the selected nodes only the first counts, with everything below it, so a folder moves as a
  // whole. Children are pushed last to first and so come off the stack in tree order: under a
  // folder with X and Y, Y is pushed, then X, and X is taken first.
  std::vector<QTreeWidgetItem*> stack{selected.front()};
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    if (auto* par = item->data(0, Qt::UserRole).value<TmavArcPar*>()) picked.push_back(par);
    for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
  }
  return picked;
}

std::vector<TmavArcViewRefPar*> TfrmViewGroup::PickedInside() {
  std::vector<TmavArcViewRefPar*> picked;
  if (PagesInside->currentIndex() == 0) {
    picked = GridInside->SelectedObjects<TmavArcViewRefPar>();
    std::reverse(picked.begin(), picked.end());
    return picked;
  }
  const auto selected = TreeInside->selectedItems();
  if (selected.isEmpty()) return picked;
  selected.front()->setSelected(false);
  std::vector<QTreeWidgetItem*> stack{selected.front()};
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    // The tree's nodes carry parameters, not the group's entries, so the entry is looked up by the
    // parameter's id.
    if (auto* par = item->data(0, Qt::UserRole).value<TmavArcPar*>())
      if (TmavArcViewRefPar* ref = WorkCopy->getListRefPar()->GetRefParOverIdPar(par->Id)) picked.push_back(ref);
    for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
  }
  return picked;
}

void TfrmViewGroup::AddOne() {
  // The picked list is complete before the first MoveIn, which deletes tree nodes and list
  // entries; picking and moving in turn would walk a changing tree.
  for (TmavArcPar* par : PickedOutside()) MoveIn(par);
  Refresh();
  GridOutside->clearSelection();
}

void TfrmViewGroup::AddAll() {
  while (Outside->getCount() > 0) {
    const int before = Outside->getCount();
    MoveIn(Outside->Get(0));
    // MoveIn may return without moving; an unchanged count ends the loop, which would otherwise
    // take the same first entry for ever.
    if (Outside->getCount() == before) break;
  }
  Refresh();
}

void TfrmViewGroup::RemoveOne() {
  for (TmavArcViewRefPar* ref : PickedInside()) MoveOut(ref);
  Refresh();
  GridInside->clearSelection();
}

void TfrmViewGroup::RemoveAll() {
  TmavArcListViewRefPar* refs = WorkCopy->getListRefPar();
  while (refs->getCount() > 0) {
    const int before = refs->getCount();
    MoveOut(refs->Get(0));
    if (refs->getCount() == before) break;
  }
  Refresh();
}

void TfrmViewGroup::Refuse(const QString& Text) {
  mavArcMessageBox(this, Text, mav::MessageKind::Error, mav::MB_OK, 0, true, windowTitle());
  EditName->setFocus();
}

void TfrmViewGroup::ActionOk() {
  const QString name = EditName->text();
  if (name.isEmpty()) return Refuse(QStringLiteral("Имя группы не задано"));
  // For a new group self is null and each name in the list counts as taken. For an existing one
  // its own entry is passed over, so it can keep its name or change its letter case, while "Pump"
  // against another group's "pump" is refused.
  TmavArcViewGroup* self = IsNew ? nullptr : List->GetViewGroupOverName(OldName);
  for (int i = 0; i < List->getCount(); ++i) {
    TmavArcViewGroup* other = List->Get(i);
    if (other == self) continue;
    if (Q(other->Name).compare(name, Qt::CaseInsensitive) == 0)
      return Refuse(QStringLiteral("Группа с таким названием уже существует"));
  }
  if (WorkCopy->getListRefPar()->getCount() == 0)
    return Refuse(QStringLiteral("В группе должен присутствовать хотя бы один параметр"));

  TmavArcIBStorage* storage = List->getStorage();
  WorkCopy->Name = name.toStdString();
  int id = 0;
  std::string failure;
  try {
    // Emptied first, so that a text read after a failure comes from this attempt.
    storage->LastErrorMessage.clear();
    id = List->AddToStorageGroup(WorkCopy.get(), IsNew, false);
    // A rename in letter case only: the book's lookup finds the group itself and writes nothing.
    if (id != 0)
      if (TmavArcViewGroup* found = List->GetViewGroupOverName(WorkCopy->Name);
          found && found->Id == id && found->Name != WorkCopy->Name)
        found->SetNameAndIndexOrder(WorkCopy->Name, found->IndexOrder);
  } catch (const std::exception& e) {
    failure = e.what();
    // A failure after the group was added, in the rename of letter case, counts for the whole: id
    // goes back to 0 and the dialog refuses.
    id = 0;
  }
  if (id == 0) {
    if (failure.empty()) failure = storage->LastErrorMessage;
    return Refuse(Q(failure));
  }
  WorkCopy->Id = id;
  // The caller's group takes over the edits only now, after storage has accepted them; a refused
  // or cancelled dialog leaves it as it was. For a new group nothing is copied into NewGroup.
  if (!IsNew) Group->Assign(WorkCopy.get());
  SetModalResult(mrOk);
}

}  // namespace mavArc
