/*
 * Checks the book of archive types on a temporary storage: what it loads, which rows it refuses
 * and how it follows changes. The layout test opens the storage with its own types, while two
 * others replace the selection procedure before opening, so that the load reads prepared rows.
 * Results are then looked up by kind, and the storage's log rows tell whether skipped rows were
 * reported. One test needs no storage and builds a type by hand.
 */
#include "catalogue/type_arc_book.h"

#include <gtest/gtest.h>

#include "catalogue_fixture.h"
#include "storage/main_dm.h"

using namespace mavArc;

namespace {

// A body given to SelectTypes must be installed before the storage is opened, because the tests
// look at what that load made of the rows.
class TypesBookTest : public mav::test::TwoStoragesTest {
protected:
  //! Makes the storage's types selection answer the rows the body suspends.
  void SelectTypes(const std::string& body) {
    // SET TERM moves the statement end to "^", so the semicolons inside the body do not cut the
    // procedure short. Output variables keep their values after SUSPEND, so a body assigns just
    // what differs from the row before.
    temp.Execute(R"(SET TERM ^ ;
CREATE OR ALTER PROCEDURE "mav$TypesArc_S"
RETURNS ("Id_Out" SMALLINT, "NameType_Out" VARCHAR(100), "NameTable_Out" VARCHAR(3),
  "CreateTableDDL_Out" VARCHAR(1024), "IsPeriodic_Out" SMALLINT, "NameElement_Out" VARCHAR(63),
  "CodeSystemType_Out" INTEGER, "NameUserType_Out" VARCHAR(63), "Size_Out" INTEGER)
AS
BEGIN
)" + body + R"(END^
SET TERM ; ^)");
  }
};

// Names come in field position order, so a comparison also checks where a merged field was put.
std::vector<std::string> FieldNames(TmavArcTypeArc* type) {
  std::vector<std::string> names;
  for (int i = 0; i < type->GetCountDataFields(); ++i) names.push_back(type->GetDataField(i)->NameElement);
  return names;
}

}  // namespace

TEST_F(TypesBookTest, StorageTypesWithTheirRecordLayouts) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListTypesArc* types = storage.getListTypeArc();
  struct Case {
    TmavArcEnumTypeArc kind;
    const char* nameType;
    const char* nameTable;
    bool periodic;
    int fields;
    int size;
  };
  // The cases stand in the book's own order: the position of a case is also the index its lookup
  // must give.
  const Case cases[] = {
      {taPeriodicAnalog, "Аналоги", "PA", true, 3, 11},
      {taPeriodicCounter, "Счётчики", "PC", true, 3, 7},
      {taEvent, "События", "EV", false, 2, 4},
      {taNoPeriodicAnalog, "Аналоги по изменению", "NA", false, 2, 10},
      {taNoPeriodicCounter, "Счётчики по изменению", "NC", false, 2, 6},
      {taLogBookOG, "Опереативный журнал", "OG", false, 1, 4},
  };
  ASSERT_EQ(types->getCount(), 6);
  for (int i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    int index = -1;
    TmavArcTypeArc* type = types->GetTypeArcOverEnumTypeArc(c.kind, index);
    ASSERT_NE(type, nullptr) << int(c.kind);
    EXPECT_EQ(index, i);
    EXPECT_EQ(type->NameType, c.nameType);
    EXPECT_EQ(type->NameTable, c.nameTable);
    EXPECT_EQ(type->IsPeriodic, c.periodic);
    EXPECT_EQ(type->GetCountDataFields(), c.fields);
    // The size is the sum of the field sizes: of the analog's 11 bytes Value takes 8, which leaves
    // 3 for Presence and Filling together.
    EXPECT_EQ(type->GetSizeData(), c.size);
    EXPECT_EQ(types->GetNameTypeArc(c.kind), c.nameType);
  }
  TmavArcTypeArc* analog = types->GetTypeArcOverEnumTypeArc(taPeriodicAnalog);
  EXPECT_EQ(FieldNames(analog), (std::vector<std::string>{"Presence", "Value", "Filling"}));
  EXPECT_EQ(analog->GetDataField(1)->CodeSystemType, 5);
  EXPECT_EQ(analog->GetDataField(1)->NameUserType, "Double");
  EXPECT_EQ(analog->GetDataField(1)->Size, 8);
  EXPECT_EQ(types->GetTypeArcOverEnumTypeArc(taLogBookOG)->CreateTableDDL,
            "EXECUTE PROCEDURE \"mav$CreateTable_OG\" ('%s')");

  // Kinds the storage does not define: the insertion position below the first and above the last.
  int index = -1;
  // A failed lookup still sets the index. With kinds 1 to 6 loaded, taNone would go in at 0 and
  // kind 7 at 6, after the last.
  EXPECT_EQ(types->GetTypeArcOverEnumTypeArc(taNone, index), nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(types->GetTypeArcOverEnumTypeArc(static_cast<TmavArcEnumTypeArc>(7), index), nullptr);
  EXPECT_EQ(index, 6);
  // The try block is written out because EXPECT_THROW would not let the message be compared.
  try {
    types->GetNameTypeArc(static_cast<TmavArcEnumTypeArc>(7));
    ADD_FAILURE();
  } catch (const mav::Exception& e) {
    EXPECT_STREQ(e.what(), "Тип архива не найден");
  }

  // The storage listens for the data events of every type, last type first, after the books.
  const auto names = storage.GetIBEventAlerter()->Names();
  // Six types with two events, MODIFIED and DELETE, make the 12 names that follow the bkCount
  // names of the books.
  ASSERT_EQ(names.size(), static_cast<size_t>(bkCount) + 12);
  const std::vector<std::string> typeEvents(names.begin() + bkCount, names.begin() + bkCount + 4);
  EXPECT_EQ(typeEvents, (std::vector<std::string>{"mavMODIFIED_OG", "mavDELETE_OG", "mavMODIFIED_NC", "mavDELETE_NC"}));
  // The first type's delete event closes the list, which confirms the reverse order at its other
  // end.
  EXPECT_EQ(names.back(), "mavDELETE_PA");
}

