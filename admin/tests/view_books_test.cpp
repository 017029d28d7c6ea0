/*
 * Exercises the window that shows and edits the storage's reference books, from its timed first
 * opening to its modal result. A book has one to three tables, shown as grids in which the rows of
 * each level belong to the current row of the level above. A changed row stays in an edit or
 * insert state until it is posted or cancelled, and changing books, adding a detail row or closing
 * the window posts it first. The tests work through keys, actions and cell editors, then read the
 * tables over a separate connection, so what they find there has been committed.
 */
#include "admin/view_books.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <map>

#include "admin/user_dialogs.h"
#include "catalogue/par_book.h"
#include "db/query.h"
#include "event_loop.h"
#include "modal_driver.h"
#include "storage/ib_storage.h"
#include "storage_fixture.h"

using namespace mavArc;

namespace {

class ViewBooksTest : public ::testing::Test {
protected:
  void SetUp() override {
    mav::SetApplicationTitle("Справочники");
    ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", "")) << storage.LastErrorMessage;
  }
  void TearDown() override {
    // The window was given a pointer to the storage, so it is destroyed before the storage closes.
    window.reset();
    mav::SetApplicationTitle("");
    storage.Close();
  }
  //! A shown window whose start timer is stopped (tests open books themselves).
  TfrmViewBooks& Window() {
    window = std::make_unique<TfrmViewBooks>(&storage, vbNone);
    window->tmStart->stop();
    window->show();
    return *window;
  }
  //! The first row of a query on a connection of its own: columns joined by "|", null as "<null>".
  std::string Row(const std::string& sql) {
    mav::db::Database db;
    db.Attach("127.0.0.1:" + temp.Path(), mav::test::SysmavParams());
    mav::db::Transaction tr(db);
    tr.Start(mav::db::trRead);
    mav::db::Query q(tr);
    q.ExecQuery(sql);
    if (!q.Fetch()) return "<none>";
    std::string row;
    for (int i = 0; i < q.FieldCount(); ++i)
      row += (i ? "|" : "") + (q.Fields(i).IsNull() ? std::string("<null>") : q.Fields(i).AsString());
    return row;
  }
  // Captions come in the order of the model's columns, with hidden ones left out.
  static QStringList ShownCaptions(TmavArcBookGrid* grid) {
    QStringList captions;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
      if (!grid->isColumnHidden(c)) captions << grid->model()->headerData(c, Qt::Horizontal).toString();
    return captions;
  }
  // Changes the value in the data set only; nothing reaches the table before a post. False means
  // the data set refused the value, as it does with text for a numeric field.
  static bool Set(TmavArcBookDataSet* set, int row, const std::string& field, const QVariant& value) {
    return set->setData(set->index(row, set->FieldIndex(field)), value);
  }
  //! Types into a cell's editor and presses Enter.
  static QWidget* EditCell(TmavArcBookGrid* grid, int row, const std::string& field) {
    const QModelIndex index = grid->DataSet()->index(row, grid->DataSet()->FieldIndex(field));
    grid->setCurrentIndex(index);
    grid->edit(index);
    // The view may not know the editor as the cell's widget, so the focused child of the viewport
    // is the fallback. The result can be null or of another type, which is why the callers cast
    // and check it.
    return grid->indexWidget(index) ? grid->indexWidget(index) : grid->viewport()->focusWidget();
  }
  // Enter is handled partly through the event loop, so the helper waits until the grid reports
  // that editing has ended. A failed ASSERT leaves only this helper, not the calling test.
  static void TypeAndEnter(TmavArcBookGrid* grid, int row, const std::string& field, const QString& text) {
    auto* line = qobject_cast<QLineEdit*>(EditCell(grid, row, field));
    ASSERT_NE(line, nullptr);
    line->setText(text);
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(mav::test::WaitFor([&] { return !grid->Editing(); }, 2000));
  }
  // Returns the recorded texts and clears them, so each check covers only the boxes since the
  // previous one.
  std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (const auto& m : notifier.Messages()) texts.push_back(m.text);
    notifier.Clear();
    return texts;
  }

  mav::test::ProgramRootFixture root;
  mav::test::TempStorage temp;
  TmavArcIBStorage storage;
  mav::RecordingNotifier notifier;
  mav::ScopedNotifier useNotifier{notifier};
  // Held by pointer so that a test can destroy or replace the window while the storage stays open.
  std::unique_ptr<TfrmViewBooks> window;
};

}  // namespace

