/*
 * Shows and edits the storage's reference tables in a window driven by a static description of
 * each book: its tables, columns, defaults and master-detail keys. Opening a book builds one data
 * set per level, up to three, over a shared read transaction, binds each to a grid and reloads the
 * lower levels when the current master row changes. A data set holds at most one pending row,
 * which is written in a short write transaction; a refused write leaves it pending for correction
 * or cancelling. Changing rows, opening another book, refreshing and closing the window post
 * pending rows first, masters before details, and stop at a refusal.
 */
#include "admin/view_books.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "db/query.h"
#include "db/sql_text.h"
#include "db/transaction.h"
#include "platform/exceptions.h"
#include "platform/notifier.h"
#include "storage/ib_storage.h"

namespace mavArc {

namespace {

using Column = TmavArcBookColumn;

// Under read_committed a transaction that stays open still sees rows committed later. That is how
// Open shows what the separate write transaction has saved, without restarting the read.
const char* const kReadParams = "read\nnowait\nrec_version\nread_committed";
// With nowait a row locked by another program raises an error at once instead of freezing the
// window until the lock goes.
const char* const kWriteParams = "write\nconcurrency\nnowait";

// Without a default the cell of a new row stays null. The other integer column helpers build on
// this one.
Column Int(const char* field, const char* caption, std::optional<int> def = std::nullopt) {
  Column c;
  c.Field = field;
  c.Caption = QString::fromUtf8(caption);
  c.Kind = Column::ckInteger;
  c.Default = def;
  return c;
}

// A maxLength of 0 means no limit: both the editor and setData apply it only when it is above 0.
Column Text(const char* field, const char* caption, int maxLength = 0) {
  Column c;
  c.Field = field;
  c.Caption = QString::fromUtf8(caption);
  c.Kind = Column::ckText;
  c.MaxLength = maxLength;
  return c;
}

// The cell stores the key as an integer; naming a table makes data() show the name for that key
// and the delegate offer a combo box.
Column Lookup(const char* field, const char* caption, const char* table, std::optional<int> def = std::nullopt) {
  Column c = Int(field, caption, def);
  c.LookupTable = table;
  return c;
}

// An empty caption is the mark by which OpenBook hides a column. The column is still read and
// written: a new mavPeriodicArcBook row carries SizeDataField = 8192 although the user does not
// see it.
Column Hidden(Column c) {
  c.Caption.clear();
  return c;
}

// The column is still selected, but it is left out of INSERT and UPDATE, and flags() makes it
// non-editable.
Column ReadOnly(Column c) {
  c.Written = false;
  return c;
}

// Has to be the first column of a level: Append, Write, Delete and RowOfId take the key from index
// 0. The argument changes the caption, not the field.
Column Id(const char* caption = "Id") { return Int("Id", caption); }
Column TypeArc() { return Lookup("IdTypeArc", "Тип архива", "mav$TypesArc"); }
Column TypePeriod() { return Lookup("IdTypePeriod", "Тип периода", "mav$TypesPeriod"); }

// Two books share these columns and differ only in defaults. With false, InstN, NDevice, NArc and
// Active start as null instead of 0, 1, 1 and 1.
std::vector<Column> ReadConfigExt(bool defaults) {
  auto def = [defaults](int value) { return defaults ? std::optional<int>(value) : std::nullopt; };
  return {Id(),
          Int("La", "Контроллер"),
          TypeArc(),
          Int("InstN", "Номер экземпляра", def(0)),
          Int("NDevice", "Номер устройства", def(1)),
          Int("NArc", "Номер архива", def(1)),
          TypePeriod(),
          Int("Period", "Период"),
          Text("PeriodRead", "Период чтения", 255),
          Int("ServerClass", "Номер сервера"),
          Int("Active", "Запускать", def(1))};
}

// The number after a book's identifier is its category, an index into mavArcBooksCategoryTitles.
// Levels are listed master first, and a detail level names the column that holds its master's Id.
std::vector<TmavArcBookDef> MakeBooks() {
  std::vector<TmavArcBookDef> books;
  books.push_back({vbParBook, 0, "Параметры",
                   {{"mavParBook",
                     {Id(), Text("Name", "Имя"), Text("Code", "Код"), Text("Unit", "Ед. изм."),
                      Int("DeleteRecord", "Удалять", 0), Lookup("IdTaskBook", "Задача", "mavTaskBook", 1),
                      Lookup("IdEventStates", "Расшифровка состояния", "mavEventStates", 0)},
                     "",
                     false}}});
  books.push_back({vbPeriodicArc, 0, "Периодичные архивы",
                   {{"mavPeriodicArcBook",
                     {Id(), Text("Name", "Имя"), TypeArc(), TypePeriod(), Int("Period", "Период"),
                      Int("NumberMissingDay", "Актуальность данных (в днях)", 5),
                      Int("PeriodStorage", "Период хранения(день)", 0),
                      Hidden(Int("SizeDataField", "Размер BLOB поля", 8192)), Int("DeleteRecord", "Удалять", 0),
                      Text("DateTimeFormat", "Формат поля \"Дата и время\""),
                      Int("IntervalFlushBuffers", "Интервал(в сек.) записи буферов")},
                     "",
                     false}}});
  books.push_back({vbNoPeriodicArc, 0, "Архивы по изменению",
                   {{"mavNoPeriodicArcBook",
                     {Id(), Text("Name", "Имя"), TypeArc(), Int("PeriodStorage", "Период хранения(день)"),
                      Int("DeleteRecord", "Удалять", 0), Int("NumberMissingDay", "Актуальность данных (в днях)"),
                      Text("DateTimeFormat", "Формат поля \"Дата и время\"")},
                     "",
                     false}}});
  books.push_back({vbReadConfigStd, 1, "Архивы Телвара",
                   {{"mavReadConfigStd",
                     {Id("ID"), Int("La", "Контроллер"), Int("InstN", "Номер экземпляра", 0), TypeArc(),
                      Int("NArc", "Номер архива", 1), Text("PeriodRead", "Период чтения", 255),
                      Int("Active", "Запускать", 1), ReadOnly(Hidden(Int("ServerClass", "")))},
                     "",
                     false}}});
  books.push_back({vbReadConfigExt, 1, "Архивы внешних устройств",
                   {{"mavReadConfigExt", ReadConfigExt(true), "", false},
                    {"mavReadConfigExtPar", {Id(), Int("NPar", "Номер параметра")}, "IdReadConfigExt", false}}});
  books.push_back({vbReadConfigExt2, 1, "Внешние архивы Телвара",
                   {{"mavReadConfigExt2", ReadConfigExt(false), "", false},
                    {"mavReadConfigExt2Par", {Id(), Int("NPar", "Номер параметра")}, "IdReadConfigExt2", false}}});
  // The one book with three levels: mavReadConfigStgArc points to mavReadConfigStg through
  // IdReadConfigStg, and mavReadConfigStgPar points to mavReadConfigStgArc through
  // IdReadConfigStgArc.
  books.push_back({vbReadConfigStg, 1, "Архивы удаленного хранилища",
                   {{"mavReadConfigStg",
                     {Id(), Int("La", "Контроллер"), Text("Alias", "Псевдоним удаленного хранилища", 127),
                      Text("PrefixNamePar", "Префикс имени параметров", 127)},
                     "",
                     false},
                    {"mavReadConfigStgArc",
                     {Id(), TypeArc(), TypePeriod(), Int("Period", "Период"), Text("PeriodRead", "Период чтения", 255),
                      Int("Active", "Запускать")},
                     "IdReadConfigStg",
                     false},
                    {"mavReadConfigStgPar",
                     {Id(), Text("Code", "Код параметра", 127), Lookup("IdTaskBook", "Код задачи", "mavTaskBook")},
                     "IdReadConfigStgArc",
                     false}}});
  books.push_back({vbEventStates, 2, "Расшифровка состояний событий",
                   {{"mavEventStates", {Id(), Text("Name", "Имя")}, "", true},
                    {"mavEventRefStates",
                     {Id(), Text("RefName", "Название события", 127), Int("Value", "Значение дискрета")},
                     "IdEventStates",
                     false}}});
  // A detail level keeps its master's key as a column of its own, never shown.
  for (auto& book : books)
    for (auto& level : book.Levels)
      if (!level.DetailKey.empty()) level.Columns.push_back(Hidden(Int(level.DetailKey.c_str(), "")));
  return books;
}

std::string Q(const std::string& name) { return mav::db::QuoteIdentifier(name); }

// A database NULL becomes an invalid QVariant, which stands for an empty cell throughout the
// model; Bind turns it back into NULL.
QVariant ReadField(const mav::db::Field& field, Column::TKind kind) {
  if (field.IsNull()) return {};
  if (kind == Column::ckText) return QString::fromStdString(field.AsString());
  return static_cast<int>(field.AsInt64());
}

void Bind(mav::db::Param param, const QVariant& value, Column::TKind kind) {
  if (!value.isValid() || value.isNull()) return param.SetNull();
  if (kind == Column::ckText) return param.SetString(value.toString().toStdString());
  param.SetInt(value.toInt());
}

}  // namespace

// The position of a title is the category number used in MakeBooks, so reordering the titles moves
// books to other pages.
const std::vector<QString>& mavArcBooksCategoryTitles() {
  // "cбора" begins with a Latin c, as the system has always shown it.
  static const std::vector<QString> titles{"Основные", "Настройка cбора архивов", "Просмотр данных"};
  return titles;
}

QString mavArcAllBooksTitle() { return QStringLiteral("Все"); }

const std::vector<TmavArcBookDef>& mavArcViewBookDefs() {
  // Built once and const afterwards, so the element addresses that BuildCategories keeps in its
  // books stay valid.
  static const std::vector<TmavArcBookDef> books = MakeBooks();
  return books;
}

// ---------------------------------------------------------------------------------------------
// Data set

TmavArcBookDataSet::TmavArcBookDataSet(mav::db::Transaction& ReadTransaction,
                                       mav::db::Transaction& WriteTransaction, const TmavArcBookTableDef& Def, QString Description,
                                       const TmavArcBookLookups* Lookups, QObject* parent)
    : QAbstractTableModel(parent),
      ReadTransaction_(ReadTransaction),
      WriteTransaction_(WriteTransaction),
      Def_(Def),
      Description_(std::move(Description)),
      Lookups_(Lookups) {}

// Fields are selected in the order of Def_.Columns because Open reads them by position. For
// mavReadConfigExtPar the query takes Id, NPar and IdReadConfigExt, filters IdReadConfigExt by the
// MasterId parameter and sorts by IdReadConfigExt, then Id.
std::string TmavArcBookDataSet::SelectSql() const {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < Def_.Columns.size(); ++i) sql += (i ? ", " : "") + Q(Def_.Columns[i].Field);
  sql += " FROM " + Q(Def_.Table);
  std::string where;
  if (!Def_.DetailKey.empty()) where = Q(Def_.DetailKey) + " = :\"MasterId\"";
  // Rows with a zero or negative Id are kept out of the grid. On a detail level the condition
  // would be joined to the master filter with AND.
  if (Def_.OnlyPositiveIds) where += (where.empty() ? "" : " AND ") + Q("Id") + " > 0";
  if (!where.empty()) sql += " WHERE " + where;
  sql += " ORDER BY ";
  if (!Def_.DetailKey.empty()) sql += Q(Def_.DetailKey) + ", ";
  return sql + Q("Id");
}

