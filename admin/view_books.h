#pragma once
// "Справочники хранилища": the reference tables of a storage edited in place, eight books under
// four bars, each book a master grid with up to two detail grids. Every posted row is written and
// committed at once on the storage's own connection.
#include <QAbstractTableModel>
#include <QAction>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolBox>
#include <QToolButton>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/dialog_frame.h"

namespace mav::db {
class Database;
class Transaction;
}  // namespace mav::db

namespace mavArc {

class TmavArcIBStorage;

//! The book a window opens first.
enum TmavArcEnumViewBooks : int {
  vbNone = 0,
  vbParBook = 1,
  vbPeriodicArc = 2,
  vbNoPeriodicArc = 3,
  vbReadConfigStd = 4,
  vbReadConfigExt = 5,
  vbReadConfigExt2 = 6,
  vbReadConfigStg = 7,
  vbEventStates = 8
};

//! One column of a book's table.
struct TmavArcBookColumn {
  enum TKind { ckInteger, ckText };
  std::string Field;
  //! Empty: a column kept in the rows but never shown.
  QString Caption;
  TKind Kind = ckInteger;
  //! The value a new row receives.
  std::optional<int> Default;
  //! Table whose "Name" the column shows for its key ("" for a plain column).
  std::string LookupTable;
  //! Longest text the editor takes (0: the table's own limit).
  int MaxLength = 0;
  //! False: read with the row but never written.
  bool Written = true;
};

//! One level of a book: its table, its columns ("Id" first) and its key to the level above.
struct TmavArcBookTableDef {
  std::string Table;
  std::vector<TmavArcBookColumn> Columns;
  //! Column holding the master row's "Id" ("" on the master level).
  std::string DetailKey;
  //! Only rows with "Id" > 0 are shown.
  bool OnlyPositiveIds = false;
};

//! A book as the window knows it: number, category, title and levels.
struct TmavArcBookDef {
  int Number;
  int Category;
  QString Title;
  std::vector<TmavArcBookTableDef> Levels;
};

//! Titles of the categories that own books, in the order of the bars.
const std::vector<QString>& mavArcBooksCategoryTitles();
//! Title of the bar that lists every book again.
QString mavArcAllBooksTitle();
//! The eight books in the order of the bars.
const std::vector<TmavArcBookDef>& mavArcViewBookDefs();

//! Key and name rows of a lookup table, by table.
using TmavArcBookLookups = std::map<std::string, std::vector<std::pair<int, QString>>>;

//! An editable table model over one level of a book: reads through the read transaction, writes
//! each posted row in the write transaction and commits it. One row at most is pending (in edit or
//! being inserted); leaving it for another row posts it.
class TmavArcBookDataSet : public QAbstractTableModel {
  Q_OBJECT
public:
  enum TRowState { rsBrowse, rsEdit, rsInsert };

  TmavArcBookDataSet(mav::db::Transaction& ReadTransaction, mav::db::Transaction& WriteTransaction,
                     const TmavArcBookTableDef& Def, QString Description, const TmavArcBookLookups* Lookups,
                     QObject* parent = nullptr);

  const TmavArcBookTableDef& Def() const { return Def_; }
  //! The book's title (named in the error box of a failed post).
  const QString& Description() const { return Description_; }
  //! The window that owns the error boxes.
  void SetOwner(QWidget* Owner) { Owner_ = Owner; }
  //! Runs before a new row is added; false refuses it (a detail level posts its master first).
  void SetBeforeInsert(std::function<bool()> Hook) { BeforeInsert_ = std::move(Hook); }

  //! Reads the rows (of one master row on a detail level; none without one).
  void Open(std::optional<int> MasterId = std::nullopt);
  //! Drops the rows and a pending change.
  void Close();
  bool Active() const { return Active_; }
  std::optional<int> MasterId() const { return MasterId_; }
  //! Reads the rows again (after posting); false when the post failed.
  bool Refresh();

  //! Posts the pending row, edit or insert; false (after the error box) when the table refused it.
  bool Post();
  //! Posts a pending edit; a pending insert stays pending.
  bool PostEdit();
  //! Drops the pending change: an inserted row goes, an edited row gets its values back.
  void Cancel();
  //! Adds a row at the end with its "Id" from the generator, the defaults and the master's key;
  //! its number, or -1 when refused.
  int Append();
  //! Deletes a row from the table (no question asked); false when it failed.
  bool Delete(int Row);

  int PendingRow() const { return Pending_; }
  TRowState State() const;
  //! Index of a column by field name, -1 when there is none.
  int FieldIndex(const std::string& Field) const;
  //! Stored value of a row's field (null as an invalid QVariant).
  QVariant Value(int Row, const std::string& Field) const;
  std::optional<int> RowId(int Row) const;
  //! Row of an "Id", -1 when not shown.
  int RowOfId(int Id) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  //! Enter in a cell: posts a pending edit, never a pending insert.
  bool submit() override;
  //! An editor closed with Escape: the row keeps its other changes.
  void revert() override {}

  //! The lookup rows of a column (null for a plain column).
  const std::vector<std::pair<int, QString>>* LookupOf(int Column) const;

private:
  struct TRow {
    std::vector<QVariant> Values;
    std::vector<QVariant> Old;
    TRowState State = rsBrowse;
  };
  void Fail(const std::exception& e);
  void Write(const TRow& Row);
  //! Runs a change in the write transaction and commits it (rolled back when it raises).
  void InWriteTransaction(const std::function<void(mav::db::Transaction&)>& Change);
  std::string SelectSql() const;
  int NextId();

