// The compiled type library against its description: identifiers, names, dispatch ids, member
// order, parameters, flags, help strings, enumerations and record layouts.
#include <gtest/gtest.h>

#include <set>

#include "automation/typelib/mavarc_tlb_info.h"
#include "test_paths.h"
#include "typelib_description.h"

namespace mavtest {
namespace {

using namespace mav::com;
using namespace Mavarc_tlb;

// Builds the string from an explicit length, since a string_view need not end in a null. The bytes
// are read as UTF-8, so Cyrillic names and help strings compare correctly with the description.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Gives the word the description uses for the kind, so that the two sides compare as text. A value
// outside the four cases yields "?", which shows up as a mismatch against the described word.
const char* KindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::Get: return "get";
    case MemberKind::Put: return "put";
    case MemberKind::PutRef: return "putref";
    case MemberKind::Method: return "method";
  }
  return "?";
}

const char* DirName(ParamDir dir) {
  switch (dir) {
    case ParamDir::In: return "in";
    case ParamDir::Out: return "out";
    case ParamDir::InOut: return "inout";
    case ParamDir::RetVal: return "retval";
  }
  return "?";
}

class Typelib : public ::testing::Test {
protected:
  // Reads the description afresh for each test. A fatal failure here makes gtest skip the test
  // body, so the tests can use d without checking it again.
  void SetUp() override {
    auto read = ReadTypelibDescription(MAV_TYPELIB_DESCRIPTION);
    ASSERT_TRUE(read);
    d = *read;
  }
  TypelibDescription d;
};

TEST_F(Typelib, LibraryClassesAndPagesMatchTheDescription) {
  EXPECT_EQ(GuidToQString(LIBID_mavArc), d.LibId);
  EXPECT_EQ(QString(LibraryHelpString), d.LibHelp);
  ASSERT_EQ(CoClasses.size(), d.Classes.size());
  // The fixed count catches a class dropped from both the library and the description, which the
  // comparison of the two sizes would let through.
  ASSERT_EQ(CoClasses.size(), 32u);
  // Shared by the class loop and the page loop below, so a page that reuses the identifier of a
  // class fails just like two equal classes.
  std::set<QString> ids;
  for (size_t i = 0; i < d.Classes.size(); ++i) {
    const auto& c = CoClasses[i];
    const auto& e = d.Classes[i];
    SCOPED_TRACE(e.Name.toStdString());
    EXPECT_EQ(Text(c.Name), e.Name);
    EXPECT_EQ(GuidToQString(c.Clsid), e.Clsid);
    EXPECT_EQ(Text(c.ProgId), e.ProgId);
    EXPECT_EQ(Text(c.HelpString), e.Help);
    EXPECT_EQ(Text(c.Description), d.DescriptionOf(e));
    EXPECT_EQ(c.Creatable, e.Flags.contains("creatable"));
    EXPECT_EQ(c.Hidden, e.Flags.contains("hidden"));
    // Exactly one of the two flags must be set: a class is either creatable or hidden.
    EXPECT_NE(c.Creatable, c.Hidden);
    EXPECT_EQ(c.Control, e.Flags.contains("control"));
    // The description refers to interfaces by name while the compiled class holds identifiers, so
    // each name is resolved here first. Inside this loop i is an interface and hides the index; c
    // and e were bound before it.
    for (const auto& i : d.Interfaces) {
      if (i.Name == e.Default) {
        EXPECT_EQ(GuidToQString(c.DefaultIid), i.Iid);
      }
      if (i.Name == e.Events) {
        EXPECT_EQ(GuidToQString(c.EventIid), i.Iid);
      }
    }
    if (e.Events.isEmpty()) {
      EXPECT_EQ(c.EventIid, GUID_NULL);
    }
    EXPECT_TRUE(ids.insert(e.Clsid).second) << "duplicate class identifier";
  }
  // Fatal on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(Pages.size(), d.Pages.size());
  for (size_t i = 0; i < d.Pages.size(); ++i) {
    EXPECT_EQ(GuidToQString(Pages[i].Clsid), d.Pages[i].Clsid);
    EXPECT_EQ(Text(Pages[i].ProgId), d.Pages[i].ProgId);
    EXPECT_EQ(Text(Pages[i].Description), d.Pages[i].Description);
    EXPECT_TRUE(ids.insert(d.Pages[i].Clsid).second) << "duplicate class identifier";
  }
}

