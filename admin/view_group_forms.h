#pragma once
// The view-group windows: the list of a storage's view groups (as a list and as a folder tree,
// with adding, changing, deleting, user order and choosing) and the editor of one group.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>

#include "admin/data_sources.h"
#include "admin/dialog_frame.h"
#include "admin/par_tree_nodes.h"

class QSplitter;

namespace mavArc {

class TmavArcIBStorage;

//! The tree of the groups window: a drop goes through the window's rule.
class TmavGroupTree : public QTreeWidget {
  Q_OBJECT
public:
  using QTreeWidget::QTreeWidget;
  std::function<bool(QTreeWidgetItem* dragged, QTreeWidgetItem* target)> OnDrop;

protected:
  void dropEvent(QDropEvent* event) override;
};

//! "Группы параметров просмотра".
class TfrmViewGroups : public TmavArcDialog {
  Q_OBJECT
public:
  //! The window of User_ShowListGroups: Select shows "Выбрать"/"Отмена" instead of "Закрыть".
  TfrmViewGroups(TmavArcIBStorage* Storage, TmavArcListViewGroup* List, bool Select, bool AllPars,
                 bool RememberPlacement, bool EditAllowed, QWidget* parent = nullptr);
  //! Popup mode: the side panel folded away, the closure called with the chosen name.
  TfrmViewGroups(TmavArcIBStorage* Storage, TmavArcListViewGroup* List, bool AllPars, std::function<void()> OnChoose,
                 bool RememberPlacement, bool EditAllowed, QWidget* parent = nullptr);
  ~TfrmViewGroups() override;

  QString GetSelectedNameGroup() const { return SelectedName; }
  //! Sets the chosen name and selects the last row of that name in the list.
  void setSelectedNameGroup(const QString& Name);
  //! The content panel, for embedding the window's content elsewhere.
  QWidget* ContentPanel() const { return pBackground; }
  //! Selects the chosen name's node in the tree (searching from the last node back).
  void SelectTreeListGroup();

  void ActionAdd();
  void ActionChange();
  void ActionDelete();
  void ActionSelect();
  //! The user sort mode on (false: alphabet).
  void SetUserSort(bool User);
  bool UserSort() const { return SortUser->isChecked(); }
  //! Moves a dragged node before a target of the same parent; false when refused.
  bool DropNode(QTreeWidgetItem* Dragged, QTreeWidgetItem* Target);
  //! The tree's comparison: true when A sorts before B.
  bool TreeLess(QTreeWidgetItem* A, QTreeWidgetItem* B) const;
  //! Runs the page change for the page shown.
  void PageChanged();

  QTabWidget* Pages;
  TmavGridView* Grid;
  TmavGroupTree* Tree;
  QLabel* Footer;
  QPushButton* BtnAdd;
  QPushButton* BtnChange;
  QPushButton* BtnDelete;
  QPushButton* BtnClose;
  QPushButton* BtnSelect;
  QPushButton* BtnCancel;
  QWidget* BottomPanel;
  QAction* SortAlphabet;
  QAction* SortUser;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void Build(bool Select, bool Popup, bool RememberPlacement);
  void SortTree();
  void SortChildren(QTreeWidgetItem* Parent);
  void RebuildTree();
  //! Writes the tree's order back as index orders, in one transaction.
  void WriteUserOrder();
  void Refresh();
  QString NameOfNode(QTreeWidgetItem* Node) const;
  void Box(const QString& Text, mav::MessageKind Kind);

  TmavArcIBStorage* Storage;
  TmavArcListViewGroup* List;
  QString SelectedName;
  std::function<void()> OnChoose;
  bool Popup = false;
  bool SelectMode = false;
  bool AllPars;
  bool EditAllowed;
  bool RememberPlacement;
  bool TreeMarked = true;
  bool OrderChanged = false;
  QWidget* pBackground = nullptr;
  QSplitter* Splitter = nullptr;
  std::unique_ptr<TmavArcListParTreeNodes> Nodes;
  std::unique_ptr<TmavListGroupDataSource> Source;
};

//! The editor of one group ("Группа параметров просмотра "<name>" ") or of a new one
//! ("Создание новой группы просмотра").
class TfrmViewGroup : public TmavArcDialog {
  Q_OBJECT
public:
  TfrmViewGroup(TmavArcListViewGroup* List, bool EditAllowed, TmavArcViewGroup* Group, QWidget* parent = nullptr);
  ~TfrmViewGroup() override;

  void AddOne();
  void AddAll();
  void RemoveOne();
  void RemoveAll();
  //! The checks, then the store; closes with OK only when the group was stored.
  void ActionOk();

  QLineEdit* EditName;
  QTabWidget* PagesOutside;
  QTabWidget* PagesInside;
  TmavGridView* GridOutside;
  TmavGridView* GridInside;
  QTreeWidget* TreeOutside;
  QTreeWidget* TreeInside;
  QPushButton* BtnOk;
  //! The working copy the window edits.
  TmavArcViewGroup* Copy() const { return WorkCopy.get(); }

private:
  void MoveIn(TmavArcPar* Par);
  void MoveOut(TmavArcViewRefPar* Ref);
  std::vector<TmavArcPar*> PickedOutside();
  std::vector<TmavArcViewRefPar*> PickedInside();
  void Refresh();
  void Refuse(const QString& Text);

  TmavArcListViewGroup* List;
  TmavArcViewGroup* Group;
  std::unique_ptr<TmavArcViewGroup> NewGroup;
  std::unique_ptr<TmavArcViewGroup> WorkCopy;
  std::unique_ptr<TmavArcListParTemplate> Outside;
  std::string OldName;
  bool IsNew;
  std::unique_ptr<TmavNoGroupDataSource> SourceOutside;
  std::unique_ptr<TmavGroupDataSource> SourceInside;
  std::unique_ptr<TmavArcListParTreeNodes> NodesOutside;
  std::unique_ptr<TmavArcListParTreeNodes> NodesInside;
};

}  // namespace mavArc
