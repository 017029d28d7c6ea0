// The server object's members over the fake model, and client connections on their own threads
// with a recording sink: deliveries, cancels, vanished clients, the storage switch and shutdown.
// Runs in UTC.
#include "hda/application.h"
#include "hda/remote_front.h"
#include "hda/server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

#include "hda/hda_time.h"
#include "hda_test_model.h"
#include "platform/main_thread.h"
#include "platform/registry.h"
#include "recording_sink.h"
#include "test_paths.h"

using namespace mav::hda;
using mav::EncodeDateTime;
using mav::TDateTime;
using mav::com::E_FAIL;
using mav::com::E_INVALIDARG;
using mav::com::E_NOINTERFACE;
using mav::com::E_NOTIMPL;
using mav::com::HRESULT;
using mav::com::S_FALSE;
using mav::com::S_OK;

using mav::hda::test::RecordingSink;

namespace {

// One fixed day, so that the range from At(9, 0) to At(11, 0) holds the rows at 10:00, 10:01 and
// 10:02 whatever day the tests run.
TDateTime At(int hour, int minute, int second = 0) { return EncodeDateTime(2024, 6, 12, hour, minute, second, 0); }

// The first field tells the server which of the other two to use: false takes the file time, true
// (in Text) takes the string, which the server has to parse.
OPCHDA_TIME Time(TDateTime utc) { return {false, {}, nsSupHDA::DateTimeToFileTime(utc)}; }
OPCHDA_TIME Text(const char* text) { return {true, QString::fromLatin1(text), {}}; }

// First half of the key under which Model() files the pressure's rows; the second half is the 1
// written there.
constexpr int kEvents = 0;
const QString kPressure = QStringLiteral("E\\Котёл\\Давление");
const QString kTemperature = QStringLiteral("E\\Котёл\\Температура");

// The sample storage with three event rows of the pressure, and a second storage of other archives.
std::unique_ptr<FakeArchiveModel> Model() {
  auto model = std::make_unique<FakeArchiveModel>();
  auto storage = test::SampleStorage();
  // The values 1, 2 and 3 differ so that a test can tell which row came back. The quality 192 is
  // 0xC0, the form in which the client program prints it.
  storage.Rows[{kEvents, 1}] = {{At(10, 0), true, 0, 1, 192}, {At(10, 1), true, 0, 2, 192}, {At(10, 2), true, 0, 3, 192}};
  model->Storages["main"] = storage;
  // Has no "E" branch, so a switch to it takes away both the clients' items and the place of a
  // browser that stands in "E".
  FakeArchiveModel::Storage second;
  second.Parameters = {{7, QStringLiteral("Вода"), QStringLiteral("W"), QString()}};
  second.Periodic = {{mavArc::taPeriodicAnalog, 4, 1}};
  model->Storages["second"] = second;
  return model;
}

// ---- The server object's members, called directly on this (the main) thread.

class ServerObjectTest : public ::testing::Test {
protected:
  // The archive is connected and its address space built before the server object is made over it,
  // so that item IDs can be resolved from the first call. The start time of 42 ticks is a marker
  // that the status test looks for.
  void SetUp() override {
    archive = std::make_unique<nsArch::tServer>(Model());
    archive->Connect("main");
    archive->BuildAddressSpace();
    server = std::make_unique<nsSrv::tServer>(*archive, FILETIME::FromTicks(42));
  }
  // Takes handles with client handles 100, 101 and so on, in the order of the IDs. The result of
  // the call is not checked here, because a partly failed call still fills the list, with 0 in the
  // place of an unknown item. Pass errors to see the separate results.
  std::vector<uint32_t> Handles(const QStringList& ids, std::vector<HRESULT>* errors = nullptr) {
    std::vector<uint32_t> clients;
    for (qsizetype i = 0; i < ids.size(); ++i) clients.push_back(100 + uint32_t(i));
    std::vector<uint32_t> handles;
    std::vector<HRESULT> e;
    server->GetItemHandles(ids, clients, &handles, errors ? errors : &e);
    return handles;
  }
  // Asks the server for an interface and leaves the added reference in place. That is harmless to
  // the fixture, which owns the server through a unique_ptr, as the count never destroys the
  // object. The cast from void* holds only because QueryInterface stores a pointer to exactly the
  // interface asked for.
  template <class I>
  I* Get() {
    void* p = nullptr;
    EXPECT_EQ(server->QueryInterface(I::Iid, &p), S_OK);
    return static_cast<I*>(p);
  }

  // Declared before the server, which is built on a reference to it, so that it is destroyed after
  // the server.
  std::unique_ptr<nsArch::tServer> archive;
  std::unique_ptr<nsSrv::tServer> server;
};

TEST_F(ServerObjectTest, LocalesOnlySystemDefault) {
  mav::com::LCID locale = 0;
  std::vector<mav::com::LCID> locales;
  // 2048 is 0x0800, the system default locale. The concrete locales 1049 (Russian) and 1033 (US
  // English) are refused, and the refusals leave the current locale at 2048.
  EXPECT_EQ(server->SetLocaleID(2048), S_OK);
  EXPECT_EQ(server->SetLocaleID(1049), E_INVALIDARG);
  EXPECT_EQ(server->SetLocaleID(1033), E_INVALIDARG);
  EXPECT_EQ(server->GetLocaleID(&locale), S_OK);
  EXPECT_EQ(locale, 2048u);
  EXPECT_EQ(server->GetLocaleID(nullptr), E_INVALIDARG);
  EXPECT_EQ(server->QueryAvailableLocaleIDs(&locales), S_OK);
  EXPECT_EQ(locales, std::vector<mav::com::LCID>{2048});
  EXPECT_EQ(server->QueryAvailableLocaleIDs(nullptr), E_INVALIDARG);
  EXPECT_EQ(server->SetClientName(nullptr), E_INVALIDARG);
  const QString name = QStringLiteral("клиент");
  EXPECT_EQ(server->SetClientName(&name), S_OK);
  EXPECT_EQ(server->getClientName(), name);
}

// Codes are written as numbers, not through their constants, so that the test pins the pairing of
// number and text. Those beginning with 0x4 are success codes by their severity bit, and they have
// a text just as the errors do.
TEST_F(ServerObjectTest, ErrorStrings) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0xC0041001u, "The maximum number of values requested exceeds the server's limit."},
      {0x40041002u, "There is no data within the specified parameters."},
      {0x40041003u, "There is more data satisfying the query than was returned."},
      {0xC0041004u, "The aggregate requested is not valid."},
      {0x40041005u, "The server only returns current values for the requested item attributes."},
      {0x40041006u, "Additional data satisfying the query was found."},
      {0x80041007u, "The server does not support this filter."},
      {0xC0041008u, "The server does not support this attribute."},
      {0xC0041009u, "The requested aggregate is not available for the specified item."},
      {0xC004100Au, "The supplied value for the attribute is not a correct data type."},
      {0xC004100Bu, "Unable to insert - data already present."},
      {0xC004100Cu, "The supplied attribute ID is not valid."},
      {0xC004100Du, "The server has no value for the specified time and item ID."},
      {0x4004100Eu, "The requested insert occurred."},
      {0x4004100Fu, "The requested replace occurred."},
  };
  for (const auto& [code, text] : cases) {
    QString got;
    EXPECT_EQ(server->GetErrorString(mav::com::MakeHResult(code), &got), S_OK) << std::hex << code;
    EXPECT_EQ(got, QString::fromLatin1(text)) << std::hex << code;
  }
  QString got;
  // General COM codes and OPC codes from outside the table get no text here; the caller is told
  // E_INVALIDARG.
  for (HRESULT other : {E_FAIL, S_OK, OPC_E_INVALIDHANDLE, OPC_E_UNKNOWNITEMID})
    EXPECT_EQ(server->GetErrorString(other, &got), E_INVALIDARG);
  EXPECT_EQ(server->GetErrorString(OPC_S_NODATA, nullptr), E_INVALIDARG);
}

