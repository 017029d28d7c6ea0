#pragma once
// The table view control: a Qt widget showing a DVclDataSource as a table, or grouped by a
// column as a tree. Column numbers in its calls and events are the data source's columns.
// Main thread only.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/table_data_source.h"
#include "archive/table_view_intf.h"
#include "widgets/table_colors.h"
#include "widgets/table_export.h"

class QDialog;
class QLabel;
class QMenu;
class QModelIndex;
class QTreeView;

namespace mav {

class TmavTableModel;
class TmavTableSortFilterModel;
class TmavTableGroupModel;
class TmavTableTree;
class TmavTableView;

// The control's events; the sender is the control. In-out arguments keep the control's values
// when no handler is assigned.
using TmavItemClickEvent = std::function<void(TmavTableView* Sender, int button, iRecordBase* item, bool& processClick)>;
using TmavItemSelectEvent = std::function<void(TmavTableView* Sender, iRecordBase* item)>;
using TmavCustomMenuItemClickEvent = std::function<void(TmavTableView* Sender, iRecordBase* item, int menu_id, int button)>;
using TmavDataChangedEvent = std::function<void(TmavTableView* Sender, iRecordBase* item, int col, int role, bool unused)>;
using TmavExpandStateChangedEvent = std::function<void(TmavTableView* Sender, iRecordBase* item, bool is_expand)>;
using TmavBeforeSortEvent =
    std::function<void(TmavTableView* Sender, int column, int& order, bool& canProcess, bool& useCache)>;
using TmavTreeModeChangedEvent = std::function<void(TmavTableView* Sender, bool changeToTree)>;
//! A key the table gets; setting key to 0 keeps it from the table.
using TmavKeyEvent = std::function<void(TmavTableView* Sender, int& key, Qt::KeyboardModifiers modifiers)>;

class TmavTableView : public QWidget, public iTableView {
  Q_OBJECT
  Q_PROPERTY(bool alternatingRowColors READ alternatingRowColors WRITE setAlternatingRowColors)
  Q_PROPERTY(int baseRowColor READ baseRowColor WRITE setBaseRowColor)
  Q_PROPERTY(int alternateRowColor READ alternateRowColor WRITE setAlternateRowColor)
  Q_PROPERTY(bool frozenEnabled READ frozenEnabled WRITE setFrozenEnabled)
  Q_PROPERTY(bool drawGrid READ drawGrid WRITE setDrawGrid)
  Q_PROPERTY(bool autoResizeTreeColumn READ autoResizeTreeColumn WRITE setAutoResizeTreeColumn)
  Q_PROPERTY(bool showFilterDialog READ showFilterDialog WRITE setShowFilterDialog)
  Q_PROPERTY(bool showFiltersMenu READ showFiltersMenu WRITE setShowFiltersMenu)
  Q_PROPERTY(bool splitDateTime READ splitDateTime WRITE setSplitDateTime)
  Q_PROPERTY(QString dateTimeSplitChars READ dateTimeSplitChars WRITE setDateTimeSplitChars)
  Q_PROPERTY(bool sortingEnabled READ sortingEnabled WRITE setSortingEnabled)
  Q_PROPERTY(int indentation READ indentation WRITE setIndentation)
  Q_PROPERTY(bool isHeaderHidden READ isHeaderHidden WRITE setIsHeaderHidden)
  Q_PROPERTY(bool autoResizeColumnsToContents READ autoResizeColumnsToContents WRITE setAutoResizeColumnsToContents)
  Q_PROPERTY(bool cascadingSectionsResize READ cascadingSectionsResize WRITE setCascadingSectionsResize)
  Q_PROPERTY(bool stretchLastSection READ stretchLastSection WRITE setStretchLastSection)
  Q_PROPERTY(int buildTreeOnlyByColumn READ buildTreeOnlyByColumn WRITE setBuildTreeOnlyByColumn)
  Q_PROPERTY(bool showStatusBar READ showStatusBar WRITE setShowStatusBar)
  Q_PROPERTY(bool RestoreColumnsPosNSize READ RestoreColumnsPosNSize WRITE setRestoreColumnsPosNSize)
  Q_PROPERTY(bool showExportButton READ showExportButton WRITE setShowExportButton)
  Q_PROPERTY(QString TableCaption READ TableCaption WRITE setTableCaption)
  Q_PROPERTY(bool separateNumericDigits READ separateNumericDigits WRITE setSeparateNumericDigits)
  Q_PROPERTY(int doublePrecision READ doublePrecision WRITE setDoublePrecision)
  Q_PROPERTY(QString dateTimeFormat READ dateTimeFormat WRITE setDateTimeFormat)

public:
  //! A control showing its own data source, which owns the records added to it.
  explicit TmavTableView(QWidget* parent = nullptr);
  //! Lets the model go of the sources, then deletes the own source and an owned shown one.
  ~TmavTableView() override;
  TmavTableView(const TmavTableView&) = delete;
  TmavTableView& operator=(const TmavTableView&) = delete;