TEST_F(TypesBookTest, RowsBeforeTheFirstTypeAreSkippedAndAKindSeenAgainMerges) {
  // A selection whose rows start without a type and come back to a kind already read.
  SelectTypes(R"(
  "NameType_Out" = ''; "NameTable_Out" = ''; "CreateTableDDL_Out" = ''; "IsPeriodic_Out" = 0;
  "CodeSystemType_Out" = 0; "NameUserType_Out" = '';
  "Id_Out" = 0; "NameElement_Out" = 'x'; "Size_Out" = 4; SUSPEND;
  "NameElement_Out" = 'y'; SUSPEND;
  "Id_Out" = 1; "NameType_Out" = 'One'; "NameTable_Out" = 'P1'; "IsPeriodic_Out" = 1;
  "NameElement_Out" = 'a'; "Size_Out" = 1; SUSPEND;
  "NameElement_Out" = 'b'; "Size_Out" = 8; SUSPEND;
  "Id_Out" = 2; "NameType_Out" = 'Two'; "NameTable_Out" = 'P2'; "IsPeriodic_Out" = 0;
  "NameElement_Out" = 'c'; "Size_Out" = 2; SUSPEND;
  "Id_Out" = 1; "NameType_Out" = 'Other'; "NameTable_Out" = 'P3';
  "NameElement_Out" = 'd'; "Size_Out" = 2; SUSPEND;
)");
  // Opening comes after SelectTypes, so this load already reads the prepared rows.
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  TmavArcListTypesArc* types = storage.getListTypeArc();
  ASSERT_EQ(types->getCount(), 2);
  TmavArcTypeArc* one = types->GetTypeArcOverEnumTypeArc(taPeriodicAnalog);
  EXPECT_EQ(one->NameType, "One");  // the first rows of a kind describe it
  EXPECT_EQ(one->NameTable, "P1");
  // Field d arrives after the rows of kind 2 and is still appended to kind 1, behind a and b.
  EXPECT_EQ(FieldNames(one), (std::vector<std::string>{"a", "b", "d"}));
  // 1 for a, 8 for b and 2 for the late d give 11, so the merged field counts in the size too.
  EXPECT_EQ(one->GetSizeData(), 11);
  EXPECT_EQ(FieldNames(types->GetTypeArcOverEnumTypeArc(taPeriodicCounter)), (std::vector<std::string>{"c"}));
  // One report per load, however many rows it skipped; the load itself did not fail.
  EXPECT_EQ(LogRows("TmavArcListTypesArc"), 1);
  EXPECT_EQ(LogRows("TmavArcIBStorage"), 0);
}