TEST_F(ServerObjectTest, AttributesAggregatesAndStatus) {
  std::vector<OPCHDA_ITEMATTR> attributes;
  ASSERT_EQ(server->GetItemAttributes(&attributes), S_OK);
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes[0].dwAttrID, OPCHDA_DATA_TYPE);
  EXPECT_EQ(attributes[0].szAttrName, "Data Type");
  EXPECT_EQ(attributes[0].szAttrDesc, "Specifies the data type for the item.");
  EXPECT_EQ(attributes[0].vtAttrDataType, mav::com::VT_I2);
  EXPECT_EQ(attributes[1].dwAttrID, OPCHDA_ENG_UNITS);
  EXPECT_EQ(attributes[1].szAttrName, "Eng Units");
  EXPECT_EQ(attributes[1].szAttrDesc,
            "Specifies the label to use in displays to define the units for the item (e.g., kg/sec).");
  EXPECT_EQ(attributes[1].vtAttrDataType, mav::com::VT_BSTR);

  // Filled beforehand, so that the empty lists afterwards prove that the call clears its outputs
  // rather than leaving them alone. The null third output is accepted.
  std::vector<uint32_t> ids{1};
  QStringList names{"x"};
  EXPECT_EQ(server->GetAggregates(&ids, &names, nullptr), S_OK);
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(names.empty());

  OPCHDA_STATUS status;
  // Taken before the call, so the time that the server reports can be equal or later but not
  // earlier.
  const uint64_t before = nsSupHDA::DateTimeToFileTime(nsSupHDA::NowUtc()).Ticks();
  ASSERT_EQ(server->GetHistorianStatus(&status), S_OK);
  EXPECT_EQ(status.wStatus, OPCHDA_UP);
  EXPECT_EQ(status.ftStartTime.Ticks(), 42u);
  EXPECT_GE(status.ftCurrentTime.Ticks(), before);
  EXPECT_EQ(status.wMajorVersion, 1);
  EXPECT_EQ(status.wMinorVersion, 1);
  EXPECT_EQ(status.wBuildNumber, 1);
  EXPECT_EQ(status.dwMaxReturnValues, nsArch::MaxReturnValues());
  EXPECT_TRUE(status.szStatusString.isEmpty());
  EXPECT_EQ(status.szVendorInfo, "Mav HDA OPC Server");
}

TEST_F(ServerObjectTest, ItemHandles) {
  std::vector<HRESULT> errors;
  // An unknown ID in the middle fails alone: its neighbours get their handles, and its own place
  // holds 0. The same item asked for twice gets two different handles, each with a life of its
  // own.
  const auto handles = Handles({kPressure, "E\\Нет", kPressure}, &errors);
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_E_UNKNOWNITEMID, S_OK}));
  EXPECT_EQ(handles[1], 0u);
  EXPECT_NE(handles[0], 0u);
  EXPECT_NE(handles[0], handles[2]);

  // Released twice; the other handle of the same item stays valid.
  EXPECT_EQ(server->ReleaseItemHandles({handles[0]}, &errors), S_OK);
  EXPECT_EQ(server->ReleaseItemHandles({handles[0], handles[2], 0}, &errors), S_FALSE);
  // S_FALSE stands for a mixed result, so the caller has to read the list. The 0 given for an
  // unknown item is itself refused as a handle.
  EXPECT_EQ(errors, (std::vector<HRESULT>{OPC_E_INVALIDHANDLE, S_OK, OPC_E_INVALIDHANDLE}));

  EXPECT_EQ(server->ValidateItemIDs({kPressure, kTemperature}, &errors), S_OK);
  // "E" exists in the address space but is a branch, so it is no more valid as an item ID than
  // "nothing" is.
  EXPECT_EQ(server->ValidateItemIDs({kPressure, "nothing", "E"}, &errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_E_UNKNOWNITEMID, OPC_E_UNKNOWNITEMID}));
  // Null outputs and too few client handles are refused.
  EXPECT_EQ(server->GetItemHandles({kPressure}, {}, nullptr, &errors), E_INVALIDARG);
  std::vector<uint32_t> out;
  // Two items with one client handle: the lists must match before an item is looked at.
  EXPECT_EQ(server->GetItemHandles({kPressure, kPressure}, {1}, &out, &errors), E_INVALIDARG);
}

TEST_F(ServerObjectTest, BrowseIgnoresFilters) {
  IOPCHDA_Browser* browser = nullptr;
  std::vector<HRESULT> errors;
  ASSERT_EQ(server->CreateBrowse({OPCHDA_DATA_TYPE, OPCHDA_ENG_UNITS}, {1, 2},
                                 {mav::com::Variant::I2(5), mav::com::Variant()}, &browser, &errors),
            S_OK);
  // The call as a whole succeeds although neither filter is applied; the warning for each filter
  // is how the caller learns that it will browse unfiltered.
  EXPECT_EQ(errors, (std::vector<HRESULT>{OPC_W_NOFILTER, OPC_W_NOFILTER}));
  ASSERT_NE(browser, nullptr);
  QStringList names;
  EXPECT_EQ(browser->GetEnum(OPCHDA_BRANCH, names), S_OK);
  EXPECT_TRUE(names.contains("E"));
  // The server keeps the browser in its own list, so the pointer given out does not own it.
  EXPECT_EQ(server->LiveBrowsers().size(), 1u);
  // A released browser goes at the next step.
  browser->Release();
  // Release by itself only gives up the reference, and the removal happens in this step. The
  // browser pointer must not be used after it.
  server->ProcessRequests();
  EXPECT_TRUE(server->LiveBrowsers().empty());
}

TEST_F(ServerObjectTest, InterfacesAndUnsupportedMembers) {
  const std::pair<mav::com::IID, HRESULT> interfaces[] = {
      {mav::com::IID_IUnknown, S_OK},
      {IID_IOPCCommon, S_OK},
      {IID_IOPCHDA_Server, S_OK},
      {mav::com::IID_IConnectionPointContainer, S_OK},
      {IID_IOPCHDA_SyncRead, S_OK},
      {IID_IOPCHDA_AsyncRead, S_OK},
      // Sync update, playback, browser and the data callback itself.
      {mav::com::MakeGuid("{1F1217B3-DEE0-11D2-A5E5-000086339399}"), E_NOINTERFACE},
      {mav::com::MakeGuid("{1F1217B8-DEE0-11D2-A5E5-000086339399}"), E_NOINTERFACE},
      {IID_IOPCHDA_Browser, E_NOINTERFACE},
      {IID_IOPCHDA_DataCallback, E_NOINTERFACE},
  };
  for (const auto& [iid, expected] : interfaces) {
    // Starts as a non-null junk value, so that the check below shows that a refused interface sets
    // the output to null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(server->QueryInterface(iid, &p), expected);
    EXPECT_EQ(p == nullptr, expected != S_OK);
  }
  // Each of the six interfaces granted above left one reference, and the refused ones left none.
  EXPECT_EQ(server->getRefCount(), 6u);
  // Release never goes below 0 and never destroys.
  server->setRefCount(1);
  // The first Release takes the count from 1 to 0 and the second leaves it at 0. The server has to
  // survive both, since it is still used below and the fixture destroys it.
  EXPECT_EQ(server->Release(), 0u);
  EXPECT_EQ(server->Release(), 0u);

  auto* sync = Get<IOPCHDA_SyncRead>();
  auto* async = Get<IOPCHDA_AsyncRead>();
  OPCHDA_TIME start = Time(At(9, 0)), end = Time(At(11, 0));
  std::vector<OPCHDA_ITEM> items;
  std::vector<HRESULT> errors;
  // A non-zero start shows that a refused call still resets the cancel ID, so the caller is not
  // left with a stale one.
  uint32_t cancel = 7;
  EXPECT_EQ(sync->ReadProcessed(&start, &end, {}, {1}, {1}, &items, &errors), E_NOTIMPL);
  EXPECT_EQ(sync->ReadAtTime({}, {1}, &items, &errors), E_NOTIMPL);
  EXPECT_EQ(sync->ReadModified(&start, &end, 0, {1}, &items, &errors), E_NOTIMPL);
  EXPECT_EQ(async->ReadProcessed(1, &start, &end, {}, {1}, {1}, &cancel, &errors), E_NOTIMPL);
  EXPECT_EQ(cancel, 0u);
  cancel = 7;
  EXPECT_EQ(async->AdviseProcessed(1, &start, {}, {1}, {1}, 1, &cancel, &errors), E_NOTIMPL);
  EXPECT_EQ(cancel, 0u);
  EXPECT_EQ(async->ReadAtTime(1, {}, {1}, &cancel, &errors), E_NOTIMPL);
  EXPECT_EQ(async->ReadModified(1, &start, &end, 0, {1}, &cancel, &errors), E_NOTIMPL);
}