  // Events.
  TmavItemClickEvent OnItemClick;
  TmavItemClickEvent OnItemDoubleClick;
  TmavItemSelectEvent OnItemSelect;
  TmavCustomMenuItemClickEvent OnCustomMenuItemClick;
  TmavTreeModeChangedEvent BeforeTreeModeChanged;
  TmavTreeModeChangedEvent AfterTreeModeChanged;
  TmavDataChangedEvent OnDataChanged;
  TmavExpandStateChangedEvent OnExpandStateChanged;
  TmavBeforeSortEvent BeforeSort;
  TmavKeyEvent OnKeyDown;
  TmavKeyEvent OnKeyUp;

  // Properties.
  bool alternatingRowColors() const;
  void setAlternatingRowColors(bool on);
  //! Palette role 9 (base) of the current group; set in every group.
  TColor baseRowColor() const;
  void setBaseRowColor(TColor color);
  //! Palette role 16 (alternate base).
  TColor alternateRowColor() const;
  void setAlternateRowColor(TColor color);
  //! The first shown column stays in place while the table scrolls sideways.
  bool frozenEnabled() const { return FrozenEnabled; }
  void setFrozenEnabled(bool on);
  //! Lines between the cells.
  bool drawGrid() const { return DrawGrid; }
  void setDrawGrid(bool on);
  //! In tree mode the first column fits its contents on every expand and collapse.
  bool autoResizeTreeColumn() const { return AutoResizeTreeColumn; }
  void setAutoResizeTreeColumn(bool on) { AutoResizeTreeColumn = on; }
  //! The header menu offers a dialog to enter a column's filter.
  bool showFilterDialog() const { return ShowFilterDialog; }
  void setShowFilterDialog(bool on) { ShowFilterDialog = on; }
  //! The header menu lists the filters set, to reset them.
  bool showFiltersMenu() const { return ShowFiltersMenu; }
  void setShowFiltersMenu(bool on) { ShowFiltersMenu = on; }
  //! Date-time columns show as two columns, date and time, split at dateTimeSplitChars.
  bool splitDateTime() const;
  void setSplitDateTime(bool on);
  //! Where the date-time format splits into its date and time halves (default one blank).
  QString dateTimeSplitChars() const;
  void setDateTimeSplitChars(const QString& chars);
  //! A header click sorts by its column.
  bool sortingEnabled() const { return SortingEnabled; }
  void setSortingEnabled(bool on);
  int indentation() const;
  void setIndentation(int pixels);
  bool isHeaderHidden() const;
  void setIsHeaderHidden(bool hidden);
  //! Columns fit their contents whenever rows come.
  bool autoResizeColumnsToContents() const { return AutoResizeColumns; }
  void setAutoResizeColumnsToContents(bool on);
  bool cascadingSectionsResize() const;
  void setCascadingSectionsResize(bool on);
  bool stretchLastSection() const;
  void setStretchLastSection(bool on);
  //! The only column the tree mode may group by; -1: any.
  int buildTreeOnlyByColumn() const { return TreeOnlyColumn; }
  void setBuildTreeOnlyByColumn(int column);
  //! A line under the table with the row count, tableShortInfo and userInfoText.
  bool showStatusBar() const { return ShowStatusBar; }
  void setShowStatusBar(bool on);
  //! Column order and widths kept per TableCaption in the current user's registry.
  bool RestoreColumnsPosNSize() const { return RestoreColumns; }
  void setRestoreColumnsPosNSize(bool on);
  //! The column dialog has an export button.
  bool showExportButton() const { return ShowExportButton; }
  void setShowExportButton(bool on) { ShowExportButton = on; }
  //! The table's caption (the inner view's object name).
  QString TableCaption() const;
  void setTableCaption(const QString& caption);
  //! Thousands grouped in numbers.
  bool separateNumericDigits() const;
  void setSeparateNumericDigits(bool on);
  //! Digits after the point of real numbers.
  int doublePrecision() const;
  void setDoublePrecision(int digits);
  //! Qt format of date-time cells (default "dd.MM.yyyy hh:mm:ss").
  QString dateTimeFormat() const;
  void setDateTimeFormat(const QString& format);
  void setDateTimeFormat(const std::string& format) override { setDateTimeFormat(QString::fromStdString(format)); }
  void setDateTimeFormat(const char* format) { setDateTimeFormat(QString::fromUtf8(format)); }