TEST_F(ViewBooksTest, EveryBookOpensOnItsTablesWithItsCaptions) {
  struct Case {
    int book;
    QString header;
    std::vector<std::string> tables;
    QStringList captions;
    // Fields that the first data set must contain but whose columns must not be visible.
    std::vector<std::string> hidden;
  };
  const QStringList ext{"Id",          "Контроллер",    "Тип архива",    "Номер экземпляра", "Номер устройства", "Номер архива",
                        "Тип периода", "Период",        "Период чтения", "Номер сервера",    "Запускать"};
  const std::vector<Case> cases{
      {1, "Основные: Параметры", {"mavParBook"},
       {"Id", "Имя", "Код", "Ед. изм.", "Удалять", "Задача", "Расшифровка состояния"}, {}},
      {2, "Основные: Периодичные архивы", {"mavPeriodicArcBook"},
       {"Id", "Имя", "Тип архива", "Тип периода", "Период", "Актуальность данных (в днях)", "Период хранения(день)",
        "Удалять", "Формат поля \"Дата и время\"", "Интервал(в сек.) записи буферов"},
       {"SizeDataField"}},
      {3, "Основные: Архивы по изменению", {"mavNoPeriodicArcBook"},
       {"Id", "Имя", "Тип архива", "Период хранения(день)", "Удалять", "Актуальность данных (в днях)",
        "Формат поля \"Дата и время\""},
       {}},
      {4, "Настройка cбора архивов: Архивы Телвара", {"mavReadConfigStd"},
       {"ID", "Контроллер", "Номер экземпляра", "Тип архива", "Номер архива", "Период чтения", "Запускать"},
       {"ServerClass"}},
      {5, "Настройка cбора архивов: Архивы внешних устройств", {"mavReadConfigExt", "mavReadConfigExtPar"}, ext, {}},
      {6, "Настройка cбора архивов: Внешние архивы Телвара", {"mavReadConfigExt2", "mavReadConfigExt2Par"}, ext, {}},
      {7, "Настройка cбора архивов: Архивы удаленного хранилища",
       {"mavReadConfigStg", "mavReadConfigStgArc", "mavReadConfigStgPar"},
       {"Id", "Контроллер", "Псевдоним удаленного хранилища", "Префикс имени параметров"}, {}},
      {8, "Просмотр данных: Расшифровка состояний событий", {"mavEventStates", "mavEventRefStates"}, {"Id", "Имя"},
       {}},
  };
  // One window serves all the cases, so each step of the loop is also a change from the previous
  // book.
  TfrmViewBooks& w = Window();
  EXPECT_EQ(w.windowTitle(), "Справочники хранилища");
  EXPECT_EQ(w.lblHeader->text(), "Выберите справочник для просмотра");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.book);
    ASSERT_TRUE(w.OpenBook(c.book));
    EXPECT_EQ(w.CurrentBook(), c.book);
    EXPECT_EQ(w.lblHeader->text(), "Справочник \"" + c.header + "\"");
    // Levels beyond the book's number of tables must have no data set and an invisible grid. Book
    // 1 uses only level 0, while book 7 uses all three.
    for (int level = 0; level < 3; ++level) {
      const bool has = level < static_cast<int>(c.tables.size());
      ASSERT_EQ(w.DataSet(level) != nullptr, has) << level;
      EXPECT_EQ(w.Grid(level)->isVisible(), has) << level;
      if (!has) continue;
      EXPECT_EQ(w.DataSet(level)->Def().Table, c.tables[level]);
      EXPECT_TRUE(w.DataSet(level)->Active());
      EXPECT_EQ(w.DataSet(level)->Description(), w.Categories().Book(c.book)->Title());
      // The key to the master is kept but never shown.
      if (level > 0) {
        // The column must exist, because new detail rows receive their master's id in it.
        const int key = w.DataSet(level)->FieldIndex(w.DataSet(level)->Def().DetailKey);
        ASSERT_GE(key, 0);
        EXPECT_TRUE(w.Grid(level)->isColumnHidden(key));
      }
    }
    EXPECT_EQ(ShownCaptions(w.Grid(0)), c.captions);
    for (const std::string& field : c.hidden) {
      const int column = w.DataSet(0)->FieldIndex(field);
      ASSERT_GE(column, 0) << field;
      EXPECT_TRUE(w.Grid(0)->isColumnHidden(column)) << field;
    }
    // "Id" is never edited.
    EXPECT_FALSE(w.DataSet(0)->flags(w.DataSet(0)->index(0, 0)) & Qt::ItemIsEditable);
  }
  // The last case left book 8 open, so the detail grid belongs to the event states.
  EXPECT_EQ(ShownCaptions(w.Grid(1)), QStringList({"Id", "Название события", "Значение дискрета"}));

  // Bars: three owning categories and "Все" with every book again.
  ASSERT_EQ(w.Categories().Count(), 4);
  EXPECT_EQ(w.tbCategories->count(), 4);
  EXPECT_EQ(w.tbCategories->itemText(1), "Настройка cбора архивов");
  EXPECT_EQ(w.tbCategories->itemText(3), "Все");
  // The fourth category lists all eight books but owns none; they belong to the first three.
  EXPECT_EQ(w.Categories().Category(3)->Books.size(), 8u);
  EXPECT_TRUE(w.Categories().Category(3)->Owned.empty());
  for (TmavArcBook* book : w.Categories().Category(3)->Books) {
    // Each book has two buttons, one under its own category and one under the common one. Both
    // must follow the open book, which is number 8 after the loop.
    ASSERT_EQ(book->Items.size(), 2u);
    for (QToolButton* item : book->Items) {
      EXPECT_EQ(item->text(), book->Title());
      EXPECT_EQ(item->toolTip(), book->Title());
      EXPECT_EQ(item->isChecked(), book->Number() == 8);
    }
  }
}