TEST_F(ServerObjectTest, ConnectionPoints) {
  auto* container = Get<mav::com::IConnectionPointContainer>();
  mav::com::IConnectionPoint* data = nullptr;
  mav::com::IConnectionPoint* shutdown = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(IID_IOPCHDA_DataCallback, &data), S_OK);
  ASSERT_EQ(container->FindConnectionPoint(IID_IOPCShutdown, &shutdown), S_OK);
  mav::com::IConnectionPoint* none = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(IID_IOPCCommon, &none), mav::com::CONNECT_E_NOCONNECTION);

  mav::com::IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  mav::com::IConnectionPoint* got[3] = {};
  uint32_t fetched = 0;
  // Three are asked for and two exist, which is why the result is S_FALSE with fetched at 2. The
  // order is fixed: data first, then shutdown.
  EXPECT_EQ(points->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], data);
  EXPECT_EQ(got[1], shutdown);
  points->Release();

  mav::com::IID iid{};
  EXPECT_EQ(shutdown->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_IOPCShutdown);

  RecordingSink first, second;
  uint32_t a = 0, b = 0;
  ASSERT_EQ(data->Advise(first.Unknown(), &a), S_OK);
  ASSERT_EQ(data->Advise(second.Unknown(), &b), S_OK);
  EXPECT_NE(a, b);
  // One advise holds exactly one reference; what the point took while asking for the interface has
  // been given back.
  EXPECT_EQ(first.refs, 1);
  // A sink without the point's interface is refused.
  struct Plain final : mav::com::IUnknown {
    HRESULT QueryInterface(const mav::com::IID&, void** o) override { return *o = nullptr, E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
  } plain;
  uint32_t c = 0;
  EXPECT_EQ(data->Advise(&plain, &c), mav::com::CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(data->Advise(first.Unknown(), nullptr), mav::com::E_POINTER);

  mav::com::IEnumConnections* connections = nullptr;
  ASSERT_EQ(data->EnumConnections(&connections), S_OK);
  mav::com::CONNECTDATA cd[2];
  ASSERT_EQ(connections->Next(2, cd, &fetched), S_OK);
  // Newest first.
  EXPECT_EQ(cd[0].dwCookie, b);
  EXPECT_EQ(cd[1].dwCookie, a);
  // By the COM rule each CONNECTDATA carries a reference of its own that the caller must release.
  // Without this the check for zero references below would fail.
  for (auto& d : cd) d.pUnk->Release();
  connections->Release();

  EXPECT_EQ(data->Unadvise(a), S_OK);
  // Zero also shows that the refused Advise with the null cookie left no reference behind.
  EXPECT_EQ(first.refs, 0);
  // A cookie works once; using it again is reported and does not touch the connection that
  // remains.
  EXPECT_EQ(data->Unadvise(a), mav::com::CONNECT_E_NOCONNECTION);
  // The sinks are locals and the server belongs to the fixture, so the server must let go of them
  // before the test returns.
  EXPECT_EQ(data->Unadvise(b), S_OK);
}

TEST_F(ServerObjectTest, SyncReadRawReturnsEveryRow) {
  auto* sync = Get<IOPCHDA_SyncRead>();
  const auto handles = Handles({kPressure, kTemperature});
  OPCHDA_TIME start = Time(At(9, 0)), end = Time(At(11, 0));
  std::vector<OPCHDA_ITEM> items;
  std::vector<HRESULT> errors;
  // One value asked for, bounds asked for: every row of the range all the same.
  EXPECT_EQ(sync->ReadRaw(&start, &end, 1, true, {handles[0], handles[1], 12345}, &items, &errors), S_FALSE);
  // The results keep the order and the number of the handles asked for. Even the unknown 12345 has
  // its item, with client handle 0, so items and errors can be read by the same index.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].hClient, 100u);
  EXPECT_EQ(items[0].dwCount, 3);
  EXPECT_EQ(items[0].pvDataValues.size(), 3u);
  EXPECT_EQ(items[0].pftTimeStamps[2], nsSupHDA::DateTimeToFileTime(At(10, 2)));
  // The sample has no rows for the temperature in this range. That gives an empty item and
  // OPC_S_NODATA, which is a success code, unlike the invalid handle after it.
  EXPECT_EQ(items[1].dwCount, 0);
  EXPECT_EQ(items[2].hClient, 0u);
  EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_S_NODATA, OPC_E_INVALIDHANDLE}));

  // A relative time is resolved and written back; a text that does not parse is refused.
  OPCHDA_TIME relative = Text("NOW");
  EXPECT_EQ(sync->ReadRaw(&start, &relative, 0, false, {handles[0]}, &items, &errors), S_OK);
  // Text() left the file time at 0, so a non-zero value can only come from the server writing back
  // the time that it resolved.
  EXPECT_NE(relative.ftTime.Ticks(), 0u);
  OPCHDA_TIME bad = Text("YESTERDAY");
  EXPECT_EQ(sync->ReadRaw(&start, &bad, 0, false, {handles[0]}, &items, &errors), E_INVALIDARG);
  // items still held the result of the read before; a refused call must not leave old data looking
  // like an answer.
  EXPECT_TRUE(items.empty());
}

TEST_F(ServerObjectTest, SyncReadAttribute) {
  auto* sync = Get<IOPCHDA_SyncRead>();
  const auto handles = Handles({kPressure});
  OPCHDA_TIME start = Text("NOW-1D"), end = Text("NOW");
  std::vector<OPCHDA_ATTRIBUTE> values;
  std::vector<HRESULT> errors;
  // Three attributes are asked for and the ID 2 is not one that the server offers, so the first
  // two give their values and the third gives its own error, with S_FALSE for the whole.
  EXPECT_EQ(sync->ReadAttribute(&start, &end, handles[0], {OPCHDA_DATA_TYPE, OPCHDA_ENG_UNITS, 2}, &values, &errors),
            S_FALSE);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(errors, (std::vector<HRESULT>{OPC_S_CURRENTVALUE, OPC_S_CURRENTVALUE, OPC_E_INVALIDATTRID}));
  EXPECT_EQ(values[0].hClient, 100u);
  // The events archive's data type is VT_I2.
  EXPECT_EQ(values[0].vAttributeValues.at(0).AsI2(), mav::com::VT_I2);
  // The unit text comes from the parameter in the sample storage.
  EXPECT_EQ(values[1].vAttributeValues.at(0).AsBstr(), QStringLiteral("МПа"));

  OPCHDA_TIME bad = Text("NOW-");
  // An offset sign with no offset after it does not parse, and the whole call is refused.
  EXPECT_EQ(sync->ReadAttribute(&start, &bad, handles[0], {OPCHDA_DATA_TYPE}, &values, &errors), E_INVALIDARG);
  // There is a single item here, so a bad handle fails the call itself. ReadRaw, which takes a
  // list, reports it in the errors instead.
  EXPECT_EQ(sync->ReadAttribute(&start, &end, 999999, {OPCHDA_DATA_TYPE}, &values, &errors), OPC_E_INVALIDHANDLE);
}

TEST_F(ServerObjectTest, AsyncCallsQueueRequests) {
  auto* async = Get<IOPCHDA_AsyncRead>();
  const auto handles = Handles({kPressure});
  OPCHDA_TIME start = Time(At(9, 0)), end = Time(At(11, 0));
  uint32_t cancel = 0;
  std::vector<HRESULT> errors;
  // Without a data sink a cancel is refused.
  EXPECT_EQ(async->Cancel(1), E_INVALIDARG);
  // One valid handle is enough for the request to be queued. S_FALSE tells the caller to look at
  // the errors, and the cancel ID is valid all the same.
  EXPECT_EQ(async->ReadRaw(1, &start, &end, 0, false, {handles[0], 5555}, &cancel, &errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE}));
  EXPECT_NE(cancel, 0u);
  OPCHDA_TIME bad = Text("bad");
  EXPECT_EQ(async->ReadRaw(2, &start, &bad, 0, false, {handles[0]}, &cancel, &errors), E_INVALIDARG);
  EXPECT_EQ(async->AdviseRaw(3, &bad, FILETIME::FromTicks(10000000), {handles[0]}, &cancel, &errors), E_INVALIDARG);
  EXPECT_EQ(async->ReadAttribute(4, &start, &end, 5555, {1}, &cancel, &errors), OPC_E_INVALIDHANDLE);
  EXPECT_EQ(async->ReadAttribute(4, &start, &end, handles[0], {1, 2, 3}, &cancel, &errors), S_FALSE);
  EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDATTRID, S_OK}));
  // Of the five calls above two were queued: the raw read and the attribute read that each had at
  // least one valid part. The two with an unreadable time and the one with the unknown item handle
  // left nothing behind. Nothing runs the queue in this test, so the number stays put.
  EXPECT_EQ(server->QueuedRequests(), 2u);

  RecordingSink sink;
  mav::com::IConnectionPoint* data = nullptr;
  Get<mav::com::IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCHDA_DataCallback, &data);
  uint32_t cookie = 0;
  data->Advise(sink.Unknown(), &cookie);
  // With a sink advised the refusal changes from E_INVALIDARG to E_FAIL, which now means that no
  // request has this ID.
  EXPECT_EQ(async->Cancel(cancel + 1000), E_FAIL);
  EXPECT_EQ(async->Cancel(cancel), S_OK);
  // The sink is a local that ends before the server does, so it has to be taken off here.
  data->Unadvise(cookie);
}