  mav::db::Transaction& ReadTransaction_;
  mav::db::Transaction& WriteTransaction_;
  const TmavArcBookTableDef& Def_;
  QString Description_;
  const TmavArcBookLookups* Lookups_;
  QWidget* Owner_ = nullptr;
  std::function<bool()> BeforeInsert_;
  std::vector<TRow> Rows_;
  int Pending_ = -1;
  bool Active_ = false;
  std::optional<int> MasterId_;
};

//! Editors of a book's cells: a list of names for a lookup, a line with the text limit otherwise.
class TmavArcBookDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

//! A grid of one level: Insert, or Down on the last row, adds a row; Ctrl+Delete deletes the
//! current row; Escape drops the pending change; Enter posts an edit and moves to the next cell.
class TmavArcBookGrid : public QTableView {
  Q_OBJECT
public:
  explicit TmavArcBookGrid(QWidget* parent = nullptr);
  TmavArcBookDataSet* DataSet() const;
  //! Whether a cell editor is open.
  bool Editing() const { return state() == QAbstractItemView::EditingState; }
  //! Appends a row (Insert, Down on the last row, the toolbar) and makes it current.
  void AppendRow();
  //! Deletes the current row (Ctrl+Delete, the toolbar).
  void DeleteCurrentRow();

signals:
  //! The grid took the focus: the toolbar's row actions act on it.
  void Focused();

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  //! Enter in an editor posts the edit (the model's submit) and moves on as Enter in the grid does.
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
  //! The next shown cell of the row, or the first of the next row.
  void MoveToNextCell();
};

struct TmavArcBooksCategory;

//! A book of the window: its definition and the bar items that show it.
struct TmavArcBook {
  const TmavArcBookDef* Def = nullptr;
  TmavArcBooksCategory* Category = nullptr;
  std::vector<QToolButton*> Items;
  QString Title() const { return Def->Title; }
  int Number() const { return Def->Number; }
};

//! A titled bar of books; the first three own theirs, "Все" lists them again.
struct TmavArcBooksCategory {
  QString Title;
  std::vector<std::unique_ptr<TmavArcBook>> Owned;
  std::vector<TmavArcBook*> Books;
  QWidget* Bar = nullptr;
};

//! The categories of the window in the order of the bars.
class TmavArcListBooksCategory {
public:
  void Add(std::unique_ptr<TmavArcBooksCategory> Category) { Items.push_back(std::move(Category)); }
  int Count() const { return static_cast<int>(Items.size()); }
  TmavArcBooksCategory* Category(int Index) const { return Items[Index].get(); }
  //! The book of a number, null when none.
  TmavArcBook* Book(int Number) const;
  //! Index of the category owning a book, -1 when none.
  int IndexOf(const TmavArcBooksCategory* Category) const;

private:
  std::vector<std::unique_ptr<TmavArcBooksCategory>> Items;
};

class TfrmViewBooks : public TmavArcDialog {
  Q_OBJECT
public:
  //! Opens its transactions on the storage's connection (raises when it cannot); the first book
  //! opens from a one-shot timer a second after creation.
  TfrmViewBooks(TmavArcIBStorage* Storage, TmavArcEnumViewBooks FirstBook, QWidget* parent = nullptr);
  ~TfrmViewBooks() override;

  //! Opens a book after posting the current one; false when a pending row refused to post (the
  //! current book stays).
  bool OpenBook(int Number);
  //! Number of the open book (0 before one opens).
  int CurrentBook() const { return Current_ ? Current_->Number() : 0; }
  //! The data set and grid of a level (0 master, 1 and 2 details); the data set is null when the
  //! book has no such level.
  TmavArcBookDataSet* DataSet(int Level) const { return DataSets_[Level].get(); }
  TmavArcBookGrid* Grid(int Level) const { return Grids_[Level]; }
  //! Posts pending edits and inserts of every level; false when one was refused.
  bool PostAll();
  //! Shows the detail grids of the book.
  void ExpandAll();
  //! Hides the detail grids.
  void CollapseAll();
  //! Reads the master level again.
  void RefreshBook();
  TmavArcListBooksCategory& Categories() { return Categories_; }
  //! The timer's first open.
  void FirstOpen();

  QToolBox* tbCategories;
  QLabel* lblHeader;
  QAction* actExpandAll;
  QAction* actCollapseAll;
  QAction* actRefresh;
  QAction* actAppend;
  QAction* actDelete;
  QTimer* tmStart;

  //! The grid the row actions act on: the one last focused, level 1 before any.
  TmavArcBookGrid* ActiveGrid() const;

  //! Closing posts edits and inserts; a refused post keeps the window open.
  void done(int r) override;

private:
  void BuildCategories();
  void CloseBook();
  void LoadLookups(const TmavArcBookDef& Def);
  //! Opens the levels below Level for the current row of Level.
  void OpenDetails(int Level);
  void RowChanged(int Level, const QModelIndex& Current, const QModelIndex& Previous);
  void CheckItems();

  TmavArcIBStorage* Storage_;
  TmavArcEnumViewBooks FirstBook_;
  std::unique_ptr<mav::db::Transaction> ReadTransaction_;
  std::unique_ptr<mav::db::Transaction> WriteTransaction_;
  TmavArcBookLookups Lookups_;
  TmavArcListBooksCategory Categories_;
  TmavArcBook* Current_ = nullptr;
  std::unique_ptr<TmavArcBookDataSet> DataSets_[3];
  TmavArcBookGrid* Grids_[3] = {};
  bool Expanded_ = true;
  bool Reverting_ = false;
  int ActiveLevel_ = 0;
};

}  // namespace mavArc