// Discards a pending row without writing it, so callers post first. A detail set opened without a
// master Id becomes active but stays empty, and no query is run.
void TmavArcBookDataSet::Open(std::optional<int> MasterId) {
  beginResetModel();
  Rows_.clear();
  Pending_ = -1;
  MasterId_ = MasterId;
  Active_ = true;
  if (Def_.DetailKey.empty() || MasterId) {
    try {
      if (!ReadTransaction_.Active()) ReadTransaction_.StartWithParams(kReadParams);
      mav::db::Query query(ReadTransaction_);
      query.Prepare(SelectSql());
      if (MasterId) query.ParamByName("MasterId").SetInt(*MasterId);
      query.Execute();
      while (query.Fetch()) {
        TRow row;
        for (size_t i = 0; i < Def_.Columns.size(); ++i)
          row.Values.push_back(ReadField(query.Fields(static_cast<int>(i)), Def_.Columns[i].Kind));
        Rows_.push_back(std::move(row));
      }
    } catch (...) {
      // The reset has to be closed on failure as well, or the attached view would stay in the
      // middle of it. The set then holds the rows fetched before the error.
      endResetModel();
      throw;
    }
  }
  endResetModel();
}

void TmavArcBookDataSet::Close() {
  beginResetModel();
  Rows_.clear();
  Pending_ = -1;
  Active_ = false;
  MasterId_.reset();
  endResetModel();
}