// ---- Client connections on their own threads.

class ConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Installed before the application is made, so that its first lines are caught too. Lines may
    // come from connection threads, hence the lock.
    nsApp::SetLogHook([this](const QString& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    });
    app = std::make_unique<nsApp::tApplication>(Model(), 20);
    app->SetArchName("main", true);
  }
  void TearDown() override {
    // The application goes first, because ending its connections still writes to the log. The hook
    // captures this fixture and must be gone before the fixture is.
    app.reset();
    nsApp::SetLogHook({});
  }
  // Runs the main timer while waiting.
  bool Until(const std::function<bool()>& done, int ms = 10000) {
    // The timer step sits inside the polled condition, so the main thread's share of the work goes
    // on for as long as the test waits. A plain sleep here would leave reads that need the main
    // thread undone. The result is false if the time runs out.
    return mav::MainThread::WaitUntil(
        [&] {
          app->AsyncTimerStep();
          return done();
        },
        ms);
  }
  // Counts whole lines equal to the given one, not lines that contain it.
  int LogCount(const QString& line) {
    std::lock_guard lock(logMutex);
    return log.count(line);
  }

  // A connected client with its sinks advised and item handles taken.
  struct Client {
    // Belongs to the application. Once the connection has ended the pointer must not be used,
    // though Sink and the other fields remain readable.
    nsApp::tApartment* Apartment = nullptr;
    RecordingSink Sink;
    std::vector<uint32_t> Handles;
    uint32_t DataCookie = 0;
  };
  // Clients outlive the application, whose shutdown still calls their sinks.
  Client& NewClient() {
    // Built in place, because the sink holds a mutex and atomics and cannot be moved.
    Client& client = clients.emplace_back();
    Connect(client);
    return client;
  }
  void Connect(Client& client, const QStringList& ids = {kPressure}) {
    client.Apartment = app->CreateInstance();
    ASSERT_NE(client.Apartment, nullptr);
    // Call runs the function on the connection's own thread and waits for it, so the captured
    // locals stay alive throughout. It returns false if the function throws.
    ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
      mav::com::IConnectionPoint* point = nullptr;
      uint32_t cookie = 0;
      server.FindConnectionPoint(IID_IOPCHDA_DataCallback, &point);
      point->Advise(client.Sink.Unknown(), &client.DataCookie);
      server.FindConnectionPoint(IID_IOPCShutdown, &point);
      // The same object serves both points, so a connected client's sink is held twice. The
      // shutdown cookie is dropped because no test unadvises it; the reference goes when the
      // connection ends.
      point->Advise(client.Sink.Unknown(), &cookie);
      std::vector<uint32_t> clients(ids.size(), 0);
      for (size_t i = 0; i < clients.size(); ++i) clients[i] = 100 + uint32_t(i);
      std::vector<HRESULT> errors;
      server.GetItemHandles(ids, clients, &client.Handles, &errors);
    }));
  }
  // Returns the interface without keeping the reference that QueryInterface added. This leaves the
  // server's count at what CreateInstance gave, and ReleasedClientEndsItsConnection relies on one
  // Release bringing that to 0. The pointer is good only while the server lives.
  IOPCHDA_AsyncRead* Async(nsSrv::tServer& server) {
    void* p = nullptr;
    server.QueryInterface(IID_IOPCHDA_AsyncRead, &p);
    server.Release();
    return static_cast<IOPCHDA_AsyncRead*>(p);
  }

  // A list, because NewClient hands out references and the server holds the sinks' addresses;
  // growing a vector would move the elements. Declared before app, so it is also destroyed after
  // it.
  std::list<Client> clients;
  std::unique_ptr<nsApp::tApplication> app;
  std::mutex logMutex;
  QStringList log;
};

TEST_F(ConnectionTest, AsyncReadRawDeliveredOnce) {
  Client& client = NewClient();
  EXPECT_EQ(LogCount("Клиент установил соединение."), 1);
  uint32_t cancel = 0;
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    OPCHDA_TIME start = Time(At(9, 0)), end = Time(At(11, 0));
    std::vector<HRESULT> errors;
    EXPECT_EQ(Async(server)->ReadRaw(77, &start, &end, 0, false, client.Handles, &cancel, &errors), S_OK);
  }));
  ASSERT_TRUE(Until([&] { return client.Sink.Count(RecordingSink::Delivery::ReadComplete) == 1; }));
  // Several more steps of both threads: no second delivery.
  int ticks = 0;
  // The first ten polls only step the timer. From the eleventh on the condition also needs an
  // empty Call to come back, which proves that the connection's thread has been through its work
  // as well.
  Until([&] { return ++ticks > 10 && client.Apartment->Call([](nsSrv::tServer&) {}); });
  const auto deliveries = client.Sink.Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].Id, 77u);
  EXPECT_EQ(deliveries[0].Status, S_OK);
  ASSERT_EQ(deliveries[0].Items.size(), 1u);
  EXPECT_EQ(deliveries[0].Items[0].hClient, 100u);
  // All three rows lie between 09:00 and 11:00, and the client handle 100 is the one that Connect
  // gave out.
  EXPECT_EQ(deliveries[0].Items[0].dwCount, 3);
  EXPECT_EQ(deliveries[0].Errors, std::vector<HRESULT>{S_OK});
}

TEST_F(ConnectionTest, AsyncAttributesAndSyncRawThroughTheMainThread) {
  Client& client = NewClient();
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    OPCHDA_TIME start = Text("NOW"), end = Text("NOW");
    uint32_t cancel = 0;
    std::vector<HRESULT> errors;
    EXPECT_EQ(Async(server)->ReadAttribute(5, &start, &end, client.Handles[0], {OPCHDA_ENG_UNITS}, &cancel, &errors),
              S_OK);
    // The raw read waits for the main thread, which runs it while this call is waited for.
    void* p = nullptr;
    // The extra reference is dropped at once for the same reason as in Async: left in place, it
    // would keep a later Release from reaching 0.
    server.QueryInterface(IID_IOPCHDA_SyncRead, &p);
    server.Release();
    // The range begins exactly on the second row. A count of 2 therefore shows that the start is
    // inclusive: 10:01 and 10:02 are in, 10:00 is out.
    OPCHDA_TIME from = Time(At(10, 1)), to = Time(At(11, 0));
    std::vector<OPCHDA_ITEM> items;
    EXPECT_EQ(static_cast<IOPCHDA_SyncRead*>(p)->ReadRaw(&from, &to, 0, false, client.Handles, &items, &errors), S_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].dwCount, 2);
  }));
  ASSERT_TRUE(Until([&] { return client.Sink.Count(RecordingSink::Delivery::Attributes) == 1; }));
  const auto d = client.Sink.Deliveries().at(0);
  EXPECT_EQ(d.Id, 5u);
  EXPECT_EQ(d.Errors, std::vector<HRESULT>{OPC_S_CURRENTVALUE});
}

TEST_F(ConnectionTest, AdviseRawEveryIntervalUntilCancel) {
  Client& client = NewClient();
  uint32_t cancel = 0;
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    OPCHDA_TIME start = Time(At(9, 0));
    std::vector<HRESULT> errors;
    // 50 ms.
    EXPECT_EQ(Async(server)->AdviseRaw(9, &start, FILETIME::FromTicks(500000), client.Handles, &cancel, &errors), S_OK);
  }));
  // Waits for several deliveries, because the checks at the end compare the first with the second.
  ASSERT_TRUE(Until([&] { return client.Sink.Count(RecordingSink::Delivery::DataChange) >= 3; }));
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) { EXPECT_EQ(Async(server)->Cancel(cancel), S_OK); }));
  ASSERT_TRUE(Until([&] { return client.Sink.Count(RecordingSink::Delivery::Cancel) == 1; }));
  // Counted after the cancel has been confirmed. From then on the number has to stand still, and
  // the ten further steps below would show a delivery that slipped through.
  const size_t changes = client.Sink.Count(RecordingSink::Delivery::DataChange);
  int ticks = 0;
  Until([&] { return ++ticks > 10 && client.Apartment->Call([](nsSrv::tServer&) {}); });
  EXPECT_EQ(client.Sink.Count(RecordingSink::Delivery::DataChange), changes);
  EXPECT_EQ(client.Sink.Count(RecordingSink::Delivery::Cancel), 1u);

  // The rows go out once, in the first delivery; later ones carry only new rows.
  const auto deliveries = client.Sink.Deliveries();
  EXPECT_EQ(deliveries[0].Id, 9u);
  EXPECT_EQ(deliveries[0].Items.at(0).dwCount, 3);
  EXPECT_EQ(deliveries[1].Items.at(0).dwCount, 0);
  // The confirmation is the last thing that the sink hears about a request, and it carries the
  // cancel ID, not the 9 that the client chose as its transaction.
  EXPECT_EQ(deliveries.back().What, RecordingSink::Delivery::Cancel);
  EXPECT_EQ(deliveries.back().Id, cancel);
}