TEST_F(ViewBooksTest, ANewRowTakesTheGeneratorsIdAndTheDefaultsAndIsCommitted) {
  // The values are what the user enters; the columns and the expected text are what the table
  // holds afterwards, mostly fields that were left alone.
  struct Case {
    int book;
    std::map<std::string, QVariant> values;
    std::string columns;
    std::string expected;
  };
  // In book 2 only three fields are entered, yet the stored row has 5 for NumberMissingDay and
  // 8192 for SizeDataField. In book 3 an empty name is stored as null. Book 6 shows that not all
  // books fill in defaults: its four checked fields stay null.
  const std::vector<Case> cases{
      {1, {{"Code", "P1"}, {"Name", "Давление"}}, R"("Code", "Name", "DeleteRecord", "IdTaskBook", "IdEventStates")",
       "P1|Давление|0|1|0"},
      {2, {{"IdTypeArc", 1}, {"IdTypePeriod", 2}, {"Period", 1}},
       R"("NumberMissingDay", "PeriodStorage", "SizeDataField", "DeleteRecord", "IntervalFlushBuffers")",
       "5|0|8192|0|<null>"},
      {3, {{"IdTypeArc", 3}, {"Name", ""}}, R"("IdTypeArc", "DeleteRecord", "Name")", "3|0|<null>"},
      // "ServerClass" is not written: the table's own default stands.
      {4, {{"La", 7}}, R"("La", "InstN", "NArc", "Active", "ServerClass")", "7|0|1|1|0"},
      {5, {{"La", 8}}, R"("InstN", "NDevice", "NArc", "Active", "ServerClass")", "0|1|1|1|<null>"},
      {6, {{"La", 9}}, R"("InstN", "NDevice", "NArc", "Active")", "<null>|<null>|<null>|<null>"},
      {7, {{"Alias", "Удалённое"}}, R"("Alias", "La", "PrefixNamePar")", "Удалённое|<null>|<null>"},
      {8, {{"Name", "Клапан"}}, R"("Name")", "Клапан"},
  };
  TfrmViewBooks& w = Window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.book);
    ASSERT_TRUE(w.OpenBook(c.book));
    TmavArcBookDataSet* set = w.DataSet(0);
    // The Insert key adds a row that exists only in the window until it is posted.
    QTest::keyClick(w.Grid(0), Qt::Key_Insert);
    ASSERT_EQ(set->rowCount(), 1);
    EXPECT_EQ(set->State(), TmavArcBookDataSet::rsInsert);
    EXPECT_EQ(w.Grid(0)->currentIndex().row(), 0);
    const std::string table = set->Def().Table;
    const std::optional<int> id = set->RowId(0);
    ASSERT_TRUE(id);
    // GEN_ID with a step of 0 reads the generator without advancing it. Its value equals the id of
    // the new row, so the number was already taken when the row was added and not when it was
    // posted.
    EXPECT_EQ(Row("SELECT GEN_ID(\"GEN_" + table + "_ID\", 0) FROM RDB$DATABASE"), std::to_string(*id));
    for (const auto& [field, value] : c.values) ASSERT_TRUE(Set(set, 0, field, value)) << field;
    ASSERT_TRUE(set->Post()) << (Errors().empty() ? "" : "error box");
    EXPECT_EQ(set->State(), TmavArcBookDataSet::rsBrowse);
    // Read on another connection, so finding the row also shows that posting committed it.
    EXPECT_EQ(Row("SELECT " + c.columns + " FROM \"" + table + "\" WHERE \"Id\" = " + std::to_string(*id)), c.expected);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewBooksTest, DetailRowsTakeTheirMastersKey) {
  // The values entered into one new row; the position in the list is the level of the grid it goes
  // to.
  struct Level {
    std::map<std::string, QVariant> values;
  };
  struct Case {
    int book;
    std::vector<Level> levels;
  };
  const std::vector<Case> cases{
      {5, {{{{"La", 1}}}, {{{"NPar", 3}}}}},
      {6, {{{{"La", 2}}}, {{{"NPar", 4}}}}},
      {7, {{{{"Alias", "Соседнее"}}}, {{{"IdTypeArc", 1}, {"IdTypePeriod", 3}, {"Period", 1}}}, {{{"Code", "P7"}}}}},
      {8, {{{{"Name", "Клапан"}}}, {{{"RefName", "Открыт"}, {"Value", 1}}}}},
  };
  TfrmViewBooks& w = Window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.book);
    ASSERT_TRUE(w.OpenBook(c.book));
    std::vector<int> ids;
    for (size_t level = 0; level < c.levels.size(); ++level) {
      TmavArcBookDataSet* set = w.DataSet(static_cast<int>(level));
      QTest::keyClick(w.Grid(static_cast<int>(level)), Qt::Key_Insert);
      ASSERT_EQ(set->rowCount(), 1) << level;
      // The id is known before the row is posted, so it can be compared with the key that the next
      // level receives.
      ids.push_back(*set->RowId(0));
      if (level > 0) {
        // The master row went to the table before its first detail row.
        EXPECT_EQ(w.DataSet(static_cast<int>(level) - 1)->State(), TmavArcBookDataSet::rsBrowse);
        // The link is filled in at the moment of insertion, without any input from the test.
        EXPECT_EQ(set->Value(0, set->Def().DetailKey).toInt(), ids[level - 1]);
      }
      for (const auto& [field, value] : c.levels[level].values) ASSERT_TRUE(Set(set, 0, field, value)) << field;
    }
    // Adding each detail row has already posted the level above it, so here the deepest row is the
    // one still waiting.
    ASSERT_TRUE(w.PostAll());
    for (size_t level = 1; level < c.levels.size(); ++level) {
      const auto& def = w.DataSet(static_cast<int>(level))->Def();
      // The link is checked in the table as well, since so far it was seen only in the data set.
      EXPECT_EQ(Row("SELECT \"" + def.DetailKey + "\" FROM \"" + def.Table + "\" WHERE \"Id\" = " +
                    std::to_string(ids[level])),
                std::to_string(ids[level - 1]));
    }
  }
  EXPECT_TRUE(Errors().empty());

  // Reopened, the remote-storage book shows its three levels for the first row.
  ASSERT_TRUE(w.OpenBook(7));
  ASSERT_EQ(w.DataSet(0)->rowCount(), 1);
  EXPECT_EQ(w.DataSet(1)->rowCount(), 1);
  EXPECT_EQ(w.DataSet(2)->rowCount(), 1);
  EXPECT_EQ(w.DataSet(2)->Value(0, "Code").toString(), "P7");
  // A second master row has no details of its own.
  QTest::keyClick(w.Grid(0), Qt::Key_Insert);
  EXPECT_EQ(w.Grid(0)->currentIndex().row(), 1);
  EXPECT_EQ(w.DataSet(1)->rowCount(), 0);
  // The detail level already follows the id of the new master row, although that row has not been
  // posted.
  EXPECT_EQ(w.DataSet(1)->MasterId(), w.DataSet(0)->RowId(1));
  EXPECT_EQ(w.DataSet(2)->rowCount(), 0);
  // Dropping it brings the first row's details back; deleting that row takes its details along.
  QTest::keyClick(w.Grid(0), Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(w.DataSet(0)->rowCount(), 1);
  EXPECT_EQ(w.Grid(0)->currentIndex().row(), 0);
  EXPECT_EQ(w.DataSet(1)->rowCount(), 1);
  EXPECT_EQ(w.DataSet(2)->rowCount(), 1);
  QTest::keyClick(w.Grid(0), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(w.DataSet(0)->rowCount(), 0);
  EXPECT_EQ(w.DataSet(1)->rowCount(), 0);
  EXPECT_EQ(w.DataSet(2)->rowCount(), 0);
  // The rows two levels below the deleted one are gone from the table too, not merely from the
  // view.
  EXPECT_EQ(Row(R"(SELECT COUNT(*) FROM "mavReadConfigStgPar")"), "0");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewBooksTest, TheToolbarAddsAndDeletesRowsOfTheFocusedGrid) {
  TfrmViewBooks& w = Window();
  // Keyboard focus works only in an active window, and the toolbar chooses its grid by focus.
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  ASSERT_TRUE(w.OpenBook(vbReadConfigStg));
  EXPECT_EQ(w.actAppend->text(), "Добавить запись");
  EXPECT_EQ(w.actDelete->text(), "Удалить запись");
  // No grid clicked yet: the master grid.
  w.actAppend->trigger();
  ASSERT_EQ(w.DataSet(0)->rowCount(), 1);
  EXPECT_EQ(w.DataSet(0)->State(), TmavArcBookDataSet::rsInsert);
  EXPECT_EQ(w.Grid(0)->currentIndex().row(), 0);
  ASSERT_TRUE(Set(w.DataSet(0), 0, "Alias", "Соседнее"));
  // The detail grid focused: a row of it, under the master row, which goes in first.
  w.Grid(1)->setFocus();
  // The focus change may need further events, and triggering the action too early would add a row
  // to the master grid.
  ASSERT_TRUE(mav::test::WaitFor([&] { return w.ActiveGrid() == w.Grid(1); }, 2000));
  w.actAppend->trigger();
  EXPECT_EQ(w.DataSet(0)->State(), TmavArcBookDataSet::rsBrowse);
  ASSERT_EQ(w.DataSet(1)->rowCount(), 1);
  // The detail row refers to the id of the master row, which was posted by the same action just
  // before.
  EXPECT_EQ(w.DataSet(1)->Value(0, "IdReadConfigStg"), w.DataSet(0)->RowId(0).value());
  for (const auto& [field, value] : std::map<std::string, QVariant>{{"IdTypeArc", 1}, {"IdTypePeriod", 3}, {"Period", 1}})
    ASSERT_TRUE(Set(w.DataSet(1), 0, field, value));
  ASSERT_TRUE(w.PostAll());
  EXPECT_EQ(Row(R"(SELECT COUNT(*) FROM "mavReadConfigStgArc")"), "1");
  // Deleting acts on the same grid; the master row stays.
  w.actDelete->trigger();
  EXPECT_EQ(w.DataSet(1)->rowCount(), 0);
  EXPECT_EQ(w.DataSet(0)->rowCount(), 1);
  EXPECT_EQ(Row(R"(SELECT COUNT(*) FROM "mavReadConfigStgArc")"), "0");
  // A hidden detail grid is not acted on: the master grid is.
  w.CollapseAll();
  w.actDelete->trigger();
  EXPECT_EQ(w.DataSet(0)->rowCount(), 0);
  EXPECT_EQ(Row(R"(SELECT COUNT(*) FROM "mavReadConfigStg")"), "0");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewBooksTest, EnterPostsAnEditButNotAnInsertAndSwitchingBooksPostsBoth) {
  // Added before the window exists, so the book shows this row when it opens.
  storage.getListPar()->AddToStorage("Старое", "P1", 1, 0, 0, 0, false, "");
  TfrmViewBooks& w = Window();
  ASSERT_TRUE(w.OpenBook(vbParBook));
  TmavArcBookGrid* grid = w.Grid(0);
  ASSERT_EQ(w.DataSet(0)->rowCount(), 1);

  // In an existing row Enter writes the change at once; the new name is read from the table below
  // without an explicit post.
  TypeAndEnter(grid, 0, "Name", "Новое");
  EXPECT_EQ(w.DataSet(0)->State(), TmavArcBookDataSet::rsBrowse);
  // Enter moves on to the next cell.
  EXPECT_EQ(grid->currentIndex(), w.DataSet(0)->index(0, w.DataSet(0)->FieldIndex("Code")));
  EXPECT_EQ(Row(R"(SELECT "Name" FROM "mavParBook")"), "Новое");

  QTest::keyClick(grid, Qt::Key_Insert);
  ASSERT_EQ(w.DataSet(0)->rowCount(), 2);
  // In a new row Enter only finishes the cell. Posting here would send a half-filled row, so the
  // state stays rsInsert and the table still holds one row.
  TypeAndEnter(grid, 1, "Code", "P2");
  EXPECT_EQ(w.DataSet(0)->Value(1, "Code").toString(), "P2");
  EXPECT_EQ(w.DataSet(0)->State(), TmavArcBookDataSet::rsInsert);
  EXPECT_EQ(grid->currentIndex(), w.DataSet(0)->index(1, w.DataSet(0)->FieldIndex("Unit")));
  EXPECT_EQ(Row(R"(SELECT COUNT(*) FROM "mavParBook")"), "1");
  // Enter outside an editor does the same.
  QTest::keyClick(grid, Qt::Key_Return);
  EXPECT_EQ(grid->currentIndex(), w.DataSet(0)->index(1, w.DataSet(0)->FieldIndex("DeleteRecord")));
  EXPECT_EQ(w.DataSet(0)->State(), TmavArcBookDataSet::rsInsert);

  // Opening another book posts the waiting row first.
  ASSERT_TRUE(w.OpenBook(vbEventStates));
  // The highest id picks out the row just inserted, as the generator gave it after the first one.
  EXPECT_EQ(Row(R"(SELECT "Code" FROM "mavParBook" WHERE "Id" = (SELECT MAX("Id") FROM "mavParBook"))"), "P2");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewBooksTest, ARefusedRowStaysInEditWithTheErrorBox) {
  TfrmViewBooks& w = Window();
  ASSERT_TRUE(w.OpenBook(vbParBook));
  TmavArcBookDataSet* set = w.DataSet(0);
  QTest::keyClick(w.Grid(0), Qt::Key_Insert);
  // No code: the table refuses the row.
  ASSERT_TRUE(Set(set, 0, "Name", "Без кода"));
  // The open fails because the unfinished row cannot be posted, so the current book and the
  // entered values must stay.
  EXPECT_FALSE(w.OpenBook(vbPeriodicArc));
  const auto messages = notifier.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The database's reason follows the message: here the code no row may lack.
  const std::string text = messages[0].text;
  // Only the first line is fixed text; the database's own reason follows after the line break.
  EXPECT_EQ(text.substr(0, text.find('\n')), "Ошибка добавления/изменения записи в справочнике \"Параметры\"");
  EXPECT_NE(text.find("\"Code\""), std::string::npos) << text;
  EXPECT_EQ(messages[0].caption, "Справочники");
  EXPECT_EQ(messages[0].kind, mav::MessageKind::Error);
  EXPECT_TRUE(messages[0].taskModal);
  notifier.Clear();
  EXPECT_EQ(w.CurrentBook(), vbParBook);
  EXPECT_EQ(set->State(), TmavArcBookDataSet::rsInsert);
  EXPECT_EQ(set->Value(0, "Name").toString(), "Без кода");
  for (TmavArcBook* book : w.Categories().Category(3)->Books)
    EXPECT_EQ(book->Items[0]->isChecked(), book->Number() == vbParBook);

  // Closing is refused as well; corrected, the row goes in.
  w.SetModalResult(mrOk);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(Errors().size(), 1u);
  ASSERT_TRUE(Set(set, 0, "Code", "P9"));
  ASSERT_TRUE(set->Post());
  EXPECT_EQ(Row(R"(SELECT "Name", "Code" FROM "mavParBook")"), "Без кода|P9");

  // A refused edit keeps the user's value until it is cancelled.
  ASSERT_TRUE(Set(set, 0, "IdTaskBook", 99));
  EXPECT_FALSE(set->Post());
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_EQ(set->State(), TmavArcBookDataSet::rsEdit);
  EXPECT_EQ(set->Value(0, "IdTaskBook").toInt(), 99);
  // Escape cancels the edit of the row and brings back task 1. It must not close the window, as
  // Escape does in an ordinary dialog.
  QTest::keyClick(w.Grid(0), Qt::Key_Escape);
  EXPECT_EQ(set->State(), TmavArcBookDataSet::rsBrowse);
  EXPECT_EQ(set->Value(0, "IdTaskBook").toInt(), 1);
  EXPECT_TRUE(w.isVisible());

  // Texts are cut to their limits and an empty text is stored as null; the row goes without a question.
  ASSERT_TRUE(w.OpenBook(vbReadConfigStg));
  QTest::keyClick(w.Grid(0), Qt::Key_Insert);
  // The limit counts characters and not bytes: 200 two-byte letters are cut to 127 of them.
  ASSERT_TRUE(Set(w.DataSet(0), 0, "Alias", QString(200, QChar(u'ж'))));
  ASSERT_TRUE(Set(w.DataSet(0), 0, "PrefixNamePar", ""));
  // A text that is not a number is refused when it is set, so the row can still be posted with the
  // field left empty.
  EXPECT_FALSE(Set(w.DataSet(0), 0, "La", "не число"));
  ASSERT_TRUE(w.DataSet(0)->Post());
  EXPECT_EQ(Row(R"(SELECT CHAR_LENGTH("Alias"), "PrefixNamePar" FROM "mavReadConfigStg")"), "127|<null>");
  w.Grid(0)->setCurrentIndex(w.DataSet(0)->index(0, 1));
  QTest::keyClick(w.Grid(0), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(w.DataSet(0)->rowCount(), 0);
  EXPECT_EQ(Row(R"(SELECT COUNT(*) FROM "mavReadConfigStg")"), "0");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewBooksTest, RowsChangedElsewhereAreNotPostedAsDone) {
  // Written straight to the table before the window opens; the edits further down, made while it
  // is open, stand for another program's work.
  temp.Execute(R"(INSERT INTO "mavEventStates" ("Id", "Name") VALUES (5, 'Клапан'))");
  temp.Execute(R"(INSERT INTO "mavEventStates" ("Id", "Name") VALUES (6, 'Задвижка'))");
  // The parameter uses decoding group 5, which is what later keeps that group from being deleted.
  storage.getListPar()->AddToStorage("Давление", "P1", 1, 5, 0, 0, false, "");
  TfrmViewBooks& w = Window();
  ASSERT_TRUE(w.OpenBook(vbEventStates));
  TmavArcBookDataSet* set = w.DataSet(0);
  ASSERT_EQ(set->rowCount(), 2);

  // A row deleted by another program: the edit fails and stays.
  temp.Execute(R"(DELETE FROM "mavEventStates" WHERE "Id" = 6)");
  // Row 1 in the window is still the deleted group 6, because the window has not read the table
  // again.
  ASSERT_TRUE(Set(set, 1, "Name", "Кран"));
  // An update that finds no row is treated as a failure, so the user is not told that a lost
  // change was saved.
  EXPECT_FALSE(set->Post());
  EXPECT_EQ(Errors(), std::vector<std::string>{"Ошибка добавления/изменения записи в справочнике \"Расшифровка "
                                               "состояний событий\"\nЗапись 6 не найдена"});
  EXPECT_EQ(set->State(), TmavArcBookDataSet::rsEdit);
  // The failed post must not bring the deleted row back.
  EXPECT_EQ(Row(R"(SELECT COUNT(*) FROM "mavEventStates" WHERE "Id" = 6)"), "0");
  // Ends the failed edit before the next step; otherwise the data set would still have a changed
  // row waiting.
  set->Cancel();

  // A group a parameter still uses is not deleted, and stays shown.
  EXPECT_FALSE(set->Delete(0));
  const auto refused = Errors();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("FOREIGN KEY"), std::string::npos) << refused[0];
  EXPECT_EQ(set->RowId(0), 5);
  EXPECT_EQ(Row(R"(SELECT "Name" FROM "mavEventStates" WHERE "Id" = 5)"), "Клапан");
}

TEST_F(ViewBooksTest, LookupsShowNamesAndWriteKeys) {
  temp.Execute(R"(INSERT INTO "mavPeriodicArcBook" ("Id", "IdTypeArc", "IdTypePeriod", "Period") VALUES (40, 1, 2, 1))");
  TfrmViewBooks& w = Window();
  ASSERT_TRUE(w.OpenBook(vbPeriodicArc));
  TmavArcBookDataSet* set = w.DataSet(0);
  // One cell answers differently by role: the display and tooltip roles give the name, and the
  // edit role gives the stored key.
  const QModelIndex type = set->index(0, set->FieldIndex("IdTypeArc"));
  EXPECT_EQ(set->data(type).toString(), "Аналоги");
  EXPECT_EQ(set->data(type, Qt::ToolTipRole).toString(), "Аналоги");
  EXPECT_EQ(set->data(set->index(0, set->FieldIndex("IdTypePeriod"))).toString(), "Минута");

  auto* combo = qobject_cast<QComboBox*>(EditCell(w.Grid(0), 0, "IdTypeArc"));
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 6);
  EXPECT_EQ(combo->currentText(), "Аналоги");
  EXPECT_EQ(combo->itemText(1), "Счётчики");
  // Item 1 of the list has key 2, so the check that 2 is stored shows that the key is written and
  // not the position in the list.
  combo->setCurrentIndex(1);
  QTest::keyClick(combo, Qt::Key_Return);
  ASSERT_TRUE(mav::test::WaitFor([&] { return !w.Grid(0)->Editing(); }, 2000));
  EXPECT_EQ(set->State(), TmavArcBookDataSet::rsBrowse);
  EXPECT_EQ(set->data(type).toString(), "Счётчики");
  EXPECT_EQ(set->data(type, Qt::EditRole).toInt(), 2);
  EXPECT_EQ(Row(R"(SELECT "IdTypeArc" FROM "mavPeriodicArcBook" WHERE "Id" = 40)"), "2");

  // The parameter book's lookups over tasks and decodings, the "no decoding" group included.
  storage.getListPar()->AddToStorage("Давление", "P1", 2, 0, 0, 0, false, "");
  ASSERT_TRUE(w.OpenBook(vbParBook));
  EXPECT_EQ(w.DataSet(0)->data(w.DataSet(0)->index(0, w.DataSet(0)->FieldIndex("IdTaskBook"))).toString(), "Model");
  const auto* states = w.DataSet(0)->LookupOf(w.DataSet(0)->FieldIndex("IdEventStates"));
  ASSERT_NE(states, nullptr);
  ASSERT_FALSE(states->empty());
  // Key 0 heads the list here, although the book of event states itself does not show that row.
  EXPECT_EQ(states->front().first, 0);
}

