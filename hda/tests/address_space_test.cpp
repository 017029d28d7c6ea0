// The address space over the fake model: the order of archives, branches and leaves, node names,
// item and branch lookups, and the browser.
#include "hda/address_space.h"

#include <gtest/gtest.h>

#include "hda/browser.h"
#include "hda_test_model.h"

using namespace mav::hda;
using nsArch::tServer;

namespace {

// The model knows one alias only, so connecting to a different name fails unless the test adds
// that storage itself.
std::unique_ptr<FakeArchiveModel> Model(FakeArchiveModel::Storage storage, const QString& alias = "main") {
  auto model = std::make_unique<FakeArchiveModel>();
  model->Storages[alias] = std::move(storage);
  return model;
}

// A server connected to a storage and built.
std::unique_ptr<tServer> Served(FakeArchiveModel::Storage storage, bool useParName = true) {
  auto server = std::make_unique<tServer>(Model(std::move(storage)));
  // Set before the build, because the build decides whether tree paths come from parameter names
  // or from codes.
  server->UseParName = useParName;
  server->Connect("main");
  server->BuildAddressSpace();
  return server;
}

// Checks the result with EXPECT, so a mismatch is reported and the names still come back. An
// enumeration that finds nothing answers S_FALSE, which callers expecting an empty list must pass.
QStringList Enum(nsSrv::tBrowser& browser, OPCHDA_BROWSETYPE type, mav::com::HRESULT expected = mav::com::S_OK) {
  QStringList names;
  EXPECT_EQ(browser.GetEnum(type, names), expected);
  return names;
}

}  // namespace

// The root holds periodic archives in reverse, then non-periodic in reverse, without the
// logbook; every archive holds every published parameter.
TEST(AddressSpaceTest, ArchiveOrderAndTree) {
  auto server = Served(test::SampleStorage());
  nsSrv::tBrowser browser(*server);
  EXPECT_EQ(Enum(browser, OPCHDA_BRANCH), (QStringList{"C 5 min", "A 1 hour", "CE", "AE", "E"}));
  // Stops the test before the indexed checks below if the count is wrong. Index 0 is the first
  // name above, "C 5 min", hence kind 4, unit 2 and period 5; index 4 is "E", an archive without a
  // period.
  ASSERT_EQ(server->getArchives().size(), 5u);
  EXPECT_EQ(server->getArchives()[0]->Kind, 4);
  EXPECT_EQ(server->getArchives()[0]->TypePeriod, 2);
  EXPECT_EQ(server->getArchives()[0]->Period, 5);
  EXPECT_EQ(server->getArchives()[4]->Kind, 3);
  EXPECT_EQ(server->getArchives()[4]->Period, 0);
  // Each archive has a tree of its own with the same contents, so the same checks run under every
  // root branch.
  for (const auto& archive : server->getArchives()) {
    SCOPED_TRACE(archive->Node->Name.toStdString());
    QStringList branches;
    for (const auto& b : archive->Node->Branches) branches << b->Name;
    EXPECT_EQ(branches, (QStringList{"Котёл", "Насос"}));
    ASSERT_EQ(archive->Node->Leaves.size(), 1u);
    EXPECT_EQ(archive->Node->Leaves[0]->LeafName, "Уровень");
    EXPECT_EQ(archive->Node->Leaves[0]->Units, "м");
    EXPECT_EQ(archive->Node->Leaves[0]->IdPar, 5);
  }
}