TEST_F(ConnectionTest, CancelFromInsideTheCallback) {
  Client& client = NewClient();
  uint32_t cancel = 0;
  // This and the cancel ID are set inside the Call below, on the connection's thread. Callbacks
  // come on that same thread, so the hook cannot run before both are there.
  IOPCHDA_AsyncRead* async = nullptr;
  bool cancelled = false;
  client.Sink.onDataChange = [&] {
    // Cancels in the first delivery only; a later one would come here again with an ID that has
    // already been used.
    if (std::exchange(cancelled, true)) return;
    EXPECT_EQ(async->Cancel(cancel), S_OK);
  };
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    async = Async(server);
    OPCHDA_TIME start = Time(At(9, 0));
    std::vector<HRESULT> errors;
    EXPECT_EQ(async->AdviseRaw(3, &start, FILETIME::FromTicks(500000), client.Handles, &cancel, &errors), S_OK);
  }));
  ASSERT_TRUE(Until([&] { return client.Sink.Count(RecordingSink::Delivery::Cancel) == 1; }));
  // Cancelling from within the first delivery is soon enough to stop the second, although the
  // interval is only 50 ms.
  EXPECT_EQ(client.Sink.Count(RecordingSink::Delivery::DataChange), 1u);
}

TEST_F(ConnectionTest, RequestWithoutValidItemsIsCancelled) {
  Client& client = NewClient();
  uint32_t none = 0, released = 0;
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    OPCHDA_TIME start = Time(At(9, 0)), end = Time(At(11, 0));
    std::vector<HRESULT> errors;
    // Not one valid handle, and yet the client gets a cancel ID and later a cancel callback. It
    // can thus wait for an end to each request in the same way.
    EXPECT_EQ(Async(server)->ReadRaw(1, &start, &end, 0, false, {424242}, &none, &errors), S_FALSE);
    EXPECT_EQ(Async(server)->ReadRaw(2, &start, &end, 0, false, client.Handles, &released, &errors), S_OK);
    // Released before the main thread executes the read.
    EXPECT_EQ(server.ReleaseItemHandles(client.Handles, &errors), S_OK);
  }));
  ASSERT_TRUE(Until([&] { return client.Sink.Count(RecordingSink::Delivery::Cancel) == 2; }));
  EXPECT_EQ(client.Sink.Count(RecordingSink::Delivery::ReadComplete), 0u);
  std::vector<uint32_t> ids;
  for (const auto& d : client.Sink.Deliveries()) ids.push_back(d.Id);
  // The order in which the two cancels arrive is not part of the contract, so both sides are
  // sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{std::min(none, released), std::max(none, released)}));
}

// A release cancels only what was asked through the released handle: the same item taken again
// under the same client handle keeps its reads, raw and attribute ones.
TEST_F(ConnectionTest, AReleaseCancelsOnlyReadsOfItsOwnHandle) {
  Client& client = NewClient();
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    std::vector<HRESULT> errors;
    std::vector<uint32_t> again;
    // Release, new handle and both reads go into one Call, so that the reads are queued before the
    // connection's thread can do anything else about the release.
    EXPECT_EQ(server.ReleaseItemHandles(client.Handles, &errors), S_OK);
    EXPECT_EQ(server.GetItemHandles({kPressure}, {100}, &again, &errors), S_OK);
    OPCHDA_TIME start = Time(At(9, 0)), end = Time(At(11, 0));
    uint32_t cancel = 0;
    EXPECT_EQ(Async(server)->ReadRaw(4, &start, &end, 0, false, again, &cancel, &errors), S_OK);
    EXPECT_EQ(Async(server)->ReadAttribute(5, &start, &end, again[0], {OPCHDA_ENG_UNITS}, &cancel, &errors), S_OK);
  }));
  ASSERT_TRUE(Until([&] {
    // Cancels are added to the sum so that the wait ends whichever way the requests went. A
    // wrongly cancelled read then fails the counts below instead of running into the timeout.
    return client.Sink.Count(RecordingSink::Delivery::ReadComplete) +
               client.Sink.Count(RecordingSink::Delivery::Attributes) +
               client.Sink.Count(RecordingSink::Delivery::Cancel) >=
           2;
  }));
  EXPECT_EQ(client.Sink.Count(RecordingSink::Delivery::Cancel), 0u);
  EXPECT_EQ(client.Sink.Count(RecordingSink::Delivery::ReadComplete), 1u);
  EXPECT_EQ(client.Sink.Count(RecordingSink::Delivery::Attributes), 1u);
}

TEST_F(ConnectionTest, VanishedClientIsDropped) {
  Client& client = NewClient();
  // The sink still records the delivery but answers it as an RPC call to a dead process would. Set
  // before the advise, so that the very first delivery meets it.
  client.Sink.answer = RPC_S_SERVER_UNAVAILABLE;
  uint32_t cancel = 0;
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    OPCHDA_TIME start = Time(At(9, 0));
    std::vector<HRESULT> errors;
    Async(server)->AdviseRaw(1, &start, FILETIME::FromTicks(500000), client.Handles, &cancel, &errors);
  }));
  ASSERT_TRUE(Until([&] { return app->ApartmentCount() == 0; }));
  // The first failed delivery ends the connection; the server does not try again at the next
  // interval.
  EXPECT_EQ(client.Sink.Count(RecordingSink::Delivery::DataChange), 1u);
  EXPECT_EQ(LogCount("Клиент рассоединился."), 1);
  // Its sinks were released.
  EXPECT_EQ(client.Sink.refs, 0);
}

TEST_F(ConnectionTest, ReleasedClientEndsItsConnection) {
  Client& client = NewClient();
  nsApp::tApartment* apartment = client.Apartment;
  // CreateInstance left one reference, so this Release reaches 0. The server object is not
  // destroyed in the middle of the call; the connection is taken down afterwards, which is what
  // the wait is for.
  ASSERT_TRUE(apartment->Call([](nsSrv::tServer& server) { EXPECT_EQ(server.Release(), 0u); }));
  ASSERT_TRUE(Until([&] { return app->ApartmentCount() == 0; }));
  EXPECT_EQ(LogCount("Клиент рассоединился."), 1);
}

TEST_F(ConnectionTest, RaisingCallEndsOnlyItsConnection) {
  Client& failing = NewClient();
  Client& other = NewClient();
  // The exception does not reach this thread: Call reports it as false, and its text goes to the
  // log as a line of its own.
  EXPECT_FALSE(failing.Apartment->Call([](nsSrv::tServer&) { throw std::runtime_error("сбой вызова"); }));
  ASSERT_TRUE(Until([&] { return app->ApartmentCount() == 1; }));
  EXPECT_EQ(LogCount("сбой вызова"), 1);
  EXPECT_EQ(LogCount("Клиент рассоединился."), 1);
  EXPECT_EQ(failing.Sink.refs, 0);
  // A completed call shows that the other connection's thread is still running and serving.
  EXPECT_TRUE(other.Apartment->Call([](nsSrv::tServer&) {}));
}