TEST_F(ViewBooksTest, TheEventStateBookHidesRowZero) {
  temp.Execute(R"(INSERT INTO "mavEventStates" ("Id", "Name") VALUES (5, 'Клапан'))");
  temp.Execute(R"(INSERT INTO "mavEventRefStates" ("Id", "IdEventStates", "RefName", "Value") VALUES (1, 5, 'Открыт', 1))");
  TfrmViewBooks& w = Window();
  ASSERT_TRUE(w.OpenBook(vbEventStates));
  ASSERT_EQ(w.DataSet(0)->rowCount(), 1);
  EXPECT_EQ(w.DataSet(0)->RowId(0), 5);
  ASSERT_EQ(w.DataSet(1)->rowCount(), 1);
  EXPECT_EQ(w.DataSet(1)->Value(0, "RefName").toString(), "Открыт");

  // "Обновить" reads the master again; the details follow the current row.
  temp.Execute(R"(INSERT INTO "mavEventStates" ("Id", "Name") VALUES (6, 'Задвижка'))");
  // The row was added behind the window's back and shows up only after this refresh. The current
  // row stays the first one.
  w.actRefresh->trigger();
  EXPECT_EQ(w.DataSet(0)->rowCount(), 2);
  EXPECT_EQ(w.Grid(0)->currentIndex().row(), 0);
  // Making group 6 current reloads the detail level for it. It has no entries, so the grid empties
  // while MasterId shows which row it follows.
  w.Grid(0)->setCurrentIndex(w.DataSet(0)->index(1, 1));
  EXPECT_EQ(w.DataSet(1)->rowCount(), 0);
  EXPECT_EQ(w.DataSet(1)->MasterId(), 6);

  // Collapsing hides the details, expanding shows them again.
  w.actCollapseAll->trigger();
  EXPECT_FALSE(w.Grid(1)->isVisible());
  ASSERT_TRUE(w.OpenBook(vbReadConfigStg));
  // The collapsed state belongs to the window and not to the book, so it carries over to the next
  // book until it is expanded.
  EXPECT_FALSE(w.Grid(1)->isVisible());
  w.actExpandAll->trigger();
  EXPECT_TRUE(w.Grid(1)->isVisible());
  EXPECT_TRUE(w.Grid(2)->isVisible());
}