// The number has to be checked at full width. Narrowed to a byte first, 257 and -255 would both
// become 1, and fields w and n would end up in type One.
TEST_F(TypesBookTest, RowsOfANumberThatNamesNoKindAreSkipped) {
  // 257 and -255 share the byte of kind 1; 7 and -1 name no kind either.
  SelectTypes(R"(
  "CreateTableDDL_Out" = ''; "CodeSystemType_Out" = 0; "NameUserType_Out" = ''; "Size_Out" = 4;
  "Id_Out" = 1; "NameType_Out" = 'One'; "NameTable_Out" = 'P1'; "IsPeriodic_Out" = 1;
  "NameElement_Out" = 'a'; SUSPEND;
  "Id_Out" = 257; "NameType_Out" = 'Wrapped'; "NameTable_Out" = 'W'; "NameElement_Out" = 'w'; SUSPEND;
  "Id_Out" = -255; "NameElement_Out" = 'n'; SUSPEND;
  "Id_Out" = 7; "NameType_Out" = 'Seven'; "NameTable_Out" = 'S'; "NameElement_Out" = 's'; SUSPEND;
  "Id_Out" = -1; "NameElement_Out" = 'm'; SUSPEND;
)");
  ASSERT_TRUE(storage.Open("", temp.Dir(), "", "", ""));
  TmavArcListTypesArc* types = storage.getListTypeArc();
  ASSERT_EQ(types->getCount(), 1);
  TmavArcTypeArc* one = types->GetTypeArcOverEnumTypeArc(taPeriodicAnalog);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->NameType, "One");
  EXPECT_EQ(FieldNames(one), (std::vector<std::string>{"a"}));
  // Four rows are skipped here, yet the load leaves a single log row.
  EXPECT_EQ(LogRows("TmavArcListTypesArc"), 1);
}

TEST(TypeArcItem, SizeFollowsTheFieldsAndBadPositionsRaise) {
  TmavArcTypeArc type(taPeriodicAnalog, "Аналоги", "PA", "", true);
  EXPECT_EQ(type.GetSizeData(), 0);
  // AddDataField gives the position of the new field, so the first call returns 0 and the second
  // 1.
  EXPECT_EQ(type.AddDataField("Presence", 17, "Byte", 1), 0);
  EXPECT_EQ(type.GetSizeData(), 1);
  EXPECT_EQ(type.AddDataField("Value", 5, "Double", 8), 1);
  EXPECT_EQ(type.GetSizeData(), 9);  // a kept size does not hide a field added later
  // With two fields the valid positions are 0 and 1, so -1 and 2 are the nearest ones outside on
  // either side.
  for (int bad : {-1, 2}) {
    try {
      type.GetDataField(bad);
      ADD_FAILURE() << bad;
    } catch (const mav::EListError& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
}

TEST_F(TypesBookTest, ReloadsOnItsEventAndEmptiesWhenClosed) {
  ASSERT_TRUE(OpenBoth());
  TmavArcListTypesArc* types = storage.getListTypeArc();
  // The flag must start clear, or the wait below would end without any event having come.
  ASSERT_FALSE(types->Modified);
  temp.Execute("UPDATE \"mav$TypesArc\" SET \"Name\" = 'Аналоги 2' WHERE \"Id\" = 1;");
  ASSERT_TRUE(mav::test::WaitFor([&] { return types->Modified; }, mav::test::kEventWaitMs));
  // Asking the storage for the book reloads a modified one and clears its flag. The pointer kept
  // in types sees this too, as the book object stays the same.
  EXPECT_EQ(storage.getListTypeArc()->GetNameTypeArc(taPeriodicAnalog), "Аналоги 2");
  EXPECT_FALSE(types->Modified);

  storage.Close();
  EXPECT_EQ(storage.getListTypeArc()->getCount(), 0);
  for (int kind = 1; kind <= 6; ++kind)
    EXPECT_THROW(types->GetNameTypeArc(static_cast<TmavArcEnumTypeArc>(kind)), mav::Exception) << kind;
  // A book cannot be made without a storage: the constructor raises on null.
  EXPECT_THROW(TmavArcListTypesArc(nullptr), mav::Exception);
}