  // Data sources.
  //! The shown data source.
  DVclDataSource* getDataSource() const { return Shown; }
  //! The source the archive readers fill (it must not own its records).
  DVclDataSource* getDataSource() override { return Shown; }
  //! Shows a source, then deletes the previous one when the control owned it (never the own
  //! source, never the source shown again); the new one is not owned.
  void setDataSource(DVclDataSource* source);
  //! setDataSource, then records whether the control owns the source.
  void setCustomDataSource(DVclDataSource* source, bool owned);
  //! Columns of the shown source.
  int columnsCount() const;

  // Export and print.
  //! Format 0 writes the visible rows and columns as shown into an ".xlsx" file, with the
  //! captions first when flag is set; false when the format is another or the file cannot be written.
  bool exportData(const std::string& fileName, int format, bool flag);
  bool exportDataEx(const TmavExportInfoEx& info);
  //! The export the user asked for in the columns dialog: ".xlsx" added when the name has no
  //! extension, then a box says where the file went or that it could not be written.
  bool exportToChosenFile(const QString& fileName);
  //! Opens the print dialog and prints.
  void print();
  //! Prints without a dialog.
  void printEx(const TmavPrintInfoEx& info);

  // Columns.
  void setColumnHidden(int column, bool hidden);
  bool columnIsHidden(int column) const;
  void setColumnWidth(int column, int width);
  int columnWidth(int column) const;
  void resizeColumnToContents(int column);
  //! A QHeaderView::ResizeMode.
  int columnResizeMode(int column) const;
  void setColumnResizeMode(int column, int mode);
  //! The filter text of a column (see TmavColumnFilter); empty: none.
  QString columnFilter(int column) const;
  void setColumnFilter(int column, const QString& text);
  //! Clears every column filter.
  void filterReset();

  // Rows.
  //! The current record (an empty row's node for an empty row); null when none.
  iRecordBase* currentItem() const;
  void setCurrentItem(iRecordBase* item);
  //! The selected records in display order.
  std::vector<iRecordBase*> selectedItems() const;
  //! The records the filters let through, in display order.
  std::vector<iRecordBase*> visibleItems() const;
  //! Their rowIndex values.
  std::vector<int> visibleIndexes() const;

  // Sorting.
  //! The sort column; -1 unsorted.
  int sortColumn() const;
  //! A Qt::SortOrder.
  int sortOrder() const;
  //! Sorts by a column's typed values (-1: the source's order).
  void sortByColumn(int column, int order);

  // Context menu of the rows.
  //! Adds an item at a position (beyond the end: last) and answers its id (from 1).
  int addMenuItem(int position, const std::string& text);
  int addMenuSeparator(int position);
  void setMenuItemHidden(int item, bool hide);
  void hideAllMenuItems(bool hide);

  // Tree mode.
  //! Groups the rows by a column (-1: a plain table); false when buildTreeOnlyByColumn forbids it.
  bool setTreeModeColumn(int column);
  int treeModeColumn() const;
  //! Whether the group of a record is open.
  bool isItemExpanded(iRecordBase* item) const;
  void setItemExpanded(iRecordBase* item, bool expanded);
  //! Opens the group of a record; scrolls to it when flag is set.
  void expandToItem(iRecordBase* item, bool flag);
  void expandAll();
  void collapseAll();

  // Status line.
  QString getUserInfoText() const { return UserInfoText; }
  void setUserInfoText(const QString& text);
  QString getTableShortInfo() const { return TableShortInfo; }
  void setTableShortInfo(const QString& text);
  //! The status line's text.
  QString statusText() const;

  // Scrolling: orientation 1 horizontal, 2 vertical; step 0 a line, 1 a page; direction 0
  // forward (down, right), 1 back.
  void scrollBy(int orientation, int step, int count, int direction);
  void scrollHBy(int step, int count, int direction) { scrollBy(Qt::Horizontal, step, count, direction); }
  void scrollVBy(int step, int count, int direction) { scrollBy(Qt::Vertical, step, count, direction); }

