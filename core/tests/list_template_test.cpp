/*
 * Pins down the behaviour of three list classes: one of pointers, one of plain values and one of
 * heap integers. The pointer list is built from three arguments: whether it owns its items, the
 * comparison, and whether it keeps them sorted. Most checks compare tags, which identify items
 * even when their keys are equal, and owned items write their tag to a log when destroyed. Exact
 * capacities, positions among equal keys and error texts are all part of what is held fixed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/exceptions.h"
#include "storage/arc_list_int.h"
#include "storage/list_simple_template.h"
#include "storage/list_template2.h"

using mavListTemplate2::TmavListTemplate2;

namespace {

// An item that records its own destruction in a shared log.
struct Item {
  Item(int key, int tag, std::vector<int>* log = nullptr) : key(key), tag(tag), log(log) {}
  // Virtual, so that a list deleting through an Item pointer also runs the destructor of a derived
  // item.
  virtual ~Item() {
    if (log) log->push_back(tag);
  }
  int key;
  int tag;
  std::vector<int>* log;
};

struct DerivedItem : Item {
  DerivedItem(int key, int tag, std::vector<int>* log, bool* derivedGone) : Item(key, tag, log), gone(derivedGone) {}
  // Runs before the base destructor, so a complete destruction both sets the flag and logs the
  // tag.
  ~DerivedItem() override { *gone = true; }
  bool* gone;
};

using List = TmavListTemplate2<Item>;

// The sign of the difference gives the order, which is sound for the small keys used here. Tags
// are ignored, so items with the same key compare equal.
int ByKey(Item* a, Item* b) { return a->key - b->key; }

// A null item shows as -1, which keeps its position visible in the result.
std::vector<int> Tags(const List& list) {
  std::vector<int> tags;
  for (int i = 0; i < list.getCount(); ++i) tags.push_back(list.Get(i) ? list.Get(i)->tag : -1);
  return tags;
}

// EListError is caught ahead of the general exception so that the prefix tells which type was
// thrown. An action that succeeds gives "".
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const mav::EListError& e) {
    return std::string("EListError: ") + e.what();
  } catch (const mav::Exception& e) {
    return std::string("Exception: ") + e.what();
  }
  return "";
}

}  // namespace

TEST(ListTemplate, GrowthSteps) {
  List list(false, {}, false);
  std::vector<int> capacities;
  for (int i = 0; i < 230; ++i) {
    const int before = list.getCapacity();
    list.Add(nullptr);
    if (list.getCapacity() != before) capacities.push_back(list.getCapacity());
  }
  // The steps are 4 up to a capacity of 12, then 16 up to 76, then a quarter of the capacity
  // rounded down: 76 + 19 = 95, 95 + 23 = 118. The last step, 228 + 57 = 285, comes with the 229th
  // item.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228, 285}));
  EXPECT_EQ(list.getCount(), 230);
}

TEST(ListTemplate, FindBisectsAndStopsAtTheFirstEqualItemMet) {
  std::vector<Item> items = {{1, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {7, 5}, {9, 6}};
  // The list is not marked sorted; Find only needs the items to be in order already, as they are
  // here.
  List list(false, ByKey, false);
  for (auto& item : items) list.Add(&item);
  struct Case {
    int key;
    bool found;
    // For a missing key this is where it would have to be inserted: 5 goes to 5, before the 7, and
    // 10 goes to 7, the end.
    int index;
  };
  // Middle of 0..6 is 3 (a 3): found at 3, not at the lowest 3.
  const Case cases[] = {{3, true, 3}, {1, true, 0}, {9, true, 6}, {0, false, 0}, {10, false, 7}, {5, false, 5}, {8, false, 6}};
  for (const auto& c : cases) {
    Item key(c.key, -1);
    int index = -1;
    EXPECT_EQ(list.Find(&key, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  List empty(false, ByKey, false);
  Item key(3, -1);
  // Starts at -1 so that the 0 expected below must have been written by Find.
  int index = -1;
  EXPECT_FALSE(empty.Find(&key, index));
  EXPECT_EQ(index, 0);
}

TEST(ListTemplate, SortedAddPlacesDuplicatesBeforeTheItemMet) {
  std::vector<Item> items = {{5, 0}, {1, 1}, {5, 2}, {3, 3}, {5, 4}, {9, 5}};
  List list(false, ByKey, true);
  for (auto& item : items) list.Add(&item);
  // Each Add inserts at the index Find reports, pushing the equal item it met to the right. Tag 2
  // meets tag 0 and goes before it; tag 4 is compared with the 3 at index 1, then meets tag 2 at
  // index 2 and goes before that.
  EXPECT_EQ(Tags(list), (std::vector<int>{1, 3, 4, 2, 0, 5}));
  Item extra(5, 9);
  int index = -1;
  ASSERT_TRUE(list.Find(&extra, index));
  EXPECT_EQ(list.Add(&extra), index);
  EXPECT_EQ(list.Get(index), &extra);
}

TEST(ListTemplate, ListErrorsKeepTheLibraryTexts) {
  List list(false, ByKey, false);
  Item a(1, 1);
  list.Add(&a);
  List sorted(false, ByKey, true);
  List noCompare(false, {}, false);
  struct Case {
    std::function<void()> action;
    const char* error;
  };
  // With one item in the list, index 1 is already too high for Get and Delete, but Insert accepts
  // it as an append, so 2 is its first refused index. Capacity 0 is refused because it is below
  // the count. The sorted list is empty, so index 5 would be out of bounds too: the refusal for
  // being sorted comes first.
  const Case cases[] = {
      {[&] { list.Get(1); }, "EListError: List index out of bounds (1)"},
      {[&] { list.Get(-1); }, "EListError: List index out of bounds (-1)"},
      {[&] { list.Insert(2, &a); }, "EListError: List index out of bounds (2)"},
      {[&] { list.Insert(-1, &a); }, "EListError: List index out of bounds (-1)"},
      {[&] { list.Delete(1); }, "EListError: List index out of bounds (1)"},
      {[&] { list.SetCapacity(0); }, "EListError: List capacity out of bounds (0)"},
      {[&] { list.SetCount(-2); }, "EListError: List count out of bounds (-2)"},
      {[&] { sorted.Insert(5, &a); }, "EListError: Operation not allowed on sorted list"},
      {[&] { noCompare.Sort(); }, "Exception: Find failed, e.c. CompareItems = NULL"},
      {[&] { noCompare.SetSorted(true); }, "Exception: Find failed, e.c. CompareItems = NULL"},
      {[&] {
         int i;
         noCompare.Find(&a, i);
       },
       "Exception: Find failed, e.c. CompareItems = NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.action), c.error);
  // A refused call changes nothing: the item is still there, and the failed SetSorted has not left
  // the list marked as sorted.
  EXPECT_EQ(list.getCount(), 1);
  EXPECT_FALSE(noCompare.getSorted());
  // A callback given to the call stands in for the missing one.
  int index = -1;
  EXPECT_FALSE(noCompare.Find(&a, index, ByKey));
}

TEST(ListTemplate, InsertAndDeleteMovePointers) {
  std::vector<Item> items = {{0, 0}, {0, 1}, {0, 2}};
  List list(false, {}, false);
  list.Add(&items[0]);
  list.Insert(0, &items[1]);
  list.Insert(list.getCount(), &items[2]);  // at Count appends
  list.Insert(1, nullptr);
  EXPECT_EQ(Tags(list), (std::vector<int>{1, -1, 0, 2}));
  list.Delete(1);
  EXPECT_EQ(Tags(list), (std::vector<int>{1, 0, 2}));
  Item stranger(0, 7);
  // Remove returns the index the item had, or -1 when it is not in the list.
  EXPECT_EQ(list.Remove(&stranger), -1);
  EXPECT_EQ(list.Remove(&items[0]), 1);
  EXPECT_EQ(Tags(list), (std::vector<int>{1, 2}));
  EXPECT_EQ(list.IndexOf(&items[2]), 1);
}

TEST(ListTemplate, OwningListDestroysWhatLeavesItLastFirst) {
  std::vector<int> log;
  bool derivedGone = false;
  {
    List list(true, {}, false);
    for (int i = 0; i < 5; ++i) list.Add(new Item(i, i, &log));
    list.Add(nullptr);  // never handed to a destructor
    list.Add(new DerivedItem(9, 9, &log, &derivedGone));
    EXPECT_EQ(list.Remove(list.Get(1)), 1);
    EXPECT_EQ(log, (std::vector<int>{1}));
    // After the removal the list holds 0, 2, 3, 4, null, 9. Cutting it to two destroys 9, skips
    // the null, then destroys 4 and 3.
    list.SetCount(2);  // shrinks from the end
    EXPECT_EQ(log, (std::vector<int>{1, 9, 4, 3}));
    EXPECT_TRUE(derivedGone);
    list.SetCount(4);  // grows with null items
    EXPECT_EQ(list.Get(3), nullptr);
    // Seven items had raised the capacity to 8, and shrinking the count does not give it back.
    EXPECT_EQ(list.getCapacity(), 8);
  }
  EXPECT_EQ(log, (std::vector<int>{1, 9, 4, 3, 2, 0}));
}

TEST(ListTemplate, NonOwningListLeavesItemsAlone) {
  std::vector<int> log;
  // The log is declared before the item and so outlives it: the item still writes its tag there
  // when the test ends, after the check.
  Item a(1, 1, &log);
  {
    List list(false, {}, false);
    list.Add(&a);
    list.Delete(0);
    // Added again so that both ways out are covered: Delete, and the end of the list with the item
    // still in it.
    list.Add(&a);
  }
  EXPECT_TRUE(log.empty());
}

TEST(ListTemplate, ClearAndSetSorted) {
  std::vector<Item> items = {{4, 0}, {2, 1}, {8, 2}, {1, 3}};
  List list(false, ByKey, false);
  for (auto& item : items) list.Add(&item);
  list.SetSorted(true);
  EXPECT_EQ(Tags(list), (std::vector<int>{3, 1, 0, 2}));
  // Already sorted: switching on again does not sort (a changed order stays).
  list.setCompareItems([](Item* a, Item* b) { return b->key - a->key; });
  list.SetSorted(true);
  EXPECT_EQ(Tags(list), (std::vector<int>{3, 1, 0, 2}));
  list.Sort();
  EXPECT_EQ(Tags(list), (std::vector<int>{2, 0, 1, 3}));
  // Switching sorting off only drops the mark; the order stays.
  list.SetSorted(false);
  EXPECT_EQ(Tags(list), (std::vector<int>{2, 0, 1, 3}));
  list.Clear();
  EXPECT_EQ(list.getCount(), 0);
  EXPECT_EQ(list.getCapacity(), 0);
}

TEST(ListTemplate, SortHandlesManyEqualAndOrderedKeys) {
  std::vector<Item> items;
  // The keys take just 13 values, so there are long runs of equal ones. Pointers are taken only
  // once the vector is full, since its growth would move the items.
  for (int i = 0; i < 500; ++i) items.emplace_back((i * 7919) % 13, i);
  List list(false, ByKey, false);
  for (auto& item : items) list.Add(&item);
  list.Sort();
  for (int i = 1; i < list.getCount(); ++i) ASSERT_LE(list.Get(i - 1)->key, list.Get(i)->key);
  // The second run sorts input that is already in order. Only keys are compared, so the order
  // among equal items is left open.
  list.Sort();
  for (int i = 1; i < list.getCount(); ++i) ASSERT_LE(list.Get(i - 1)->key, list.Get(i)->key);
}

TEST(ListTemplate, AssignSetOperations) {
  std::vector<Item> items = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
  // All lists made here point into the same items and own none of them. Every key is 0 and no
  // comparison is given, so items can only be told apart by their pointers.
  auto make = [&](std::initializer_list<int> tags) {
    auto list = std::make_unique<List>(false, nullptr, false);
    for (int t : tags) list->Add(&items[t]);
    return list;
  };
  struct Case {
    int op;
    std::vector<int> result;
  };
  // This list holds 0 1 2; the source holds 3 2 4.
  const Case cases[] = {
      {0, {3, 2, 4}}, {1, {2}}, {2, {0, 1, 2, 3, 4}}, {3, {0, 1, 3, 4}}, {4, {0, 1}}, {5, {4, 3}},
  };
  for (const auto& c : cases) {
    auto list = make({0, 1, 2});
    auto source = make({3, 2, 4});
    // The operators in turn: copy, items in both, items in either, items in just one, items only
    // here, items only in the source. Order counts as well: the union appends the source's new
    // items in their order, while operator 5 yields them last first, hence 4 before 3.
    list->Assign(*source, c.op);
    EXPECT_EQ(Tags(*list), c.result) << "operator " << c.op;
  }
  // With a second source: copy of the first, then the operation with the second.
  auto list = make({0});
  auto first = make({0, 1, 2});
  auto second = make({2, 3});
  // The old content, 0, is replaced by 0 1 2, and operator 4 then drops the 2 that the second list
  // also holds.
  list->Assign(*first, 4, second.get());
  EXPECT_EQ(Tags(*list), (std::vector<int>{0, 1}));
  auto self = make({0, 1});
  // Assigning a list to itself must not empty it before the items are copied.
  self->Assign(*self, 0);
  EXPECT_EQ(Tags(*self), (std::vector<int>{0, 1}));
  auto capacity = make({0});
  auto big = make({0, 1, 2, 3, 4});
  capacity->Assign(*big, 0);
  // A copy takes over the capacity as well, here 8 for five items, and not just the count.
  EXPECT_EQ(capacity->getCapacity(), big->getCapacity());
}

TEST(SimpleTemplate, ValuesSortFindAndErrors) {
  // The single argument switches sorting on.
  mavListSimpleTemplate::TmavListSimpleTemplate<int> list(true);
  for (int v : {5, 1, 5, 3, 9}) list.Add(v);
  std::vector<int> values;
  for (int i = 0; i < list.getCount(); ++i) values.push_back(list.Get(i));
  EXPECT_EQ(values, (std::vector<int>{1, 3, 5, 5, 9}));
  int index = -1;
  EXPECT_TRUE(list.Find(5, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find(4, index));
  // 4 is missing, so the index is where it would go: after 1 and 3.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(ErrorOf([&] { list.Insert(0, 1); }), "EListError: Operation not allowed on sorted list");
  EXPECT_EQ(ErrorOf([&] { list.Get(5); }), "EListError: List index out of bounds (5)");
  list.SetSorted(false);
  list.SetCount(7);
  // Places gained by raising the count hold 0.
  EXPECT_EQ(list.Get(6), 0);
  list.Delete(0);
  EXPECT_EQ(list.Get(0), 3);
  mavListSimpleTemplate::TmavListSimpleTemplate<int> unsorted(false);
  for (int v : {4, -2, 7}) unsorted.Add(v);
  unsorted.SetSorted(true);
  // Switching sorting on sorts the values already present.
  EXPECT_EQ(unsorted.Get(0), -2);
  unsorted.Clear();
  EXPECT_EQ(unsorted.getCapacity(), 0);
}

TEST(ArcListInt, OwnsHeapIntegers) {
  // The argument makes the list the owner, so each integer must come from new and must not be
  // deleted by the caller.
  mavArc::TmavArcListInt list(true);
  list.Add(new int(4));
  list.Add(new int(2));
  EXPECT_EQ(*list.Get(1), 2);
  list.Delete(0);  // freed by the list (checked under the leak checker)
  EXPECT_EQ(list.getCount(), 1);
  // Sorting is refused by exception, as this list has been given no comparison.
  EXPECT_THROW(list.Sort(), mav::Exception);
}
