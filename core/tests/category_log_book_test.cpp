/*
 * Checks the category book of a storage: adding rows, sorting them by identifier, value or name,
 * and learning of changes made through another storage. Two storages are opened, one writing and
 * the other loading what was written. Each lookup first puts the book into the order it searches
 * by, so the sort kind read after a call shows which lookup ran last. Changes travel as named
 * events that set Modified.
 */
#include "catalogue/category_log_book.h"

#include <gtest/gtest.h>

#include "catalogue_fixture.h"

using namespace mavArc;

namespace {

class CategoryBookTest : public mav::test::TwoStoragesTest {
protected:
  std::vector<int> Values(TmavArcListCategoryLogBookOG* book) {
    std::vector<int> values;
    for (int i = 0; i < book->getCount(); ++i) values.push_back(book->Get(i)->Value);
    return values;
  }
};

}  // namespace

TEST_F(CategoryBookTest, SortsByValueAndLooksUpByEachKey) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListCategoryLogBookOG* book = storage.getListCategoryLogBookOG();
  EXPECT_EQ(book->getCount(), 0);
  const int five = book->AddToStorage(5, "Пять");
  book->AddToStorage(-3, "минус три");
  book->AddToStorage(32767, "Max");
  book->AddToStorage(-32768, "Min");
  book->AddToStorage(10, "Десять");
  EXPECT_EQ(book->get_TypeSort(), 0);  // writes leave the book in identifier order
  EXPECT_EQ(Values(book), (std::vector<int>{5, -3, 32767, -32768, 10}));

  // A book loaded afresh is in value order, negative values first.
  TmavArcListCategoryLogBookOG* fresh = other.getListCategoryLogBookOG();
  EXPECT_EQ(fresh->get_TypeSort(), 1);
  EXPECT_EQ(Values(fresh), (std::vector<int>{-32768, -3, 5, 10, 32767}));
  int index = -1;
  // No category has value 0, so index gives the place where it would go: after -32768 and -3,
  // before 5, which is 2.
  EXPECT_EQ(fresh->GetCategoryOverValue(0, index), nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(fresh->GetCategoryOverValue(10)->Name, "Десять");

  struct Case {
    const char* name;
    int value;  // -1: none
  };
  // Latin letters match in either case, so "MIN" finds "Min", while Cyrillic ones must match
  // exactly: "ДЕСЯТЬ" does not find "Десять".
  const Case cases[] = {{"max", 32767}, {"MIN", -32768}, {"Десять", 10}, {"ДЕСЯТЬ", -1}, {"Минус три", -1}};
  for (const auto& c : cases) {
    TmavArcCategoryLogBookOG* found = fresh->GetCategoryOverName(c.name);
    EXPECT_EQ(found ? found->Value : -1, c.value) << c.name;
  }
  EXPECT_EQ(fresh->get_TypeSort(), 2);
  EXPECT_EQ(fresh->Get(0)->Name, "Max");
  EXPECT_EQ(fresh->GetCategoryOverId(five)->Value, 5);
  EXPECT_EQ(fresh->get_TypeSort(), 0);

  // A value the storage holds keeps its row; both books take the new name.
  fresh->Modified = false;
  // The same value updates the row in place, so the old identifier comes back and the count stays
  // 5.
  EXPECT_EQ(book->AddToStorage(5, "Пять (новое)"), five);
  EXPECT_EQ(book->getCount(), 5);
  EXPECT_EQ(book->GetCategoryOverId(five)->Name, "Пять (новое)");
  ASSERT_TRUE(mav::test::WaitFor([&] { return fresh->Modified; }, mav::test::kEventWaitMs));
  EXPECT_EQ(other.getListCategoryLogBookOG()->GetCategoryOverValue(5)->Name, "Пять (новое)");
}

TEST_F(CategoryBookTest, EventIsNamedAfterTheWholeTableName) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListCategoryLogBookOG* book = storage.getListCategoryLogBookOG();
  EXPECT_FALSE(book->Modified);
  storage.DoEventAlert("mavMODIFIED_CategoryLogOGBook");
  EXPECT_FALSE(book->Modified);
  storage.DoEventAlert("mavMODIFIED_mavCategoryLogOGBook");
  EXPECT_TRUE(book->Modified);
}

TEST_F(CategoryBookTest, UnknownSortKindRaisesAndKeepsTheOrder) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListCategoryLogBookOG* book = storage.getListCategoryLogBookOG();
  book->AddToStorage(2, "b");
  book->AddToStorage(1, "a");
  ASSERT_EQ(book->get_TypeSort(), 0);
  try {
    book->set_TypeSort(3);
    ADD_FAILURE();
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Неизвестный тип сортировки");
  }
  // The refused kind is still stored although no row moved, so the later change to 1 does sort the
  // rows.
  EXPECT_EQ(book->get_TypeSort(), 3);
  EXPECT_EQ(book->Get(0)->Name, "b");
  book->set_TypeSort(1);
  EXPECT_EQ(book->Get(0)->Name, "a");
  EXPECT_THROW(TmavArcListCategoryLogBookOG(nullptr), mav::Exception);
}