// Reloads for the same master. When the pending row is refused, nothing is reloaded and false is
// returned, so the user's input survives.
bool TmavArcBookDataSet::Refresh() {
  if (!Post()) return false;
  Open(MasterId_);
  return true;
}

void TmavArcBookDataSet::Fail(const std::exception& e) {
  // The log gets the table's name, while the box shows the book's title.
  mav::DebugLog(Def_.Table + ": " + e.what());
  // The database's reason goes under the message: the user has to know what to correct.
  mavArcShowError(Owner_, QStringLiteral("Ошибка добавления/изменения записи в справочнике \"%1\"\n%2")
                              .arg(Description_, QString::fromStdString(e.what()).trimmed()));
}

// The statement is built from the column description alone. INSERT includes the Id that Append has
// already fetched. UPDATE finds the row by the Id it had before the edit: for mavEventStates it
// sets Id and Name from parameters 0 and 1 and matches the old Id from parameter 2.
void TmavArcBookDataSet::Write(const TRow& Row) {
  std::vector<int> written;
  for (size_t i = 0; i < Def_.Columns.size(); ++i)
    if (Def_.Columns[i].Written) written.push_back(static_cast<int>(i));
  std::string sql;
  if (Row.State == rsInsert) {
    std::string names, places;
    for (int i : written) {
      names += (names.empty() ? "" : ", ") + Q(Def_.Columns[i].Field);
      places += places.empty() ? "?" : ", ?";
    }
    sql = "INSERT INTO " + Q(Def_.Table) + " (" + names + ") VALUES (" + places + ")";
  } else {
    std::string sets;
    for (int i : written) sets += (sets.empty() ? "" : ", ") + Q(Def_.Columns[i].Field) + " = ?";
    sql = "UPDATE " + Q(Def_.Table) + " SET " + sets + " WHERE " + Q("Id") + " = ?";
  }
  InWriteTransaction([&](mav::db::Transaction& transaction) {
    mav::db::Query query(transaction);
    query.Prepare(sql, false);
    int position = 0;
    for (int i : written) Bind(query.Params(position++), Row.Values[i], Def_.Columns[i].Kind);
    // After the loop, position equals the number of written columns, which is the index of the
    // placeholder in the WHERE clause.
    if (Row.State == rsEdit) Bind(query.Params(position), Row.Old[0], Column::ckInteger);
    query.Execute();
    // A row another program deleted meanwhile is not posted as done.
    if (Row.State == rsEdit && query.RowsAffected() == 0)
      throw mav::Exception("Запись " + Row.Old[0].toString().toStdString() + " не найдена");
  });
}

// Gives a change its own transaction, so nothing stays locked between two user actions. Starting
// lies outside the try because a failed start leaves nothing to roll back. Any exception from
// Change or Commit rolls back and is raised again.
void TmavArcBookDataSet::InWriteTransaction(const std::function<void(mav::db::Transaction&)>& Change) {
  WriteTransaction_.StartWithParams(kWriteParams);
  try {
    Change(WriteTransaction_);
    WriteTransaction_.Commit();
  } catch (...) {
    try {
      if (WriteTransaction_.Active()) WriteTransaction_.Rollback();
    } catch (...) {
      // An error from the rollback itself is swallowed so that the caller sees the original
      // reason.
      WriteTransaction_.Forget();
    }
    throw;
  }
}

// True means that no row is pending any more, including when none was. After a refusal State, Old
// and Pending_ are unchanged, so the row can be corrected and posted again or cancelled.
bool TmavArcBookDataSet::Post() {
  if (Pending_ < 0) return true;
  TRow& row = Rows_[Pending_];
  try {
    Write(row);
  } catch (const std::exception& e) {
    Fail(e);
    return false;
  }
  row.State = rsBrowse;
  row.Old.clear();
  // Cleared before the signal, since headerData compares with Pending_ and would otherwise still
  // paint the edit mark.
  const int posted = std::exchange(Pending_, -1);
  emit headerDataChanged(Qt::Vertical, posted, posted);
  return true;
}

// Writes an edited row but leaves an inserted one pending: a new row is filled cell by cell, and
// posting after the first cell would send an incomplete record. Inserted rows go out through Post,
// for example when the user leaves the row.
bool TmavArcBookDataSet::PostEdit() {
  if (Pending_ < 0 || Rows_[Pending_].State != rsEdit) return true;
  return Post();
}

// Qt's view calls this when an editor closes with SubmitModelCache, as it does on Enter, so
// confirming a cell saves the edited row.
bool TmavArcBookDataSet::submit() { return PostEdit(); }

// An inserted row vanishes without touching the database, as it was not written yet; an edited row
// gets the values saved in Old back.
void TmavArcBookDataSet::Cancel() {
  if (Pending_ < 0) return;
  // Cleared before the row is removed, because the removal can move the grid's current row and
  // call RowChanged, which would otherwise try to post the row being cancelled.
  const int row = std::exchange(Pending_, -1);
  if (Rows_[row].State == rsInsert) {
    beginRemoveRows({}, row, row);
    Rows_.erase(Rows_.begin() + row);
    endRemoveRows();
    return;
  }
  Rows_[row].Values = Rows_[row].Old;
  Rows_[row].Old.clear();
  Rows_[row].State = rsBrowse;
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  emit headerDataChanged(Qt::Vertical, row, row);
}