// Branch and leaf order under one archive for lists of paths; empty paths are not published.
TEST(AddressSpaceTest, PathsToTree) {
  // Expected order, traced for X\a, Y\b, X\c: the last path of Y is at index 1 and that of X at
  // index 2, so Y precedes X, while the leaves of X stay in list order, a before c. In the last
  // case an empty component is kept as an empty name: "\a" lists as E, an empty branch and a, and
  // "b\" as a nameless leaf under b.
  struct Case {
    const char* name;
    QStringList paths;
    QStringList flat;
  } cases[] = {
      {"leaves keep list order", {"b", "a", "c"}, {"E\\b", "E\\a", "E\\c"}},
      {"shared branch appears once", {"K\\x", "K\\y"}, {"E\\K\\x", "E\\K\\y"}},
      // Walked from the end with insertions at the front: X is made after Y.
      {"branches by their last use", {"X\\a", "Y\\b", "X\\c"}, {"E\\Y\\b", "E\\X\\a", "E\\X\\c"}},
      {"sub-branches before own leaves", {"K\\v", "K\\L\\w", "top"}, {"E\\K\\L\\w", "E\\K\\v", "E\\top"}},
      {"empty paths are skipped", {"", "a", ""}, {"E\\a"}},
      {"empty components and a trailing backslash", {"\\a", "b\\"}, {"E\\\\a", "E\\b\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeArchiveModel::Storage storage;
    storage.NoPeriodic = {{mavArc::taEvent, 0, 0}};
    // Ids start at 1 in list order, and only the name is filled in, which is enough because the
    // server is built in name mode.
    for (int i = 0; i < c.paths.size(); ++i) storage.Parameters.push_back({i + 1, c.paths[i], {}, {}});
    auto server = Served(storage);
    nsSrv::tBrowser browser(*server);
    EXPECT_EQ(Enum(browser, OPCHDA_FLAT), c.flat);
  }
}

// The item-name mode takes paths from the code instead of the name.
TEST(AddressSpaceTest, PathsFromCodes) {
  auto server = Served(test::SampleStorage(), false);
  nsSrv::tBrowser browser(*server);
  // A flat enumeration starts at the current position but returns full identifiers, so moving to E
  // limits the list to one archive while each entry still begins with "E\".
  ASSERT_EQ(browser.ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, "E"), mav::com::S_OK);
  EXPECT_EQ(Enum(browser, OPCHDA_FLAT), (QStringList{"E\\K1\\P", "E\\K1\\T", "E\\N1\\I", "E\\X"}));
  // The same parameter is reachable under its code and not under its name: only one spelling is
  // published per build.
  EXPECT_TRUE(server->FindItem("E\\X"));
  EXPECT_FALSE(server->FindItem("E\\Уровень"));
  const auto item = server->FindItem("E\\K1\\T");
  ASSERT_TRUE(item);
  // The mode changes the path alone; the parameter found still carries its own name.
  EXPECT_EQ(item->Parameter->ParName, "Котёл\\Температура");
}

// The kind picks the prefix, then count and unit follow: kind 4, unit 5, period 1 gives "C 1 mon".
// Kind 3 ignores the unit and period it is given. Unit 8 replaces both count and unit with the
// error word, unit 0 leaves just the prefix and its space, and kinds 7 and -1 give the error word
// alone.
TEST(AddressSpaceTest, NodeNames) {
  struct Case {
    int kind, unit, period;
    const char* name;
  } cases[] = {
      {1, 1, 10, "A 10 sec"},  {1, 2, 1, "A 1 min"},    {1, 3, 1, "A 1 hour"},  {1, 4, 1, "A 1 day"},
      {4, 5, 1, "C 1 mon"},    {4, 6, 1, "C 1 quart"},  {4, 7, 2, "C 2 year"},  {1, 8, 1, "A ошибка"},
      {1, 0, 5, "A "},         {3, 3, 1, "E"},          {2, 0, 0, "AE"},        {5, 0, 0, "CE"},
      {6, 0, 0, "OL"},         {0, 2, 15, "15 min"},    {0, 0, 0, ""},          {7, 2, 1, "ошибка"},
      {-1, 2, 1, "ошибка"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nsArch::ArchiveNodeName(c.kind, c.unit, c.period), QString::fromUtf8(c.name))
        << c.kind << "/" << c.unit << "/" << c.period;
  const struct {
    mavArc::TmavArcEnumTypeArc model;
    nsArch::tArcKind own;
  } kinds[] = {{mavArc::taNone, nsArch::akNone},
               {mavArc::taPeriodicAnalog, nsArch::akPeriodicAnalog},
               {mavArc::taPeriodicCounter, nsArch::akPeriodicCounter},
               {mavArc::taEvent, nsArch::akEvent},
               {mavArc::taNoPeriodicAnalog, nsArch::akNoPeriodicAnalog},
               {mavArc::taNoPeriodicCounter, nsArch::akNoPeriodicCounter},
               {mavArc::taLogBookOG, nsArch::akLogBook}};
  // Both directions are checked for each pair, so a kind converted to the server's own enumeration
  // and back must return unchanged.
  for (const auto& k : kinds) {
    EXPECT_EQ(nsArch::OwnKind(k.model), k.own) << int(k.model);
    EXPECT_EQ(nsArch::ModelTypeArc(k.own), k.model) << int(k.own);
  }
}

// Identifiers: the first archive of a name wins, case counts, branches are no items.
TEST(AddressSpaceTest, FindItemAndBranch) {
  auto storage = test::SampleStorage();
  // A second events archive: listed later, so published first.
  storage.NoPeriodic.push_back({mavArc::taEvent, 0, 0});
  // With the extra archive the published order is C 5 min, A 1 hour, E, CE, AE, E. The added E is
  // at index 2 and the earlier one at index 5, so a lookup of "E" must give index 2.
  auto server = Served(storage);
  ASSERT_EQ(server->getArchives().size(), 6u);
  struct Case {
    const char* id;
    bool found;
    int archive;
    int idPar;
  } cases[] = {
      {"E\\Котёл\\Давление", true, 2, 1},
      {"A 1 hour\\Насос\\Ток", true, 1, 3},
      {"C 5 min\\Уровень", true, 0, 5},
      {"e\\Котёл\\Давление", false, 0, 0},
      {"E\\котёл\\Давление", false, 0, 0},
      {"E\\Котёл", false, 0, 0},
      {"E\\Котёл\\", false, 0, 0},
      {"E", false, 0, 0},
      {"E\\", false, 0, 0},
      {"", false, 0, 0},
      {"OL\\Уровень", false, 0, 0},
      {"E\\Котёл\\Давление\\x", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto item = server->FindItem(QString::fromUtf8(c.id));
    ASSERT_EQ(item.has_value(), c.found);
    // Rows expecting no item leave the archive and id columns unused, and the empty optional must
    // not be dereferenced.
    if (!c.found) continue;
    // Compares the archive object itself, since two archives share the name E and a comparison of
    // names could not tell them apart.
    EXPECT_EQ(item->Archive, server->getArchives()[c.archive]);
    EXPECT_EQ(item->Parameter->IdPar, c.idPar);
  }
  // An empty identifier means the root for a branch lookup, although it finds no item. These
  // checks compare addresses, so the lookup must return the node in the tree and not a copy.
  EXPECT_EQ(server->FindBranch(""), &server->getRoot());
  EXPECT_EQ(server->FindBranch("E"), server->getArchives()[2]->Node.get());
  EXPECT_EQ(server->FindBranch("E\\Насос"), server->getArchives()[2]->Node->Branches[1].get());
  // A path that ends at a leaf is no branch, just as a path ending at a branch is no item.
  EXPECT_EQ(server->FindBranch("E\\Насос\\Ток"), nullptr);
  EXPECT_EQ(server->FindBranch("e"), nullptr);
  EXPECT_EQ(server->FindBranch("E\\"), nullptr);
}

// Without a storage, or with one that does not report itself connected, nothing is published.
TEST(AddressSpaceTest, NoStorage) {
  auto refusing = test::SampleStorage();
  refusing.RefuseConnect = true;
  auto model = Model(test::SampleStorage());
  model->Storages["refusing"] = refusing;
  // Kept because the model is moved into the server on the next line; the pointer stays usable
  // while the server owns it.
  FakeArchiveModel* fake = model.get();
  tServer server(std::move(model));
  // Made before the first connection and used through every rebuild below, so the browser must
  // look at the server's current tree on each call.
  nsSrv::tBrowser browser(server);
  for (const char* name : {"", "unknown", "refusing"}) {
    SCOPED_TRACE(name);
    server.Connect(name);
    server.BuildAddressSpace();
    // The requested name is kept even when the connection fails; only the storage stays null.
    EXPECT_EQ(server.getStorageName(), name);
    EXPECT_EQ(server.getStorage(), nullptr);
    EXPECT_TRUE(Enum(browser, OPCHDA_BRANCH, mav::com::S_FALSE).isEmpty());
    EXPECT_TRUE(Enum(browser, OPCHDA_FLAT, mav::com::S_FALSE).isEmpty());
    EXPECT_FALSE(server.FindItem("E\\Уровень"));
  }
  // Three names were connected but just two openings counted: the empty name never reaches the
  // model, while the unknown and the refusing one do.
  EXPECT_EQ(fake->OpenCalls, 2);
  // Earlier failures leave nothing behind that would prevent a later successful connection.
  server.Connect("main");
  server.BuildAddressSpace();
  EXPECT_NE(server.getStorage(), nullptr);
  EXPECT_EQ(Enum(browser, OPCHDA_BRANCH).size(), 5);
}

// Browsing: each step's result, position and names.
TEST(BrowserTest, Walk) {
  using mav::com::E_FAIL;
  using mav::com::S_FALSE;
  using mav::com::S_OK;
  auto server = Served(test::SampleStorage());
  nsSrv::tBrowser browser(*server);
  struct Step {
    OPCHDA_BROWSEDIRECTION direction;
    const char* name;
    mav::com::HRESULT result;
    // The steps are cumulative: each starts from the position the previous one left, so their
    // order matters. Down takes a single name below the current branch, direct takes a whole path
    // from the root. A failed step must leave the position as it was, and going up from the root
    // gives S_FALSE rather than an error.
    const char* position;
  } steps[] = {
      {OPCHDA_BROWSE_UP, "", S_FALSE, ""},
      {OPCHDA_BROWSE_DOWN, "E", S_OK, "E"},
      {OPCHDA_BROWSE_DOWN, "Котёл", S_OK, "E\\Котёл"},
      {OPCHDA_BROWSE_DOWN, "Давление", E_FAIL, "E\\Котёл"},  // a leaf
      {OPCHDA_BROWSE_DOWN, "котёл", E_FAIL, "E\\Котёл"},
      {OPCHDA_BROWSE_UP, "", S_OK, "E"},
      {OPCHDA_BROWSE_UP, "", S_OK, ""},
      {OPCHDA_BROWSE_DIRECT, "A 1 hour\\Насос", S_OK, "A 1 hour\\Насос"},
      {OPCHDA_BROWSE_DIRECT, "A 1 hour\\Нет", E_FAIL, "A 1 hour\\Насос"},
      {static_cast<OPCHDA_BROWSEDIRECTION>(4), "", E_FAIL, "A 1 hour\\Насос"},
      {OPCHDA_BROWSE_DIRECT, "", S_OK, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + std::to_string(s.direction));
    EXPECT_EQ(browser.ChangeBrowsePosition(s.direction, QString::fromUtf8(s.name)), s.result);
    QString position;
    EXPECT_EQ(browser.GetBranchPosition(position), S_OK);
    EXPECT_EQ(position, QString::fromUtf8(s.position));
  }

  ASSERT_EQ(browser.ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, "E"), S_OK);
  EXPECT_EQ(Enum(browser, OPCHDA_BRANCH), (QStringList{"Котёл", "Насос"}));
  EXPECT_EQ(Enum(browser, OPCHDA_LEAF), (QStringList{"Уровень"}));
  // Items and leaves list the same direct children here; only the flat type descends into
  // sub-branches.
  EXPECT_EQ(Enum(browser, OPCHDA_ITEMS), (QStringList{"Уровень"}));
  EXPECT_EQ(Enum(browser, OPCHDA_FLAT),
            (QStringList{"E\\Котёл\\Давление", "E\\Котёл\\Температура", "E\\Насос\\Ток", "E\\Уровень"}));
  // An unknown browse type yields an empty list with S_FALSE, whereas an unknown direction above
  // is a failure.
  EXPECT_TRUE(Enum(browser, static_cast<OPCHDA_BROWSETYPE>(9), S_FALSE).isEmpty());
  QString id;
  // The identifier is built by joining position and name without checking that the item exists. At
  // the root, checked further down, the name comes back with no separator in front.
  EXPECT_EQ(browser.GetItemID("Нет такого", id), S_OK);
  EXPECT_EQ(id, "E\\Нет такого");
  ASSERT_EQ(browser.ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, "Котёл"), S_OK);
  EXPECT_TRUE(Enum(browser, OPCHDA_BRANCH, S_FALSE).isEmpty());
  EXPECT_EQ(Enum(browser, OPCHDA_LEAF), (QStringList{"Давление", "Температура"}));
  browser.ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, "");
  EXPECT_EQ(browser.GetItemID("x", id), S_OK);
  EXPECT_EQ(id, "x");
  // 5 archives times 4 published parameters gives 20 identifiers.
  EXPECT_EQ(Enum(browser, OPCHDA_FLAT).size(), 20);
  EXPECT_TRUE(Enum(browser, OPCHDA_LEAF, S_FALSE).isEmpty());
}

