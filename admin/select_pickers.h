#pragma once
// The two-list pickers of archives and parameters: they move objects between the caller's two
// lists in place; "Отмена" puts the lists (and the reserve periods they set) back as they were.
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "admin/data_sources.h"
#include "admin/dialog_frame.h"
#include "admin/par_tree_nodes.h"

class QPushButton;

namespace mavArc {

//! "Выбор архивов": archives available and chosen, with the reserve period of each chosen one in
//! reserve mode.
class TfrmSelectArc : public TmavArcDialog {
  Q_OBJECT
public:
  //! Ok tells whether the window can be shown (false, after a warning, when both lists are empty).
  TfrmSelectArc(TmavArcListArcTemplate* Available, TmavArcListArcTemplate* Chosen, bool Reserve, bool& Ok,
                QWidget* parent = nullptr);
  ~TfrmSelectArc() override;

  void AddOne();
  void AddAll();
  void RemoveOne();
  void RemoveAll();
  //! Restores both lists and the reserve periods, then closes with Cancel.
  void Cancel();

  TmavGridView* GridAvailable;
  TmavGridView* GridChosen;
  QLabel* FooterAvailable;
  QLabel* FooterChosen;
  QPushButton* BtnOk;
  QPushButton* BtnCancel;

private:
  void Move(TmavArcBase* Arc, bool ToChosen);
  void Refresh();

  TmavArcListArcTemplate* Available;
  TmavArcListArcTemplate* Chosen;
  bool Reserve;
  std::vector<TmavArcBase*> BackupAvailable;
  std::vector<TmavArcBase*> BackupChosen;
  std::vector<std::pair<TmavArcBase*, TmavArcEnumTypePeriodRsrv>> BackupPeriods;
  std::unique_ptr<TmavArcAllArcDataSource> SourceAvailable;
  std::unique_ptr<TmavArcSelectedArcDataSource> SourceChosen;
};

//! "Выбор параметров": parameters available and chosen, as lists and as task trees.
class TfrmSelectPar : public TmavArcDialog {
  Q_OBJECT
public:
  TfrmSelectPar(TmavArcListParTemplate* Available, TmavArcListParTemplate* Chosen, bool& Ok, QWidget* parent = nullptr);
  ~TfrmSelectPar() override;

  void AddOne();
  void AddAll();
  void RemoveOne();
  void RemoveAll();
  void Cancel();

  QTabWidget* PagesAvailable;
  QTabWidget* PagesChosen;
  TmavGridView* GridAvailable;
  TmavGridView* GridChosen;
  QTreeWidget* TreeAvailable;
  QTreeWidget* TreeChosen;
  QLabel* FooterAvailable;
  QLabel* FooterChosen;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void Move(TmavArcPar* Par, bool ToChosen);
  //! The parameters to move from one side: the grid's selection in selection order, or the first
  //! selected tree node with every parameter below it, depth first.
  std::vector<TmavArcPar*> Picked(bool FromAvailable);
  void Refresh();

  TmavArcListParTemplate* Available;
  TmavArcListParTemplate* Chosen;
  std::vector<TmavArcPar*> BackupAvailable;
  std::vector<TmavArcPar*> BackupChosen;
  std::unique_ptr<TmavArcAllParDataSource> SourceAvailable;
  std::unique_ptr<TmavArcSelectedParDataSource> SourceChosen;
  std::unique_ptr<TmavArcListParTreeNodes> NodesAvailable;
  std::unique_ptr<TmavArcListParTreeNodes> NodesChosen;
};

//! The path of a parameter in the trees: the task's name, "\" and the parameter's name.
QString mavArcParTreePath(TmavArcPar* Par);

}  // namespace mavArc