// Advances the table's generator, for example GEN_mavParBook_ID, and reads the new value through
// the one-row table RDB$DATABASE. Generators are not undone by a rollback, so a cancelled row
// leaves a gap in the numbers.
int TmavArcBookDataSet::NextId() {
  int id = 0;
  InWriteTransaction([&](mav::db::Transaction& transaction) {
    mav::db::Query query(transaction);
    query.ExecQuery("SELECT GEN_ID(" + Q("GEN_" + Def_.Table + "_ID") + ", 1) FROM RDB$DATABASE");
    if (!query.Fetch()) throw mav::Exception("Генератор не ответил");
    id = static_cast<int>(query.Fields(0).AsInt64());
    query.Close();
  });
  return id;
}

// Returns the new row's index, or -1 when any step refuses. The set's own pending row is posted
// first; a detail then needs a master Id, and BeforeInsert_ posts the master so that its row is in
// the table before a detail refers to it.
int TmavArcBookDataSet::Append() {
  if (!Active_ || !Post()) return -1;
  if (!Def_.DetailKey.empty() && !MasterId_) return -1;
  if (BeforeInsert_ && !BeforeInsert_()) return -1;
  TRow row;
  try {
    row.Values.resize(Def_.Columns.size());
    // The key is fetched before the row is written, so RowId works on the new row at once. If that
    // fails, no row is added.
    row.Values[0] = NextId();
  } catch (const std::exception& e) {
    Fail(e);
    return -1;
  }
  // Starts at 1 because column 0 already holds the Id. A new mavParBook row gets DeleteRecord 0,
  // IdTaskBook 1 and IdEventStates 0, and the rest stays null. The master's key is set after the
  // default and so takes precedence.
  for (size_t i = 1; i < Def_.Columns.size(); ++i) {
    const Column& column = Def_.Columns[i];
    if (column.Default) row.Values[i] = *column.Default;
    if (column.Field == Def_.DetailKey) row.Values[i] = *MasterId_;
  }
  row.State = rsInsert;
  const int at = rowCount();
  beginInsertRows({}, at, at);
  Rows_.push_back(std::move(row));
  // Set before endInsertRows, so that anything reacting to the insertion already finds the row
  // pending.
  Pending_ = at;
  endInsertRows();
  return at;
}

// A pending new row is simply cancelled. A pending edit is reverted and its row then deleted. When
// another row is pending it is posted first, and a refusal stops the deletion.
bool TmavArcBookDataSet::Delete(int Row) {
  if (Row < 0 || Row >= rowCount()) return false;
  if (Row == Pending_) {
    const bool inserted = Rows_[Row].State == rsInsert;
    Cancel();
    if (inserted) return true;
  } else if (!Post()) {
    return false;
  }
  try {
    InWriteTransaction([&](mav::db::Transaction& transaction) {
      mav::db::Query query(transaction);
      query.Prepare("DELETE FROM " + Q(Def_.Table) + " WHERE " + Q("Id") + " = ?", false);
      // A cancelled edit has restored the row by now, so this is the Id stored in the table.
      // Posting another row does not move rows, so the index still fits.
      query.Params(0).SetInt(Rows_[Row].Values[0].toInt());
      query.Execute();
    });
  } catch (const std::exception& e) {
    Fail(e);
    return false;
  }
  // The row leaves the grid only after the commit; a refused deletion keeps it visible.
  beginRemoveRows({}, Row, Row);
  Rows_.erase(Rows_.begin() + Row);
  endRemoveRows();
  return true;
}

TmavArcBookDataSet::TRowState TmavArcBookDataSet::State() const {
  return Pending_ < 0 ? rsBrowse : Rows_[Pending_].State;
}

// Compares names exactly, including case, and answers -1 for an unknown field.
int TmavArcBookDataSet::FieldIndex(const std::string& Field) const {
  for (size_t i = 0; i < Def_.Columns.size(); ++i)
    if (Def_.Columns[i].Field == Field) return static_cast<int>(i);
  return -1;
}

QVariant TmavArcBookDataSet::Value(int Row, const std::string& Field) const {
  const int column = FieldIndex(Field);
  if (Row < 0 || Row >= rowCount() || column < 0) return {};
  return Rows_[Row].Values[column];
}

// Empty for a row out of range as well as for a null Id, so callers need no range check of their
// own.
std::optional<int> TmavArcBookDataSet::RowId(int Row) const {
  const QVariant id = Value(Row, "Id");
  if (!id.isValid()) return std::nullopt;
  return id.toInt();
}

int TmavArcBookDataSet::RowOfId(int Id) const {
  for (int row = 0; row < rowCount(); ++row)
    if (Rows_[row].Values[0].isValid() && Rows_[row].Values[0].toInt() == Id) return row;
  return -1;
}

int TmavArcBookDataSet::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so any valid parent answers 0, as Qt expects of a flat model.
  return parent.isValid() ? 0 : static_cast<int>(Rows_.size());
}

int TmavArcBookDataSet::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(Def_.Columns.size());
}

// Null means that the cell is shown and edited as plain text. The pointer leads into the window's
// map, which LoadLookups clears, so it should not be kept beyond the current call.
const std::vector<std::pair<int, QString>>* TmavArcBookDataSet::LookupOf(int Column) const {
  if (Column < 0 || Column >= columnCount() || !Lookups_) return nullptr;
  const std::string& table = Def_.Columns[Column].LookupTable;
  if (table.empty()) return nullptr;
  auto it = Lookups_->find(table);
  return it == Lookups_->end() ? nullptr : &it->second;
}