  // Palette, in Qt's numbering (groups 0-2, 4 current, 5 all; roles QPalette::ColorRole).
  //! A colour of the current group.
  TColor getPalleteColor(int role) const { return getPalleteColor(4, role); }
  TColor getPalleteColor(int group, int role) const;
  //! Sets a colour in every group.
  void setPalleteColor(int role, TColor color) { setPalleteColor(5, role, color); }
  void setPalleteColor(int group, int role, TColor color);

  //! The column dialog: the columns to show or hide and, with showExportButton, an export
  //! button. Deletes itself when closed.
  QDialog* createColumnsDialog();
  //! The inner view.
  QTreeView* treeView() const;

  // What the table raises its events through.
  virtual int _ext_version() const { return 4; }
  virtual void _ext_OnItemClick(int button, iRecordBase* item, bool& processClick);
  virtual void _ext_OnItemDoubleClick(int button, iRecordBase* item, bool& processClick);
  virtual void _ext_OnItemSelect(iRecordBase* item);
  virtual void _ext_OnItemDataChanged(iRecordBase* item, int col, int role);
  virtual void _ext_OnExpandStateChanged(iRecordBase* item, bool is_expand);
  virtual void _ext_OnCustomMenuItemClick(iRecordBase* item, int menu_id, int button);
  virtual void _ext_SelfUpdate() { update(); }
  virtual void _ext_BeforeTreeModeChanged(bool changeToTree);
  virtual void _ext_AfterTreeModeChanged(bool changeToTree);
  virtual void _ext_BeforeSort(int column, int& order, bool& canProcess, bool& useCache);
  //! For "Name" (exact) the control's object name; false for any other key.
  virtual bool _ext_getStrParam(const char* key, const char** value);
  virtual bool _ext_getIntParam(const char* key, int* value) { return false; }
  virtual bool _ext_getFloatParam(const char* key, double* value) { return false; }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  friend class TmavTableTree;

  QModelIndex toBase(const QModelIndex& viewIndex) const;
  QModelIndex fromBaseRow(int row, int column = 0) const;
  iRecordBase* itemOf(const QModelIndex& viewIndex) const;
  std::vector<int> shownBaseRows(bool selectedOnly) const;
  std::vector<int> shownColumns() const;
  TmavShownTable shownTable(bool selectedOnly) const;
  int firstShownColumn(int column) const;
  void attachViewModel();
  void requestSort(int shownColumn);
  void applySort(int shownColumn, Qt::SortOrder order, bool useCache);
  void applyHiddenColumns();
  void scheduleAutoResize();
  void updateStatus();
  void updateFrozen();
  void showRowMenu(const QPoint& pos);
  void showHeaderMenu(const QPoint& pos);
  void rememberExpanded();
  void restoreExpanded();
  void afterReset(QTreeView* view);
  void sourceWentAway();
  std::string columnsKeyPath() const;
  void saveColumns() const;
  void restoreColumns();
  bool handleKey(QKeyEvent* event, bool press);
  void paletteChanged();

  TmavTableModel* Model;
  TmavTableSortFilterModel* Filter;
  TmavTableGroupModel* Group;
  TmavTableTree* Tree;
  TmavTableTree* Frozen;
  QLabel* Status;
  QMenu* RowMenu;

  std::unique_ptr<DVclDataSource> OwnSource;
  DVclDataSource* Shown = nullptr;
  bool OwnsShown = false;
  std::string NameText;

  bool FrozenEnabled = false;
  bool DrawGrid = true;
  bool AutoResizeTreeColumn = true;
  bool ShowFilterDialog = true;
  bool ShowFiltersMenu = true;
  bool SortingEnabled = true;
  bool AutoResizeColumns = true;
  int TreeOnlyColumn = -1;
  bool ShowStatusBar = true;
  bool RestoreColumns = false;
  bool ShowExportButton = true;
  QString UserInfoText;
  QString TableShortInfo;

  int NextMenuId = 1;
  iRecordBase* MenuItem = nullptr;
  int TreeColumn = -1;
  std::vector<std::string> ExpandedKeys;
  bool Quiet = false;
  bool Destroying = false;
  bool ResizePending = false;
  int RestoredColumnCount = -1;
  int SavedRow = -1;
  int SavedScroll[2] = {0, 0};
};

}  // namespace mav