// Every interface has the members the description lists, in its order, with the declared count;
// dual interfaces reach each member through dispatch except those passing records.
TEST_F(Typelib, InterfacesMatchTheDescriptionMemberByMember) {
  ASSERT_EQ(Interfaces.size(), d.Interfaces.size());
  ASSERT_EQ(Interfaces.size(), 37u);
  int dispinterfaces = 0;
  for (size_t n = 0; n < d.Interfaces.size(); ++n) {
    const auto& compiled = Interfaces[n];
    const auto& described = d.Interfaces[n];
    SCOPED_TRACE(described.Name.toStdString());
    EXPECT_EQ(Text(compiled.Name), described.Name);
    EXPECT_EQ(GuidToQString(compiled.Iid), described.Iid);
    EXPECT_EQ(compiled.Dual, described.Dual);
    EXPECT_EQ(Text(compiled.HelpString), described.Help);
    EXPECT_EQ(int(compiled.DeclaredMembers), described.Count);
    // Adds one for each interface that is not dual; the total is checked after the loop.
    dispinterfaces += !described.Dual;
    // Fatal, because the next lines read through this pointer.
    ASSERT_TRUE(compiled.Info);
    EXPECT_EQ(compiled.Info->Iid, compiled.Iid);
    const auto members = compiled.Info->Members;
    ASSERT_EQ(members.size(), described.Members.size());
    EXPECT_EQ(int(members.size()), described.Count);
    for (size_t m = 0; m < members.size(); ++m) {
      const auto& cm = members[m];
      const auto& dm = described.Members[m];
      SCOPED_TRACE(dm.Name.toStdString());
      EXPECT_EQ(Text(cm.Name), dm.Name);
      EXPECT_EQ(cm.DispId, dm.DispId);
      EXPECT_EQ(QString(KindName(cm.Kind)), dm.Kind);
      ASSERT_EQ(cm.Params.size(), dm.Params.size());
      bool record = false;
      for (size_t p = 0; p < dm.Params.size(); ++p) {
        EXPECT_EQ(Text(cm.Params[p].Name), dm.Params[p].Name);
        EXPECT_EQ(QString(DirName(cm.Params[p].Dir)), dm.Params[p].Dir);
        // VT_EMPTY as the parameter type marks a record here. One such parameter is enough to take
        // the whole member out of dispatch.
        record |= cm.Params[p].Type == VT_EMPTY;
      }
      // A dual member without records must have a call entry. A member with a record parameter, or
      // one of an interface that is not dual, must have none.
      EXPECT_EQ(cm.Call != nullptr, described.Dual && !record);
      // A dispatch id names one member, or the get and put of one property.
      int same = 0;
      // The member counts itself, so 1 means no clash. A get and a put sharing one id differ in
      // kind, and each still counts 1.
      for (const auto& other : members) same += other.DispId == cm.DispId && other.Kind == cm.Kind;
      EXPECT_EQ(same, 1);
    }
  }
  // With 37 interfaces in all, this leaves 32 dual ones.
  EXPECT_EQ(dispinterfaces, 5);
}