QVariant TmavArcBookDataSet::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const QVariant& value = Rows_[index.row()].Values[index.column()];
  // The edit role returns the stored key and the display role its name: an IdTaskBook cell holding
  // 1 gives 1 to the editor and the name of record 1 to the grid. A key missing from the list is
  // shown as blank text.
  if (role == Qt::EditRole) return value;
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (!value.isValid()) return QString();
  if (const auto* lookup = LookupOf(index.column())) {
    for (const auto& [key, name] : *lookup)
      if (key == value.toInt()) return name;
    return QString();
  }
  return value.toString();
}

// Normalizes the input before it touches the row. Text is cut to MaxLength, and empty input
// becomes null. For an integer column " 12 " is stored as 12, while "12a" returns false and leaves
// the cell as it was.
bool TmavArcBookDataSet::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable)) return false;
  const Column& column = Def_.Columns[index.column()];
  QVariant stored;
  if (column.Kind == Column::ckText) {
    QString text = value.toString();
    if (column.MaxLength > 0) text.truncate(column.MaxLength);
    if (!text.isEmpty()) stored = text;
  } else if (value.isValid() && !value.isNull() && !value.toString().trimmed().isEmpty()) {
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    if (!ok) return false;
    stored = number;
  }
  const int row = index.row();
  // Leaving the pending row for another posts it first.
  if (Pending_ >= 0 && Pending_ != row && !Post()) return false;
  TRow& target = Rows_[row];
  // Closing an editor without a change does not start an edit, so merely looking into a cell
  // causes no UPDATE.
  if (target.Values[index.column()] == stored && target.State == rsBrowse) return true;
  // The first changed cell saves the whole row in Old; later cells of the same row keep that
  // snapshot, so Cancel and the UPDATE condition refer to the stored values. An inserted row is
  // pending already and skips this step.
  if (Pending_ < 0) {
    target.Old = target.Values;
    target.State = rsEdit;
    Pending_ = row;
    emit headerDataChanged(Qt::Vertical, row, row);
  }
  target.Values[index.column()] = stored;
  emit dataChanged(index, index);
  return true;
}

QVariant TmavArcBookDataSet::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columnCount()) return {};
    const Column& column = Def_.Columns[section];
    // Hidden columns have no caption, so the field name stands in.
    return column.Caption.isEmpty() ? QString::fromStdString(column.Field) : column.Caption;
  }
  // The row header marks the one unsaved row: a star for a new row, a pencil for a changed one.
  if (section == Pending_) return Rows_[section].State == rsInsert ? QStringLiteral("*") : QStringLiteral("✎");
  return QString();
}

Qt::ItemFlags TmavArcBookDataSet::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const Column& column = Def_.Columns[index.column()];
  // The Id and the master's key are set by Append and are not open to editing. setData checks the
  // same flag, so this also guards calls that do not come from an editor.
  if (column.Field != "Id" && column.Written && column.Field != Def_.DetailKey) result |= Qt::ItemIsEditable;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Editors and grids

QWidget* TmavArcBookDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
  // Lookup lists and column limits come from the data set itself; with any other model the
  // standard Qt editors are used.
  const auto* set = qobject_cast<const TmavArcBookDataSet*>(index.model());
  if (!set) return QStyledItemDelegate::createEditor(parent, option, index);
  if (const auto* lookup = set->LookupOf(index.column())) {
    auto* combo = new QComboBox(parent);
    // The name is the visible text and the key the item's data, so the right record is chosen even
    // when two names are equal.
    for (const auto& [key, name] : *lookup) combo->addItem(name, key);
    return combo;
  }
  auto* line = new QLineEdit(parent);
  const TmavArcBookColumn& column = set->Def().Columns[index.column()];
  // The validator restrains typing only; setData still parses the text and may refuse it.
  if (column.Kind == TmavArcBookColumn::ckInteger) line->setValidator(new QIntValidator(line));
  if (column.MaxLength > 0) line->setMaxLength(column.MaxLength);
  return line;
}

void TmavArcBookDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  const QVariant value = index.data(Qt::EditRole);
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // A null value, or a key that is not in the list, gives index -1, and the combo opens with
    // nothing selected.
    combo->setCurrentIndex(value.isValid() ? combo->findData(value.toInt()) : -1);
    return;
  }
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setText(value.isValid() ? value.toString() : QString());
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

void TmavArcBookDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    // Stores the key of the chosen item, not its text; with no selection the cell becomes null.
    model->setData(index, combo->currentIndex() < 0 ? QVariant() : combo->currentData());
    return;
  }
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    model->setData(index, line->text());
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
}

TmavArcBookGrid::TmavArcBookGrid(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new TmavArcBookDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setDefaultSectionSize(22);
  verticalHeader()->setMinimumWidth(18);
}

TmavArcBookDataSet* TmavArcBookGrid::DataSet() const { return qobject_cast<TmavArcBookDataSet*>(model()); }

// Adds row keys to the table's own handling. They apply only outside cell editing; while an editor
// is open, the key goes straight to the base class.
void TmavArcBookGrid::keyPressEvent(QKeyEvent* event) {
  TmavArcBookDataSet* set = DataSet();
  if (!set || state() == QAbstractItemView::EditingState) return QTableView::keyPressEvent(event);
  const QModelIndex current = currentIndex();
  switch (event->key()) {
    case Qt::Key_Insert:
      AppendRow();
      return event->accept();
    case Qt::Key_Down:
      // Moving down past the last row starts a new one. In an empty table there is no current
      // cell, so a new row needs Insert.
      if (current.isValid() && current.row() == set->rowCount() - 1) {
        AppendRow();
        return event->accept();
      }
      break;
    case Qt::Key_Delete:
      // Plain Delete does not remove a record; Ctrl is required.
      if (event->modifiers() & Qt::ControlModifier) {
        DeleteCurrentRow();
        return event->accept();
      }
      break;
    case Qt::Key_Escape:
      set->Cancel();
      return event->accept();
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A changed row is written first, and the cursor moves only if the database accepted it. A
      // new row stays pending and the cursor just goes on.
      if (set->PostEdit()) MoveToNextCell();
      return event->accept();
    default:
      break;
  }
  QTableView::keyPressEvent(event);
}