TEST_F(ViewBooksTest, TheFirstOpenWaitsForTheTimer) {
  struct Case {
    TmavArcEnumViewBooks first;
    int bar;
    QString header;
    int levels;
  };
  // Each case gives the book to open, the category bar it belongs to, the header and the number of
  // visible grids. With vbNone no book opens and the bar returns to the first.
  const std::vector<Case> cases{
      {vbNone, 0, "Выберите справочник для просмотра", 0},
      {vbReadConfigStg, 1, "Справочник \"Настройка cбора архивов: Архивы удаленного хранилища\"", 3},
      {vbEventStates, 2, "Справочник \"Просмотр данных: Расшифровка состояний событий\"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // Built without the fixture's helper, because that would stop the timer being tested.
    window = std::make_unique<TfrmViewBooks>(&storage, c.first);
    TfrmViewBooks& w = *window;
    EXPECT_TRUE(w.tmStart->isSingleShot());
    EXPECT_EQ(w.tmStart->interval(), 1000);
    // Moved to the last bar beforehand, which none of the cases expects, so the later index must
    // have been set by the timer.
    w.tbCategories->setCurrentIndex(3);
    w.show();
    // No book may be open before the timer has fired, even though the window is already visible.
    EXPECT_EQ(w.CurrentBook(), 0);
    // A single-shot timer becomes inactive once it fires, so this waits for the delayed opening.
    ASSERT_TRUE(mav::test::WaitFor([&] { return !w.tmStart->isActive(); }, mav::test::kEventWaitMs));
    EXPECT_EQ(w.tbCategories->currentIndex(), c.bar);
    EXPECT_EQ(w.CurrentBook(), static_cast<int>(c.first));
    EXPECT_EQ(w.lblHeader->text(), c.header);
    for (int level = 0; level < 3; ++level) EXPECT_EQ(w.Grid(level)->isVisible(), level < c.levels) << level;
  }
}

TEST_F(ViewBooksTest, AnotherStorageObjectSeesADirectEdit) {
  TmavArcPar* par = storage.getListPar()->AddToStorage("Давление", "P1", 1, 0, 0, 0, false, "");
  ASSERT_NE(par, nullptr);
  const int id = par->Id;
  // A second object on the same directory with its own copy of the catalogue, as another program
  // would have.
  TmavArcIBStorage other;
  ASSERT_TRUE(other.Open("", temp.Dir(), "", "", "")) << other.LastErrorMessage;
  // The other object must know the parameter first; otherwise the wait below could not tell a
  // rename from a late load.
  ASSERT_TRUE(
      mav::test::WaitFor([&] { return other.getListPar()->GetParOverId(id) != nullptr; }, mav::test::kEventWaitMs));

  TfrmViewBooks& w = Window();
  ASSERT_TRUE(w.OpenBook(vbParBook));
  TypeAndEnter(w.Grid(0), 0, "Name", "Температура");
  EXPECT_TRUE(mav::test::WaitFor(
      [&] {
        // Looked up again on each attempt instead of keeping the pointer, and checked for null,
        // since the other object may reload its list meanwhile.
        TmavArcPar* loaded = other.getListPar()->GetParOverId(id);
        return loaded && loaded->Name == "Температура";
      },
      5000));
  window.reset();
  other.Close();
}

TEST_F(ViewBooksTest, TheEntryPointAnswersTheWindowsModalResult) {
  struct Case {
    std::function<void(TfrmViewBooks*)> close;
    int result;
  };
  // An accepted window answers mrOk and a closed one mrCancel. Closing still saves: the result is
  // mrCancel in the last case too, although its row goes to the table.
  const std::vector<Case> cases{
      {[](TfrmViewBooks* w) { w->SetModalResult(mrOk); }, mrOk},
      {[](TfrmViewBooks* w) { w->close(); }, mrCancel},
      // A row being inserted goes to the table as the window closes.
      {[](TfrmViewBooks* w) {
         w->OpenBook(vbReadConfigStd);
         QTest::keyClick(w->Grid(0), Qt::Key_Insert);
         // The value is only set, not posted, so the close that follows has to write the row.
         w->DataSet(0)->setData(w->DataSet(0)->index(0, w->DataSet(0)->FieldIndex("La")), 12);
         w->close();
       },
       mrCancel},
  };
  for (const Case& c : cases) {
    // A new driver for each case, so its list of captions and pending steps covers one window
    // only.
    mavtest::ModalDriver driver;
    driver.Then<TfrmViewBooks>(c.close);
    EXPECT_EQ(User_ViewBooksStorage(vbNone, &storage), c.result);
    EXPECT_EQ(driver.Pending(), 0u);
    EXPECT_TRUE(driver.Unexpected.empty());
    EXPECT_EQ(driver.Captions.back(), "Справочники хранилища");
  }
  // The row comes from the last case. ServerClass was not entered, and its 0 is the table's own
  // default.
  EXPECT_EQ(Row(R"(SELECT "La", "ServerClass" FROM "mavReadConfigStd")"), "12|0");
  // Without a storage, or with one that is not open, the call must raise instead of showing a
  // window. No driver step is queued for either call.
  EXPECT_THROW(User_ViewBooksStorage(vbParBook, nullptr), std::exception);
  TmavArcIBStorage closed;
  EXPECT_THROW(User_ViewBooksStorage(vbParBook, &closed), std::exception);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ViewBooksTest, Screenshot) {
  // Set only by someone who wants the picture; in an ordinary run the test is skipped.
  const char* dir = std::getenv("MAV_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "MAV_SCREENSHOT_DIR not set";
  // One row per level, each naming the one above as its master, so that all three grids have
  // something to show.
  temp.Execute(R"(INSERT INTO "mavReadConfigStg" ("Id", "La", "Alias", "PrefixNamePar") VALUES (1, 3, 'Соседнее', 'S_'))");
  temp.Execute(R"(INSERT INTO "mavReadConfigStgArc" ("Id", "IdReadConfigStg", "IdTypeArc", "IdTypePeriod", "Period", "PeriodRead", "Active") VALUES (1, 1, 1, 2, 1, '0:05', 1))");
  temp.Execute(R"(INSERT INTO "mavReadConfigStgPar" ("Id", "IdReadConfigStgArc", "Code", "IdTaskBook") VALUES (1, 1, 'P1', 1))");
  TfrmViewBooks& w = Window();
  w.tbCategories->setCurrentIndex(1);
  ASSERT_TRUE(w.OpenBook(vbReadConfigStg));
  // Lets pending layout and paint events run before the window is captured.
  QApplication::processEvents();
  EXPECT_TRUE(w.grab().save(QString::fromUtf8(dir) + "/view_books.png"));
}