// A rebuild under a browser, invalidation, references and interfaces.
TEST(BrowserTest, LifeOfABrowser) {
  auto server = Served(test::SampleStorage());
  nsSrv::tBrowser browser(*server);
  ASSERT_EQ(browser.ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, "E\\Котёл"), mav::com::S_OK);
  // The position no longer exists after a switch to an empty storage.
  server->Connect("");
  server->BuildAddressSpace();
  QStringList names;
  // E_FAIL, not the S_FALSE of an empty branch: the stored position can no longer be resolved. It
  // is not reset to the root either, as the next check shows.
  EXPECT_EQ(browser.GetEnum(OPCHDA_LEAF, names), mav::com::E_FAIL);
  EXPECT_FALSE(browser.IsAtRoot());

  // From here every browsing call fails, even moving up, which on a valid browser at the root
  // would give S_FALSE.
  browser.Invalidate();
  QString text;
  EXPECT_EQ(browser.GetBranchPosition(text), mav::com::E_FAIL);
  EXPECT_EQ(browser.GetItemID("x", text), mav::com::E_FAIL);
  EXPECT_EQ(browser.ChangeBrowsePosition(OPCHDA_BROWSE_UP, ""), mav::com::E_FAIL);
  EXPECT_EQ(browser.GetEnum(OPCHDA_BRANCH, names), mav::com::E_FAIL);

  void* object = nullptr;
  // Interface queries still work after invalidation. A successful one adds a reference, taking the
  // count from 1 to 2.
  EXPECT_EQ(browser.QueryInterface(IID_IOPCHDA_Browser, &object), mav::com::S_OK);
  EXPECT_EQ(object, static_cast<IOPCHDA_Browser*>(&browser));
  EXPECT_EQ(browser.getRefCount(), 2u);
  // A refused interface must null the output pointer, which still holds the browser from the query
  // before, and must leave the count at 2.
  EXPECT_EQ(browser.QueryInterface(IID_IOPCHDA_Server, &object), mav::com::E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(browser.Release(), 1u);
  EXPECT_EQ(browser.Release(), 0u);
  // The count stops at 0 instead of wrapping below it. The browser is a local object here, so
  // reaching zero must not delete it.
  EXPECT_EQ(browser.Release(), 0u);
}