void TmavArcBookGrid::AppendRow() {
  TmavArcBookDataSet* set = DataSet();
  if (!set) return;
  const QModelIndex current = currentIndex();
  const int row = set->Append();
  if (row < 0) return;
  // Keeps the column the user was in, or starts at 1, past the Id, and then skips hidden columns
  // to the right.
  int column = current.isValid() ? current.column() : 1;
  while (column < set->columnCount() - 1 && isColumnHidden(column)) ++column;
  // Making the new row current fires RowChanged, which does not post it because the pending row is
  // the one being entered.
  setCurrentIndex(set->index(row, column));
  setFocus();
}

void TmavArcBookGrid::DeleteCurrentRow() {
  TmavArcBookDataSet* set = DataSet();
  const QModelIndex current = currentIndex();
  if (set && current.isValid()) set->Delete(current.row());
}

// The window listens to this signal to know which level the toolbar's append and delete buttons
// act on.
void TmavArcBookGrid::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  emit Focused();
}

// Goes to the next visible column on the right; after the last one, to column 1 of the next row.
// In the last cell of the last row the cursor stays, and no row is added.
void TmavArcBookGrid::MoveToNextCell() {
  TmavArcBookDataSet* set = DataSet();
  const QModelIndex current = currentIndex();
  if (!set || !current.isValid()) return;
  for (int column = current.column() + 1; column < set->columnCount(); ++column)
    if (!isColumnHidden(column)) return setCurrentIndex(set->index(current.row(), column));
  if (current.row() + 1 < set->rowCount()) setCurrentIndex(set->index(current.row() + 1, 1));
}

void TmavArcBookGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // The base call comes first because it runs the model's submit(), and the state checked below is
  // its result. A new row in state rsInsert also moves on, so it can be filled cell by cell.
  QTableView::closeEditor(editor, hint);
  TmavArcBookDataSet* set = DataSet();
  // An edit still pending here was refused: the cell stays.
  if (hint == QAbstractItemDelegate::SubmitModelCache && set && set->State() != TmavArcBookDataSet::rsEdit)
    MoveToNextCell();
}

// ---------------------------------------------------------------------------------------------
// Categories

TmavArcBook* TmavArcListBooksCategory::Book(int Number) const {
  // Searches the owned books and not the listed ones: the page with all books owns none, so a book
  // is found under its real category.
  for (const auto& category : Items)
    for (const auto& book : category->Owned)
      if (book->Number() == Number) return book.get();
  return nullptr;
}