TEST_F(ConnectionTest, StorageSwitch) {
  Client& client = NewClient();
  uint32_t cancel = 0;
  IOPCHDA_Browser* root = nullptr;
  IOPCHDA_Browser* deep = nullptr;
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    OPCHDA_TIME start = Time(At(9, 0));
    std::vector<HRESULT> errors;
    Async(server)->AdviseRaw(1, &start, FILETIME::FromTicks(500000), client.Handles, &cancel, &errors);
    server.CreateBrowse({}, {}, {}, &root, &errors);
    // Two browsers, so that the switch meets one at the root, which exists in either storage, and
    // one inside a branch that the new storage lacks.
    server.CreateBrowse({}, {}, {}, &deep, &errors);
    EXPECT_EQ(deep->ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, "E"), S_OK);
  }));
  // Makes sure that the advise is running before the switch; otherwise the cancel below could
  // belong to a request that had never started.
  ASSERT_TRUE(Until([&] { return client.Sink.Count(RecordingSink::Delivery::DataChange) >= 1; }));

  app->SetArchName("second", true);
  ASSERT_TRUE(Until([&] { return client.Sink.Count(RecordingSink::Delivery::Cancel) == 1; }));
  EXPECT_EQ(client.Sink.Deliveries().back().Id, cancel);
  ASSERT_TRUE(client.Apartment->Call([&](nsSrv::tServer& server) {
    std::vector<HRESULT> errors;
    // The handles pointed into the old address space, so the switch made them invalid. The client
    // has to ask for its items again.
    EXPECT_EQ(server.ReleaseItemHandles(client.Handles, &errors), S_FALSE);
    EXPECT_EQ(errors, std::vector<HRESULT>{OPC_E_INVALIDHANDLE});
    QStringList names;
    EXPECT_EQ(root->GetEnum(OPCHDA_BRANCH, names), S_OK);
    // The root browser lives on and shows the new storage's single branch, while the one that
    // stood in "E" now fails rather than listing old names.
    EXPECT_EQ(names, QStringList{"A 1 day"});
    EXPECT_EQ(deep->GetEnum(OPCHDA_LEAF, names), E_FAIL);
  }));
  // The same name and mode again change nothing.
  app->SetArchName("second", true);
  EXPECT_EQ(app->getArchive().getStorageName(), "second");
}

// A switch opens its storage first: one that does not open leaves the served storage, its name
// and the clients' handles as they were; the name in use opens anew, and its handles go.
TEST_F(ConnectionTest, SwitchOpensTheStorageFirst) {
  // Shows by releasing whether a client's handles survived a switch. This uses them up, so the
  // second half of the test needs a client of its own. The result starts as E_FAIL so that a call
  // that did not run cannot pass for success.
  auto release = [](Client& client, std::vector<HRESULT>* errors) {
    HRESULT result = E_FAIL;
    EXPECT_TRUE(client.Apartment->Call(
        [&](nsSrv::tServer& server) { result = server.ReleaseItemHandles(client.Handles, errors); }));
    return result;
  };
  Client& kept = NewClient();
  QString error;
  EXPECT_FALSE(app->SwitchStorage("nosuch", &error));
  EXPECT_EQ(error, QStringLiteral("Хранилище \"nosuch\" не найдено."));
  EXPECT_EQ(app->getArchive().getStorageName(), "main");
  EXPECT_NE(app->getArchive().getStorage(), nullptr);
  std::vector<HRESULT> errors;
  EXPECT_EQ(release(kept, &errors), S_OK);
  EXPECT_EQ(errors, std::vector<HRESULT>{S_OK});

  Client& reopened = NewClient();
  // The cast holds because Model() makes no other type. The same object is read again after the
  // switch, to see that it was opened exactly once more.
  auto* model = static_cast<FakeArchiveModel*>(app->getArchive().getStorage());
  const int opens = model->OpenCalls;
  error.clear();
  EXPECT_TRUE(app->SwitchStorage("main", &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(model->OpenCalls, opens + 1);
  // Opening the same name again still replaces what the handles referred to, so they are refused
  // although the items are the same.
  EXPECT_EQ(release(reopened, &errors), S_FALSE);
  EXPECT_EQ(errors, std::vector<HRESULT>{OPC_E_INVALIDHANDLE});

  // An empty name serves none.
  EXPECT_TRUE(app->SwitchStorage(""));
  EXPECT_EQ(app->getArchive().getStorageName(), "");
  EXPECT_EQ(app->getArchive().getStorage(), nullptr);
}

TEST_F(ConnectionTest, ShutdownTellsEveryClient) {
  Client& first = NewClient();
  Client& second = NewClient();
  EXPECT_EQ(app->ApartmentCount(), 2u);
  // Does its own waiting: on return the clients have been told and their connections have ended,
  // so the checks below need no Until. The storage is closed as well.
  app->ShutdownApartments();
  EXPECT_EQ(first.Sink.Shutdowns(), QStringList{"ServerShutdown"});
  EXPECT_EQ(second.Sink.Shutdowns(), QStringList{"ServerShutdown"});
  EXPECT_EQ(app->ApartmentCount(), 0u);
  EXPECT_EQ(app->getArchive().getStorage(), nullptr);
  EXPECT_EQ(LogCount("Клиент рассоединился."), 2);
}

// ---- Client processes over the remote front; the main thread runs its event loop meanwhile.

class RemoteFrontTest : public ConnectionTest {
protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    // The process ID in the name keeps test programs that run side by side from taking each
    // other's socket.
    path = QDir::tempPath() + QStringLiteral("/hdagate-test-%1.sock").arg(QCoreApplication::applicationPid());
    front = std::make_unique<nsApp::tRemoteFront>(*app);
    ASSERT_TRUE(front->Start(path, false));
  }
  void TearDown() override {
    // The front works on a reference to the application, so it must be gone before the base class
    // destroys that.
    front.reset();
    ConnectionTest::TearDown();
  }
  // Runs the main thread's events (the listener, the main timer, queued work) until done.
  bool Events(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so work that is finished just at the limit still
    // counts. Blocking waits such as waitForFinished would not do in its place: the server lives
    // on this very thread, and the client would wait for answers that could not be given.
    while (!done()) {
      if (timer.elapsed() > ms) return false;
      QEventLoop loop;
      QTimer::singleShot(10, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return true;
  }
  // Starts the client program against the fixture's socket and returns at once; the process runs
  // on while Events serves it. With --raw the program prints times as ticks, which the tests can
  // compare exactly. This name hides the base class's Client struct inside this fixture.
  std::unique_ptr<QProcess> Client(const QStringList& args) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(QString::fromUtf8(HDAGATE_CLIENT));
    process->setArguments(QStringList{path, "--raw"} + args);
    process->start();
    return process;
  }
  // Reading takes the text out of the process, so it is gathered in output, and each call returns
  // all the lines so far. There is one buffer for the fixture, so use this with a single process
  // per test.
  QStringList Output(QProcess& process) {
    output += QString::fromUtf8(process.readAllStandardOutput());
    return output.split(u'\n', Qt::SkipEmptyParts);
  }

  QString path;
  QString output;
  std::unique_ptr<nsApp::tRemoteFront> front;
};

TEST(RemoteFrontPath, SocketInTheRuntimeDirectories) {
  const QByteArray runtime = qgetenv("MAV_RUNTIME_DIR"), system = qgetenv("MAV_MANAGER_SYSTEM_DIR");
  const QString dir = QDir::tempPath() + QStringLiteral("/hdagate-dirs-%1").arg(QCoreApplication::applicationPid());
  QDir(dir).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(dir + "/system"));
  qputenv("MAV_RUNTIME_DIR", (dir + "/user").toUtf8());
  qputenv("MAV_MANAGER_SYSTEM_DIR", (dir + "/system").toUtf8());
  EXPECT_EQ(nsApp::tRemoteFront::SocketPath(false), dir + "/user/HdaGate");
  EXPECT_EQ(nsApp::tRemoteFront::SocketPath(true), dir + "/system/HdaGate");
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing. Telling them apart restores the environment exactly for the tests that follow.
  runtime.isNull() ? qunsetenv("MAV_RUNTIME_DIR") : qputenv("MAV_RUNTIME_DIR", runtime);
  system.isNull() ? qunsetenv("MAV_MANAGER_SYSTEM_DIR") : qputenv("MAV_MANAGER_SYSTEM_DIR", system);
  QDir(dir).removeRecursively();
}

TEST_F(RemoteFrontTest, BrowseReadAndDeliveries) {
  const QString start = QString::number(nsSupHDA::DateTimeToFileTime(At(9, 0)).Ticks());
  const QString end = QString::number(nsSupHDA::DateTimeToFileTime(At(11, 0)).Ticks());
  auto client = Client({"--browse", "E\\Котёл", "--read", start, end, "--async", start, "NOW", kPressure});
  ASSERT_TRUE(Events([&] { return client->state() == QProcess::NotRunning; }));
  EXPECT_EQ(client->exitCode(), 0) << client->readAllStandardError().toStdString();
  const QStringList lines = Output(*client);
  const QString ticks = QString::number(nsSupHDA::DateTimeToFileTime(At(10, 1)).Ticks());
  for (const QString& expected :
       {QStringLiteral("advise-sinks 0x00000000"), QStringLiteral("browse 0x00000000"),
        QStringLiteral("leaf Давление"), QStringLiteral("leaf Температура"), QStringLiteral("read 0x00000000"),
        QStringLiteral("item 1 3 0x00000000"), QStringLiteral("value 1 %1 0x000000C0 2 2").arg(ticks),
        QStringLiteral("OnReadComplete 1 0x00000000"), QStringLiteral("released 0")})
    EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\n" << output.toStdString();
  // Once from the synchronous read and once from the asynchronous one, whose range runs from the
  // same start to now and so holds the same three rows.
  EXPECT_EQ(lines.count(QStringLiteral("item 1 3 0x00000000")), 2);
  // The client let go: its connection ends.
  ASSERT_TRUE(Events([&] { return app->ApartmentCount() == 0; }));
  EXPECT_EQ(LogCount("Клиент рассоединился."), 1);
  EXPECT_EQ(LogCount("0x00000000"), 1);
}

// The client prints local times unless told --raw, answers --help, refuses an unknown switch, and
// fails when a read does; without a socket it finds the user's own HdaGate.
TEST_F(RemoteFrontTest, ClientSwitchesLocalTimesAndFailures) {
  const auto run = [&](const QStringList& args, const QString& runtimeDir = QString()) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child only; this process stays in UTC, so the difference in the printed time
    // comes from the client.
    env.insert("TZ", "Asia/Yekaterinburg");
    if (!runtimeDir.isEmpty()) env.insert("MAV_RUNTIME_DIR", runtimeDir);
    process->setProcessEnvironment(env);
    process->start(QString::fromUtf8(HDAGATE_CLIENT), args);
    EXPECT_TRUE(Events([&] { return process->state() == QProcess::NotRunning; }));
    return process;
  };
  auto help = run({"--help"});
  EXPECT_EQ(help->exitCode(), 0);
  EXPECT_TRUE(help->readAllStandardOutput().startsWith("usage: hdagate-client"));
  auto unknown = run({path, "--bogus"});
  // The exit codes keep the cases apart: 2 for a wrong command line, 1 for a read that failed, 0
  // for success. With 2 nothing goes to standard output, so a script does not take the message for
  // data.
  EXPECT_EQ(unknown->exitCode(), 2);
  EXPECT_TRUE(unknown->readAllStandardOutput().isEmpty());

  const QString start = QString::number(nsSupHDA::DateTimeToFileTime(At(9, 0)).Ticks());
  const QString end = QString::number(nsSupHDA::DateTimeToFileTime(At(11, 0)).Ticks());
  auto good = run({path, "--read", start, end, kPressure});
  EXPECT_EQ(good->exitCode(), 0);
  // 10:01 UTC is 15:01 in Yekaterinburg.
  const QString lines = QString::fromUtf8(good->readAllStandardOutput());
  // The line breaks on both sides make this a match of the whole line.
  EXPECT_TRUE(lines.contains("\nvalue 1 2024-06-12 15:01:00.000 0x000000C0 2 2\n")) << lines.toStdString();
  auto bad = run({path, "--read", start, end, "E\\Котёл\\Нет такого"});
  EXPECT_EQ(bad->exitCode(), 1) << bad->readAllStandardOutput().toStdString();

  // The user's own HdaGate in the runtime folder, when no socket is named.
  QTemporaryDir runtime;
  // A link under the expected name leads to the fixture's live socket, so success means that the
  // client looked in the runtime folder and found it there.
  ASSERT_TRUE(QFile::link(path, runtime.path() + "/HdaGate"));
  auto found = run({"--read", start, end, kPressure}, runtime.path());
  EXPECT_EQ(found->exitCode(), 0) << found->readAllStandardOutput().toStdString();
}