TEST_F(Typelib, EnumerationsMatchTheDescription) {
  size_t values = 0;
  // The compiled values form one flat list across the enumerations, so its length must equal the
  // sum of the described lists.
  for (const auto& [name, list] : d.Enums) values += list.size();
  EXPECT_EQ(d.Enums.size(), 19u);
  ASSERT_EQ(EnumValues.size(), values);
  for (const auto& v : EnumValues) {
    const auto& list = d.Enums.at(Text(v.Enum));
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == Text(v.Name); });
    // Fatal, because the iterator is dereferenced on the next line.
    ASSERT_NE(it, list.end()) << v.Name;
    EXPECT_EQ(v.Value, it->second) << v.Name;
  }
  static_assert(sizeof(TmavArcEnumTypeArc) == 4);
  static_assert(trpReport == 3 && taLogBookOG == 6 && tprYear == 3 && xmrCancel == 2);
}

// Records without pointers keep the layout of the description in this build too; the others are
// laid out naturally in the declared field order.
TEST_F(Typelib, RecordsMatchTheDescription) {
  ASSERT_EQ(Records.size(), d.Records.size());
  ASSERT_EQ(Records.size(), 27u);
  for (size_t i = 0; i < Records.size(); ++i) {
    SCOPED_TRACE(d.Records[i].Name.toStdString());
    EXPECT_EQ(Text(Records[i].Name), d.Records[i].Name);
    EXPECT_EQ(GuidToQString(Records[i].Guid), d.Records[i].Guid);
    // The 32-bit size is checked for every record, with or without pointers. Size, the size in
    // this build, is compared further down only where no pointer can change it.
    EXPECT_EQ(int(Records[i].Size32), d.Records[i].Size);
    bool pointers = false;
    for (const auto& f : d.Records[i].Fields)
      pointers |= f.Type == u"BSTR" || f.Type.startsWith(u"ImavArc");
    if (!pointers) {
      EXPECT_EQ(int(Records[i].Size), d.Records[i].Size);
    }
  }
  // Offsets of the pointer-free records, as clients built for the library read them.
  EXPECT_EQ(offsetof(TmavArcPeriodicAnalogDataRecord, HasData), 10u);
  EXPECT_EQ(offsetof(TmavArcPeriodicCounterDataRecord, HasData), 6u);
  EXPECT_EQ(offsetof(TmavArcEventDataRow, Quality), 16u);
  EXPECT_EQ(offsetof(TmavArcNoPeriodicAnalogDataRow, Quality), 20u);
  EXPECT_EQ(offsetof(TmavArcNoPeriodicCounterDataRow, IdPar), 12u);
  EXPECT_EQ(offsetof(TmavArcViewGroupRefParRead, IndexDataColumn), 8u);
  EXPECT_EQ(offsetof(TmavArcPeriodicAnalogDataRow, DataRecord), 8u);
  EXPECT_EQ(sizeof(TmavArcPeriodicCounterDataRow), 16u);
  // Fields in declared order.
  EXPECT_LT(offsetof(TmavArcLog, KvitDisp), offsetof(TmavArcLog, KvitDateTime));
  EXPECT_LT(offsetof(TmavArcReadConfigExt2, ListPar), offsetof(TmavArcReadConfigExt2, NDevice));
}

// Records handed out go back whole through their free helpers.
TEST_F(Typelib, FreeHelpersReturnEveryBlock) {
  // Taken as a baseline, so blocks already alive elsewhere in the process do not disturb the
  // comparison at the end.
  const int64_t before = TaskMemLiveBlocks();
  auto* par = TaskNew<TmavArcPar>();
  par->Name = "Давление";
  FreeTmavArcPar(par);
  auto* row = TaskNew<TmavArcPeriodicAnalogDataRow>();
  // The row now owns a second block, and its free helper must return both the array and the row
  // for the count to come back to the baseline.
  row->DataRecord = TaskNewArray<TmavArcPeriodicAnalogDataRecord>(3);
  row->DataRecord[2].HasData = VARIANT_TRUE;
  FreeTmavArcPeriodicAnalogDataRow(row);
  // A null record is accepted and leaves the block count as it was.
  FreeTmavArcLog(nullptr);
  EXPECT_EQ(TaskMemLiveBlocks(), before);
}

}  // namespace
}  // namespace mavtest