// The result also serves as the toolbox page number, because BuildCategories adds categories and
// pages in the same order.
int TmavArcListBooksCategory::IndexOf(const TmavArcBooksCategory* Category) const {
  for (int i = 0; i < Count(); ++i)
    if (Items[i].get() == Category) return i;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Window

TfrmViewBooks::TfrmViewBooks(TmavArcIBStorage* Storage, TmavArcEnumViewBooks FirstBook, QWidget* parent)
    : TmavArcDialog(parent), Storage_(Storage), FirstBook_(FirstBook) {
  if (!Storage_) throw mav::Exception("Storage не должно быть NULL");
  setWindowTitle(QStringLiteral("Справочники хранилища"));
  resize(900, 600);
  // Reading and writing use separate transactions on the storage's database. The read one starts
  // here and serves every book; the write one is started anew for each change.
  ReadTransaction_ = std::make_unique<mav::db::Transaction>(*Storage_->GetIBDatabase());
  ReadTransaction_->StartWithParams(kReadParams);
  WriteTransaction_ = std::make_unique<mav::db::Transaction>(*Storage_->GetIBDatabase());

  tbCategories = new QToolBox(this);
  tbCategories->setStyleSheet(QStringLiteral("QToolBox::tab { min-height: 22px; max-height: 22px; }"));
  tbCategories->setMinimumWidth(220);
  tbCategories->setMaximumWidth(260);

  lblHeader = new QLabel(QStringLiteral("Выберите справочник для просмотра"), this);
  QFont bold = lblHeader->font();
  bold.setBold(true);
  lblHeader->setFont(bold);

  auto* toolBar = new QToolBar(this);
  actExpandAll = toolBar->addAction(QStringLiteral("Раскрыть все узлы"), this, &TfrmViewBooks::ExpandAll);
  actCollapseAll = toolBar->addAction(QStringLiteral("Закрыть все узлы"), this, &TfrmViewBooks::CollapseAll);
  actRefresh = toolBar->addAction(QStringLiteral("Обновить"), this, &TfrmViewBooks::RefreshBook);
  actRefresh->setToolTip(QStringLiteral("Обновить текущий справочник"));
  toolBar->addSeparator();
  actAppend = toolBar->addAction(QStringLiteral("Добавить запись"), this,
                                 [this] { mavArcRunGuarded(this, [this] { if (auto* g = ActiveGrid()) g->AppendRow(); }); });
  actAppend->setToolTip(QStringLiteral("Добавить запись в справочник (Insert)"));
  actDelete = toolBar->addAction(QStringLiteral("Удалить запись"), this,
                                 [this] { mavArcRunGuarded(this, [this] { if (auto* g = ActiveGrid()) g->DeleteCurrentRow(); }); });
  actDelete->setToolTip(QStringLiteral("Удалить текущую запись справочника (Ctrl+Delete)"));

  auto* splitter = new QSplitter(Qt::Vertical, this);
  // The three grids are created once and reused by each book; OpenBook gives them models and shows
  // the ones needed. Focusing a grid makes its level the target of the toolbar.
  for (int level = 0; level < 3; ++level) {
    auto*& grid = Grids_[level];
    grid = new TmavArcBookGrid(splitter);
    grid->hide();
    connect(grid, &TmavArcBookGrid::Focused, this, [this, level] { ActiveLevel_ = level; });
  }

  auto* right = new QVBoxLayout;
  right->addWidget(lblHeader);
  right->addWidget(toolBar);
  right->addWidget(splitter, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(tbCategories);
  layout->addLayout(right, 1);

  BuildCategories();

  // The first book opens from a single-shot timer one second later, so the constructor itself runs
  // no book query.
  tmStart = new QTimer(this);
  tmStart->setSingleShot(true);
  tmStart->setInterval(1000);
  connect(tmStart, &QTimer::timeout, this, [this] { mavArcRunGuarded(this, [this] { FirstOpen(); }); });
  tmStart->start();
}

TfrmViewBooks::~TfrmViewBooks() {
  // The grids are children of the window and outlive this destructor's body, so they have to let
  // go of the data sets before those are destroyed.
  for (auto* grid : Grids_) grid->setModel(nullptr);
  for (auto& set : DataSets_) set.reset();
}

// A book is owned by its own category and gets two buttons, one on that page and one on the page
// with all books. Both are kept in Items so that they can be checked together.
void TfrmViewBooks::BuildCategories() {
  std::vector<TmavArcBook*> all;
  auto addItem = [this](TmavArcBook* book, QWidget* bar, QLayout* layout) {
    auto* item = new QToolButton(bar);
    item->setText(book->Title());
    item->setToolTip(book->Title());
    item->setCheckable(true);
    item->setAutoRaise(true);
    item->setToolButtonStyle(Qt::ToolButtonTextOnly);
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const int number = book->Number();
    connect(item, &QToolButton::clicked, this, [this, number] {
      mavArcRunGuarded(this, [this, number] { OpenBook(number); });
      // A click toggles a checkable button by itself. This puts the marks back on the book really
      // open, also when the opening was refused or the same book was clicked again.
      CheckItems();
    });
    layout->addWidget(item);
    book->Items.push_back(item);
  };
  const auto& titles = mavArcBooksCategoryTitles();
  for (size_t i = 0; i < titles.size(); ++i) {
    auto category = std::make_unique<TmavArcBooksCategory>();
    category->Title = titles[i];
    category->Bar = new QWidget(tbCategories);
    auto* layout = new QVBoxLayout(category->Bar);
    for (const auto& def : mavArcViewBookDefs()) {
      if (def.Category != static_cast<int>(i)) continue;
      auto book = std::make_unique<TmavArcBook>();
      book->Def = &def;
      book->Category = category.get();
      addItem(book.get(), category->Bar, layout);
      category->Books.push_back(book.get());
      all.push_back(book.get());
      category->Owned.push_back(std::move(book));
    }
    layout->addStretch(1);
    tbCategories->addItem(category->Bar, category->Title);
    Categories_.Add(std::move(category));
  }
  // Added last because it needs the list gathered from the other categories; its Books are
  // borrowed pointers and its Owned stays empty.
  auto everything = std::make_unique<TmavArcBooksCategory>();
  everything->Title = mavArcAllBooksTitle();
  everything->Bar = new QWidget(tbCategories);
  auto* layout = new QVBoxLayout(everything->Bar);
  for (TmavArcBook* book : all) {
    addItem(book, everything->Bar, layout);
    everything->Books.push_back(book);
  }
  layout->addStretch(1);
  tbCategories->addItem(everything->Bar, everything->Title);
  Categories_.Add(std::move(everything));
}

// With vbNone, or a number no book has, the first page is shown and no book is opened.
void TfrmViewBooks::FirstOpen() {
  if (Categories_.Count() == 0) return;
  if (FirstBook_ == vbNone) {
    tbCategories->setCurrentIndex(0);
    return;
  }
  TmavArcBook* book = Categories_.Book(FirstBook_);
  if (!book) {
    tbCategories->setCurrentIndex(0);
    return;
  }
  tbCategories->setCurrentIndex(Categories_.IndexOf(book->Category));
  OpenBook(FirstBook_);
}

void TfrmViewBooks::CheckItems() {
  for (int i = 0; i < Categories_.Count(); ++i)
    for (TmavArcBook* book : Categories_.Category(i)->Books)
      for (QToolButton* item : book->Items) item->setChecked(book == Current_);
}

// Stops at the first refusal, whose box Post has already shown; that row stays pending and the
// levels below are not tried.
bool TfrmViewBooks::PostAll() {
  // Masters first: a detail row needs its master in the table.
  for (auto& set : DataSets_)
    if (set && !set->Post()) return false;
  return true;
}

// Drops pending rows without writing them, so PostAll has to succeed first. Each grid is detached
// before its data set is destroyed.
void TfrmViewBooks::CloseBook() {
  for (int level = 0; level < 3; ++level) {
    Grids_[level]->setModel(nullptr);
    Grids_[level]->hide();
    DataSets_[level].reset();
  }
  Current_ = nullptr;
  ActiveLevel_ = 0;
}

void TfrmViewBooks::LoadLookups(const TmavArcBookDef& Def) {
  // The data sets hold the map's address, not its entries, so a refill during RefreshBook reaches
  // sets that are already open. A table used by several columns, such as mav$TypesArc, is read
  // once per book.
  Lookups_.clear();
  for (const auto& level : Def.Levels)
    for (const auto& column : level.Columns) {
      if (column.LookupTable.empty() || Lookups_.count(column.LookupTable)) continue;
      auto& rows = Lookups_[column.LookupTable];
      mav::db::Query query(*ReadTransaction_);
      query.ExecQuery("SELECT " + Q("Id") + ", " + Q("Name") + " FROM " + Q(column.LookupTable) + " ORDER BY " +
                      Q("Id"));
      while (query.Fetch()) rows.emplace_back(query.Fields(0).AsInt(), QString::fromStdString(query.Fields(1).AsString()));
    }
}

// Pending rows are posted before anything is torn down, so a refusal leaves the current book open
// as it was. Data sets are created from the master down because a detail needs the set above it.
bool TfrmViewBooks::OpenBook(int Number) {
  TmavArcBook* book = Categories_.Book(Number);
  if (!book) return false;
  if (!PostAll()) {
    CheckItems();
    return false;
  }
  CloseBook();
  if (!ReadTransaction_->Active()) ReadTransaction_->StartWithParams(kReadParams);
  LoadLookups(*book->Def);
  Current_ = book;
  for (size_t level = 0; level < book->Def->Levels.size() && level < 3; ++level) {
    auto set = std::make_unique<TmavArcBookDataSet>(*ReadTransaction_, *WriteTransaction_, book->Def->Levels[level],
                                                    book->Title(), &Lookups_);
    set->SetOwner(this);
    if (level > 0) {
      TmavArcBookDataSet* master = DataSets_[level - 1].get();
      // Adding a detail row first posts a pending row one level up. The raw pointer holds because
      // CloseBook and the destructor discard the levels together.
      set->SetBeforeInsert([master] { return master->Post(); });
    }
    TmavArcBookGrid* grid = Grids_[level];
    grid->setModel(set.get());
    for (int column = 0; column < set->columnCount(); ++column)
      grid->setColumnHidden(column, set->Def().Columns[column].Caption.isEmpty());
    // setModel has just given the grid a new selection model, so the connection is made after it
    // and again for each opened book.
    const int bound = static_cast<int>(level);
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, bound](const QModelIndex& current, const QModelIndex& previous) {
              mavArcRunGuarded(this, [&] { RowChanged(bound, current, previous); });
            });
    DataSets_[level] = std::move(set);
    grid->setVisible(level == 0 || Expanded_);
  }
  lblHeader->setText(QStringLiteral("Справочник \"%1: %2\"").arg(book->Category->Title, book->Title()));
  DataSets_[0]->Open();
  // Column 1 is the first one after the Id.
  if (DataSets_[0]->rowCount() > 0) Grids_[0]->setCurrentIndex(DataSets_[0]->index(0, 1));
  // An empty master fires no row change, so the details are opened explicitly; without a master Id
  // they come up empty.
  OpenDetails(0);
  CheckItems();
  Grids_[0]->setFocus();
  return true;
}