TEST_F(RemoteFrontTest, TcpWithThePreSharedKey) {
  const QString dir = QDir::tempPath() + QStringLiteral("/hdagate-tcp-%1").arg(QCoreApplication::applicationPid());
  QDir(dir).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(dir + "/registry"));
  const QByteArray registry = qgetenv("MAV_REGISTRY_DIR");
  // A registry folder of its own keeps the test away from the settings of the machine that it runs
  // on.
  qputenv("MAV_REGISTRY_DIR", (dir + "/registry").toUtf8());
  const QString keyFile = dir + "/hdagate.key", otherKey = dir + "/other.key";
  for (const auto& [file, text] : {std::pair{keyFile, "0123456789abcdef0123456789abcdef"},
                                   std::pair{otherKey, "fedcba9876543210fedcba9876543210"}}) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    // Owner only, since a key that others can read is refused, as the steps below show.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  // Served only with both settings and a key only its owner reads.
  uint16_t port = 0;
  QByteArray key;
  // The settings are added one at a time, with a check between them, so each refusal has a single
  // cause: first nothing is set, then the key file is missing, then its permissions are too wide.
  EXPECT_FALSE(nsApp::tRemoteFront::TcpSettings(port, key, nullptr));
  {
    auto settings = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate", true);
    ASSERT_TRUE(settings);
    settings->WriteInteger("Port", 45678);
    EXPECT_FALSE(nsApp::tRemoteFront::TcpSettings(port, key, nullptr));
    settings->WriteString("KeyFile", keyFile.toStdString());
  }
  // The content is unchanged and only the group's read permission is added; that alone turns the
  // TCP front off until it is taken away again.
  QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
  EXPECT_FALSE(nsApp::tRemoteFront::TcpSettings(port, key, nullptr));
  QFile::setPermissions(keyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  ASSERT_TRUE(nsApp::tRemoteFront::TcpSettings(port, key, nullptr));
  EXPECT_EQ(port, 45678);
  EXPECT_EQ(key, "0123456789abcdef0123456789abcdef");
  // Put back already here, because the settings have been read and StartTcp is given its values
  // directly.
  registry.isNull() ? qunsetenv("MAV_REGISTRY_DIR") : qputenv("MAV_REGISTRY_DIR", registry);

  // Port 0 lets the system choose a free one, which TcpPort() then reports; the configured number
  // might be in use on the machine.
  ASSERT_TRUE(front->StartTcp(0, key));
  const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(front->TcpPort());
  const QString start = QString::number(nsSupHDA::DateTimeToFileTime(At(9, 0)).Ticks());
  const QString end = QString::number(nsSupHDA::DateTimeToFileTime(At(11, 0)).Ticks());
  auto run = [&](const QString& file) {
    auto process = std::make_unique<QProcess>();
    process->start(QString::fromUtf8(HDAGATE_CLIENT),
                   {address, "--raw", "--key", file, "--read", start, end, kPressure});
    EXPECT_TRUE(Events([&] { return process->state() == QProcess::NotRunning; }));
    return process;
  };
  auto good = run(keyFile);
  EXPECT_EQ(good->exitCode(), 0);
  const QString output = QString::fromUtf8(good->readAllStandardOutput());
  EXPECT_TRUE(output.contains("read 0x00000000\nitem 1 3 0x00000000")) << output.toStdString();
  EXPECT_TRUE(output.contains("released 0")) << output.toStdString();
  auto bad = run(otherKey);
  EXPECT_EQ(bad->exitCode(), 1);
  EXPECT_TRUE(bad->readAllStandardOutput().startsWith("error connect"));
  ASSERT_TRUE(Events([&] { return app->ApartmentCount() == 0; }));
  // One line for two clients: the one with the other key was turned away before it got a
  // connection.
  EXPECT_EQ(LogCount("Клиент установил соединение."), 1);
  QDir(dir).removeRecursively();
}

TEST_F(RemoteFrontTest, ClientsPastTheCapAreTurnedAwayAndTcpBindsItsAddress) {
  const QString dir = QDir::tempPath() + QStringLiteral("/hdagate-cap-%1").arg(QCoreApplication::applicationPid());
  QDir(dir).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(dir));
  const QByteArray registry = qgetenv("MAV_REGISTRY_DIR");
  qputenv("MAV_REGISTRY_DIR", dir.toUtf8());
  {
    auto settings = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate", true);
    // SetUp has already started the front, so these values work only because they are read when a
    // client arrives or the TCP front starts, and not once at the beginning.
    settings->WriteInteger("MaxClients", 2);
    settings->WriteString("ListenAddress", "127.0.0.1");
  }
  auto first = Client({"--advise", "NOW-1D", "50", "0", "--hold", kPressure});
  auto second = Client({"--advise", "NOW-1D", "50", "0", "--hold", kPressure});
  // Both wait for their advise's deliveries: neither makes room.
  QString firstOut, secondOut;
  // Waits until both advises are confirmed, because only then do the clients count as busy. Each
  // output has its own string, since the shared buffer of Output would mix the two.
  ASSERT_TRUE(Events([&] {
    firstOut += QString::fromUtf8(first->readAllStandardOutput());
    secondOut += QString::fromUtf8(second->readAllStandardOutput());
    return app->ApartmentCount() == 2 && firstOut.contains(QStringLiteral("advise 0x00000000")) &&
           secondOut.contains(QStringLiteral("advise 0x00000000"));
  })) << firstOut.toStdString()
      << secondOut.toStdString();
  auto third = Client({"--read", "NOW-1D", "NOW", kPressure});
  ASSERT_TRUE(Events([&] { return third->state() == QProcess::NotRunning; }));
  EXPECT_NE(third->exitCode(), 0);
  EXPECT_EQ(app->ApartmentCount(), 2u);
  // Both places are this user's, and busy: the refusal says so.
  EXPECT_EQ(LogCount(QStringLiteral("Клиент отвергнут: клиентов уже 2 (MaxClients); пользователь %1: мест уже 2 при "
                                    "доле 1 (UserShare), прочие заняты")
                         .arg(::geteuid())),
            1);

  // The TCP front is reached at its address only.
  ASSERT_TRUE(front->StartTcp(0, "0123456789abcdef0123456789abcdef"));
  QTcpSocket other;
  other.connectToHost(QStringLiteral("127.0.0.2"), front->TcpPort());
  EXPECT_FALSE(other.waitForConnected(1000));
  QTcpSocket loopback;
  loopback.connectToHost(QStringLiteral("127.0.0.1"), front->TcpPort());
  EXPECT_TRUE(loopback.waitForConnected(1000));
  for (auto* p : {first.get(), second.get()}) p->kill();
  registry.isNull() ? qunsetenv("MAV_REGISTRY_DIR") : qputenv("MAV_REGISTRY_DIR", registry);
  QDir(dir).removeRecursively();
}

// At the cap the client idle longest makes room for a new one at once once it has been silent for
// the idle time; one waiting for its advise's deliveries never does.
TEST_F(RemoteFrontTest, AtTheCapOnlyASilentClientMakesRoom) {
  QTemporaryDir registry;
  const QByteArray saved = qgetenv("MAV_REGISTRY_DIR");
  qputenv("MAV_REGISTRY_DIR", registry.path().toUtf8());
  // Kept open for the whole test, as the cap is lowered through it further down.
  auto settings = mav::Registry::OpenKey(mav::RegistryRoot::LocalMachine, "SOFTWARE\\MAV\\HdaGate", true);
  settings->WriteInteger("MaxClients", 2);
  settings->WriteInteger("IdleTimeout", 1);
  // The interval is 72000 times the 50 used elsewhere, so no stream of deliveries keeps this
  // client active. What protects it is the open advise itself.
  auto advising = Client({"--advise", "NOW-1D", "3600000", "0", "--hold", kPressure});
  ASSERT_TRUE(Events([&] { return Output(*advising).filter("advise 0x00000000").size() == 1; })) << output.toStdString();
  // A bare socket that sends nothing stands for the silent client.
  QLocalSocket silent;
  silent.connectToServer(path);
  ASSERT_TRUE(silent.waitForConnected(5000));
  // Bytes to read mean that the server has taken the connection and spoken first, so the silence
  // measured from here on begins with an open connection.
  ASSERT_TRUE(Events([&] { return app->OpenApartmentCount() == 2 && silent.bytesAvailable() > 0; }));
  QElapsedTimer silence;
  silence.start();
  // Outlasts the idle time of 1 second by half a second. The events go on meanwhile, so that the
  // server is not held up by the test.
  Events([&] { return silence.elapsed() > 1500; });

  // With no commands the client only connects and leaves, and exit code 0 says that it was let in
  // although the cap of 2 had been reached.
  auto late = Client({});
  ASSERT_TRUE(Events([&] { return late->state() == QProcess::NotRunning; }));
  EXPECT_EQ(late->exitCode(), 0) << late->readAllStandardOutput().toStdString();
  EXPECT_TRUE(Events([&] { return silent.state() == QLocalSocket::UnconnectedState; }));
  {
    std::lock_guard lock(logMutex);
    // Only the beginning and the end of the line are compared, as the number of seconds between
    // them depends on the run.
    const QStringList closed = log.filter(QStringLiteral("Клиент отключён: молчал "));
    ASSERT_EQ(closed.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(closed[0].endsWith(QStringLiteral(" с, клиентов уже 2 (MaxClients)"))) << closed[0].toStdString();
  }
  EXPECT_EQ(advising->state(), QProcess::Running);

  // The advising client alone fills a cap of one, and is never closed for room.
  ASSERT_TRUE(Events([&] { return app->OpenApartmentCount() == 1; }));
  // Takes effect for the next client without a restart. The advising client now fills the cap by
  // itself, and there is no idle one to close, so the newcomer is refused.
  settings->WriteInteger("MaxClients", 1);
  auto refused = Client({});
  ASSERT_TRUE(Events([&] { return refused->state() == QProcess::NotRunning; }));
  EXPECT_NE(refused->exitCode(), 0);
  EXPECT_EQ(advising->state(), QProcess::Running);
  advising->kill();
  advising->waitForFinished();
  saved.isNull() ? qunsetenv("MAV_REGISTRY_DIR") : qputenv("MAV_REGISTRY_DIR", saved);
}

TEST_F(RemoteFrontTest, AdviseAndCancel) {
  auto client = Client({"--advise", "NOW-1D", "50", "3", kPressure});
  ASSERT_TRUE(Events([&] { return client->state() == QProcess::NotRunning; }));
  EXPECT_EQ(client->exitCode(), 0);
  const QStringList lines = Output(*client);
  // At least the three asked for; more can arrive before the cancel takes hold. The confirmation,
  // in contrast, must come exactly once.
  EXPECT_GE(lines.filter(QStringLiteral("OnDataChange 2 0x00000000")).size(), 3) << output.toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("cancel 0x00000000"))) << output.toStdString();
  EXPECT_EQ(lines.filter(QStringLiteral("OnCancelComplete")).size(), 1);
}

TEST_F(RemoteFrontTest, KilledClientIsDropped) {
  auto client = Client({"--advise", "NOW-1D", "50", "0", "--hold", kPressure});
  // Two deliveries show that the advise is going strong, so the server will soon meet the dead
  // client in the middle of its work.
  ASSERT_TRUE(Events([&] { return Output(*client).filter("OnDataChange").size() >= 2; })) << output.toStdString();
  EXPECT_EQ(app->ApartmentCount(), 1u);
  // A killed process sends no release and no cancel, so the server has to find out from the broken
  // connection.
  client->kill();
  client->waitForFinished();
  ASSERT_TRUE(Events([&] { return app->ApartmentCount() == 0; }));
  EXPECT_EQ(LogCount("Клиент рассоединился."), 1);
}

TEST_F(RemoteFrontTest, ShutdownReachesRemoteClients) {
  auto first = Client({"--advise", "NOW-1D", "50", "0", "--hold", kPressure});
  auto second = Client({"--advise", "NOW-1D", "50", "0", "--hold", kPressure});
  ASSERT_TRUE(Events([&] { return app->ApartmentCount() == 2 && LogCount("Клиент установил соединение.") == 2; }));
  // Reading here takes the deliveries so far out of the first client's output. The test for
  // NotRunning ends the wait early if the client has already stopped.
  ASSERT_TRUE(Events([&] {
    return first->readAllStandardOutput().contains("OnDataChange") || first->state() == QProcess::NotRunning;
  }));
  QString secondOutput;
  ASSERT_TRUE(Events([&] {
    secondOutput += QString::fromUtf8(second->readAllStandardOutput());
    return secondOutput.contains("OnDataChange");
  }));
  app->ShutdownApartments();
  // The clients were started with --hold and so do not end by themselves; it is the shutdown
  // request that makes them leave.
  ASSERT_TRUE(Events([&] { return first->state() == QProcess::NotRunning && second->state() == QProcess::NotRunning; }));
  EXPECT_TRUE(QString::fromUtf8(first->readAllStandardOutput()).contains("ShutdownRequest ServerShutdown"));
  secondOutput += QString::fromUtf8(second->readAllStandardOutput());
  EXPECT_TRUE(secondOutput.contains("ShutdownRequest ServerShutdown")) << secondOutput.toStdString();
}

TEST_F(ConnectionTest, LockServerCountsOnly) {
  app->LockServer(true);
  app->LockServer(true);
  app->LockServer(false);
  // Two locks and one unlock leave 1; the calls change a counter and do not lock or end anything.
  EXPECT_EQ(app->getLockCount(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt's event loop, timers, sockets and processes need an application object, and it must live
  // until the last test has finished.
  QCoreApplication qt(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