// Works downwards because each level takes its Id from the current row just set one level above.
// Choosing another mavReadConfigStg row loads its archives, puts the cursor on the first of them
// and then loads that archive's parameters. A level without a set ends the chain.
void TfrmViewBooks::OpenDetails(int Level) {
  for (int level = Level + 1; level < 3; ++level) {
    TmavArcBookDataSet* set = DataSets_[level].get();
    if (!set) return;
    TmavArcBookDataSet* master = DataSets_[level - 1].get();
    const QModelIndex current = Grids_[level - 1]->currentIndex();
    std::optional<int> masterId;
    if (master->Active() && current.isValid()) masterId = master->RowId(current.row());
    set->Open(masterId);
    if (set->rowCount() > 0) Grids_[level]->setCurrentIndex(set->index(0, 1));
  }
}

// Guards the pending rows when the cursor changes rows in a grid, then reloads the levels below.
// Reverting_ keeps it from reacting to its own step back.
void TfrmViewBooks::RowChanged(int Level, const QModelIndex& Current, const QModelIndex& Previous) {
  if (Reverting_) return;
  TmavArcBookDataSet* set = DataSets_[Level].get();
  if (!set) return;
  const int pending = set->PendingRow();
  // The move may go on when nothing is pending, when the pending row is the one being entered, or
  // when posting succeeds.
  bool posted = pending < 0 || pending == Current.row() || set->Post();
  // Moving the master moves the details: their pending rows go first.
  for (int level = Level + 1; posted && level < 3; ++level)
    if (DataSets_[level] && !DataSets_[level]->Post()) posted = false;
  if (!posted) {
    // The refused row stays current, in edit.
    Reverting_ = true;
    // This call fires the same signal again; without the flag the refused row would be handled a
    // second time.
    Grids_[Level]->setCurrentIndex(Previous);
    Reverting_ = false;
    return;
  }
  if (!Previous.isValid() || Previous.row() != Current.row()) OpenDetails(Level);
}

// Falls back to the top grid when the last focused level is collapsed or not part of this book,
// and to null when no book is open.
TmavArcBookGrid* TfrmViewBooks::ActiveGrid() const {
  TmavArcBookGrid* grid = Grids_[ActiveLevel_];
  if (DataSets_[ActiveLevel_] && grid->isVisible()) return grid;
  return DataSets_[0] ? Grids_[0] : nullptr;
}

void TfrmViewBooks::ExpandAll() {
  // Remembered for books opened later. Levels the current book does not have stay hidden.
  Expanded_ = true;
  for (int level = 1; level < 3; ++level) Grids_[level]->setVisible(DataSets_[level] != nullptr);
}

void TfrmViewBooks::CollapseAll() {
  // Collapsed levels keep their data sets: they still follow the master, and PostAll still writes
  // their pending rows.
  Expanded_ = false;
  for (int level = 1; level < 3; ++level) Grids_[level]->hide();
}

void TfrmViewBooks::RefreshBook() {
  TmavArcBookDataSet* master = DataSets_[0].get();
  if (!master || !PostAll()) return;
  const QModelIndex current = Grids_[0]->currentIndex();
  // The record's Id is remembered, not its row number, because the reload may shift rows. If the
  // record is gone, the first row becomes current.
  const std::optional<int> id = current.isValid() ? master->RowId(current.row()) : std::nullopt;
  // Lookups are reloaded before the rows so that the refreshed grid already shows the new names.
  if (Current_) LoadLookups(*Current_->Def);
  master->Open();
  const int row = id ? master->RowOfId(*id) : -1;
  if (master->rowCount() > 0)
    Grids_[0]->setCurrentIndex(master->index(row >= 0 ? row : 0, current.isValid() ? current.column() : 1));
  OpenDetails(0);
}

void TfrmViewBooks::done(int r) {
  // QDialog's accept(), reject() and close button all pass through done(), so returning here keeps
  // the window open while a row is refused. The user can correct it or cancel it with Escape.
  if (!PostAll()) return;
  TmavArcDialog::done(r);
}

}  // namespace mavArc
