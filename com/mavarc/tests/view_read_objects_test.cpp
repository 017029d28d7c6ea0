// The view-read objects over a real storage: rows of every kind as records, the selection's data
// columns, the update cycle and its events, and a storage object released first.
#include <algorithm>
#include <map>

#include "archive_objects_fixture.h"
#include "platform/clock.h"
#include "automation/event_sink.h"

namespace mavtest {
namespace {

using mav::test::WaitFor;

// Two parameter names joined by " || "; the tests meet them again as parA and parB.
const QString kSelection = "Давление архива || Уровень архива";
// Times here are day numbers, so an hour is a 24th of one.
constexpr double kHour = 1.0 / 24;

// Looks up an exported creation function by name and asks it for the interface I. On failure it
// records the error and returns null, so callers have to check the result before using it.
template <class I>
ComPtr<I> NewViewRead(const char* exportName) {
  ComPtr<I> reader;
  auto create = Export<CreateFn>(exportName);
  EXPECT_TRUE(create);
  if (create) {
    EXPECT_EQ(create(I::Iid, reader.PutVoid()), S_OK);
  }
  return reader;
}

//! Records the events of a view-read object in order; OnBeforeUpdate answers `allow`.
struct EventLog {
  // Kept so that the handlers stay reachable for the life of the log.
  ComPtr<DispatchSink> sink;
  // Event ids in the order they arrived. Tests clear it between steps to look at one update at a
  // time.
  std::vector<int> heard;
  bool allow = true;
  template <class I>
  void Connect(const ComPtr<I>& reader) {
    // Connect only after the reader is set up, so that the log holds just the events of the reads
    // under test. The handlers capture this, so the log must stay at its address once connected.
    sink = DispatchSink::Create(IID_ImavArcViewReadEvents);
    for (DISPID id : {1, 2, 3}) sink->On(id, [this, id](EventArgs&) { heard.push_back(id); });
    sink->On(4, [this](EventArgs& args) {
      heard.push_back(4);
      // The answer travels through a by-reference 16-bit value that arrives as -1, the automation
      // form of true. Writing 0 into it is how the sink refuses the update.
      EXPECT_EQ(args.Raw(0).Type(), VT_BYREF | VT_I2);
      EXPECT_EQ(args.Value(0).AsI2(), -1);
      if (!allow) args.Set(0, Variant::I2(0));
    });
    auto container = reader.template As<IConnectionPointContainer>();
    // A failed ASSERT leaves only Connect; the test goes on with an empty log and fails at its own
    // checks.
    ASSERT_TRUE(container);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ImavArcViewReadEvents, point.Put()), S_OK);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  }
};

// The question whether to update (4) comes first and the remaining events follow in this fixed
// order. A refused update stops after the 4.
const std::vector<int> kFullRead = {4, 2, 1, 3};

// Tests write through the archive objects and read back through view-read objects on the same
// storage. A reader keeps its own rows, which change when it reads and not when something is
// written.
class ViewReads : public ArchiveObjects {
protected:
  //! A reader of the selection on the test's storage, with its sink.
  template <class I>
  ComPtr<I> Reader(const char* exportName) {
    auto reader = NewViewRead<I>(exportName);
    // The null goes back to the test, which asserts on it before the first read.
    if (!reader) return reader;
    EXPECT_EQ(reader->put_Storage(storage.Get()), S_OK);
    EXPECT_EQ(reader->put_NameViewGroup(kSelection), S_OK);
    return reader;
  }
};

// Non-periodic kinds: each row's time, value, parameter and quality; single writes come back at
// their local time, array writes (stored as given) an hour later in summer on a clock with
// summer time.
TEST_F(ViewReads, NonPeriodicRowsAsRecords) {
  StartWriting();
  const double day = 46063.5;  // 10 February 2026
  auto analog = NoPeriodic(taNoPeriodicAnalog);
  auto counter = NoPeriodic(taNoPeriodicCounter);
  auto event = NoPeriodic(taEvent);
  ASSERT_EQ(analog->AddAnalog(parA, day, 2.25, 192), S_OK);
  // A minute after the first analog, which fixes the row order: index 0 is parA and index 1 is
  // parB.
  ASSERT_EQ(analog->AddAnalog(parB, day + kMinute, -1.5, 24), S_OK);
  ASSERT_EQ(counter->AddCounter(parB, day, 77, 192), S_OK);
  ASSERT_EQ(event->AddEvent(parA, day, 3, 192), S_OK);

  auto analogs = Reader<ImavArcNoPeriodicAnalogViewRead>("CreateNoPeriodicAnalogViewRead");
  auto counters = Reader<ImavArcNoPeriodicCounterViewRead>("CreateNoPeriodicCounterViewRead");
  auto events = Reader<ImavArcEventViewRead>("CreateEventViewRead");
  ASSERT_TRUE(analogs && counters && events);
  int32_t count = -1;
  EXPECT_EQ(analogs->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // An invalid non-null start value, never dereferenced, shows that the failing call sets the
  // output to null.
  TmavArcNoPeriodicAnalogDataRow* a = reinterpret_cast<TmavArcNoPeriodicAnalogDataRow*>(1);
  EXPECT_EQ(analogs->get_Items(0, &a), DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorText(), "List index out of bounds (0)");
  EXPECT_EQ(a, nullptr);

  ASSERT_EQ(analogs->ReadBetweenDateTime(day - kHour, day + kHour), S_OK);
  ASSERT_EQ(analogs->get_Count(&count), S_OK);
  ASSERT_EQ(count, 2);
  ASSERT_EQ(analogs->get_Items(0, &a), S_OK);
  // The tolerance is in days: 1e-8 is just under a millisecond. Values such as 2.25 and -1.5 are
  // exact in binary and can be compared directly.
  EXPECT_NEAR(a->DateTime, day, 1e-8);
  EXPECT_EQ(a->Value, 2.25);
  EXPECT_EQ(a->IdPar, parA);
  EXPECT_EQ(a->Quality, 192);
  // Each row handed out belongs to the caller. It is freed before the next get_Items because that
  // call overwrites the pointer.
  TaskDelete(a);
  ASSERT_EQ(analogs->get_Items(1, &a), S_OK);
  EXPECT_EQ(a->Value, -1.5);
  EXPECT_EQ(a->IdPar, parB);
  EXPECT_EQ(a->Quality, 24);
  TaskDelete(a);

  ASSERT_EQ(counters->ReadBetweenDateTime(day - kHour, day + kHour), S_OK);
  ASSERT_EQ(counters->get_Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  TmavArcNoPeriodicCounterDataRow* c = nullptr;
  ASSERT_EQ(counters->get_Items(0, &c), S_OK);
  EXPECT_EQ(c->Value, 77);
  EXPECT_EQ(c->IdPar, parB);
  TaskDelete(c);

  ASSERT_EQ(events->ReadBetweenDateTime(day - kHour, day + kHour), S_OK);
  ASSERT_EQ(events->get_Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  TmavArcEventDataRow* e = nullptr;
  ASSERT_EQ(events->get_Items(0, &e), S_OK);
  EXPECT_EQ(e->Value, 3);
  EXPECT_EQ(e->IdPar, parA);
  EXPECT_EQ(e->Quality, 192);
  TaskDelete(e);
}

// Stored times: single writes convert, non-periodic array writes do not (run in a zone with
// summer time and in UTC).
TEST_F(ViewReads, ArchiveTimesInSummerAndWinter) {
  StartWriting();
  // Asks the library itself whether this machine's clock has summer time, so the same test holds
  // in zones with and without it.
  const bool summerClock = Export<ShiftFn>("GetIsSystemShiftDateTime")() != 0;
  auto analog = NoPeriodic(taNoPeriodicAnalog);
  auto analogs = Reader<ImavArcNoPeriodicAnalogViewRead>("CreateNoPeriodicAnalogViewRead");
  ASSERT_TRUE(analog && analogs);
  struct Case {
    const char* name;
    double day;
    bool summer;
  };
  // 46064.5 is noon on 11 February 2026 and 46245.5 is noon on 11 August 2026.
  for (const Case& c : {Case{"winter", 46064.5, false}, Case{"summer", 46245.5, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(analog->AddAnalog(parA, c.day, 1, 192), S_OK);
    // The array write uses parB, so each parameter stands for one way of writing and the two can
    // be told apart when read back.
    ASSERT_EQ(analog->AddAnalog2(I4s({parB}), Dates({c.day + kMinute}), R8s({2}), I2s({192})), S_OK);
    // Three hours either side leave room for the row that comes back an hour late.
    ASSERT_EQ(analogs->ReadBetweenDateTime(c.day - 3 * kHour, c.day + 3 * kHour), S_OK);
    int32_t count = 0;
    ASSERT_EQ(analogs->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    const double shift = (c.summer && summerClock) ? kHour : 0;
    // Keyed by parameter, so the checks do not depend on the order of the rows.
    std::map<int32_t, double> times;
    for (int32_t i = 0; i < count; ++i) {
      TmavArcNoPeriodicAnalogDataRow* row = nullptr;
      ASSERT_EQ(analogs->get_Items(i, &row), S_OK);
      times[row->IdPar] = row->DateTime;
      TaskDelete(row);
    }
    EXPECT_NEAR(times[parA], c.day, 1e-7);
    // In summer the array row written for 12:01 reads back as 13:01 on a clock with summer time
    // and as 12:01 without; the single write above stays at 12:00 in both.
    EXPECT_NEAR(times[parB], c.day + kMinute + shift, 1e-7);
  }
}

// Periodic rows carry one data record per data column of the selection: with data, without data,
// and a filling word with its high byte set.
TEST_F(ViewReads, PeriodicRowsWithTheirDataRecords) {
  StartWriting();
  const double day = 46065.5;
  auto minutes = Periodic(taPeriodicAnalog, tpMinute);
  ASSERT_TRUE(minutes);
  // The filling word has two parts: the low byte 0x64 is 100 and the high byte 0x32 is 50
  // hundredths. The reader gives the whole part, 100.
  ASSERT_EQ(minutes->AddAnalog(parA, day, 12.5, 0x3264), S_OK);
  ASSERT_EQ(minutes->AddAnalog(parB, day + kMinute, 7, 3), S_OK);
  // Periodic values are added first and committed together; the read comes after the commit.
  ASSERT_EQ(minutes->Commit(), S_OK);

  auto reader = Reader<ImavArcPeriodicAnalogViewRead>("CreatePeriodicAnalogViewRead");
  ASSERT_TRUE(reader);
  // The kind of period and its length are set before reading, and they match the archive written
  // above: one minute.
  ASSERT_EQ(reader->put_TypePeriod(tpMinute), S_OK);
  ASSERT_EQ(reader->put_Period(1), S_OK);
  ASSERT_EQ(reader->ReadBetweenDateTime(day - 2 * kMinute, day + 2 * kMinute), S_OK);

  // The data column of each parameter, from the selection handed over.
  ComPtr<ImavArcListViewGroupRefParRead> refs;
  ASSERT_EQ(reader->get_ListViewGroupRefParRead(refs.Put()), S_OK);
  ASSERT_TRUE(refs);
  int32_t refCount = 0;
  ASSERT_EQ(refs->get_Count(&refCount), S_OK);
  ASSERT_EQ(refCount, 2);
  // Maps a parameter to its place in a row's DataRecord. The order of columns is not assumed; it
  // is taken from the reader after the read.
  std::map<int32_t, int32_t> column;
  for (int32_t i = 0; i < refCount; ++i) {
    TmavArcViewGroupRefParRead* ref = nullptr;
    ASSERT_EQ(refs->get_Items(i, &ref), S_OK);
    column[ref->IdPar] = ref->IndexDataColumn;
    TaskDelete(ref);
  }
  ASSERT_TRUE(column.count(parA) && column.count(parB));
  // Both parameters have data in the span, so each has its own column. The index is checked before
  // it is used, because DataRecord is a bare array without a length.
  ASSERT_NE(column[parA], column[parB]);
  ASSERT_GE(column[parA], 0);
  ASSERT_LT(column[parA], 2);

  int32_t count = 0;
  ASSERT_EQ(reader->get_Count(&count), S_OK);
  ASSERT_GE(count, 2);
  TmavArcPeriodicAnalogDataRow* row = nullptr;
  ASSERT_EQ(reader->get_Items(0, &row), S_OK);
  ASSERT_TRUE(row->DataRecord);
  EXPECT_NEAR(row->DateTime, day, 1e-8);
  const auto& a = row->DataRecord[column[parA]];
  EXPECT_EQ(a.HasData, VARIANT_TRUE);
  EXPECT_EQ(a.Value, 12.5);
  EXPECT_EQ(a.Filling, 100);  // 100 + 50 hundredths, truncated
  // parB was written a minute later, so in this row its column is present but marked as having no
  // data, with value and filling at zero.
  const auto& b = row->DataRecord[column[parB]];
  EXPECT_EQ(b.HasData, VARIANT_FALSE);
  EXPECT_EQ(b.Value, 0);
  EXPECT_EQ(b.Filling, 0);
  // DataRecord is a separate allocation reached only through the row, so it is freed first;
  // freeing the row alone would lose it.
  TaskMemFree(row->DataRecord);
  TaskDelete(row);
  ASSERT_EQ(reader->get_Items(1, &row), S_OK);
  EXPECT_EQ(row->DataRecord[column[parB]].HasData, VARIANT_TRUE);
  EXPECT_EQ(row->DataRecord[column[parB]].Value, 7);
  EXPECT_EQ(row->DataRecord[column[parB]].Filling, 3);
  TaskMemFree(row->DataRecord);
  TaskDelete(row);
}

// Periodic counter rows: 8-byte records, the value and filling of the parameter with data.
TEST_F(ViewReads, PeriodicCounterRowsWithTheirDataRecords) {
  StartWriting();
  const double day = 46067.0;
  auto hours = Periodic(taPeriodicCounter, tpHour);
  ASSERT_TRUE(hours);
  // Written at 03:00 in a span that runs from 00:00 to 06:00. The filling word 0x0105 is 5 in the
  // low byte and 1 hundredth in the high byte.
  ASSERT_EQ(hours->AddCounter(parB, day + 3 * kHour, 123456, 0x0105), S_OK);
  ASSERT_EQ(hours->Commit(), S_OK);

  auto reader = Reader<ImavArcPeriodicCounterViewRead>("CreatePeriodicCounterViewRead");
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->put_TypePeriod(tpHour), S_OK);
  ASSERT_EQ(reader->put_Period(1), S_OK);
  ASSERT_EQ(reader->ReadBetweenDateTime(day, day + 6 * kHour), S_OK);
  int32_t count = 0;
  ASSERT_EQ(reader->get_Count(&count), S_OK);
  ASSERT_GE(count, 1);
  TmavArcPeriodicCounterDataRow* row = nullptr;
  ASSERT_EQ(reader->get_Items(0, &row), S_OK);
  // Item 0 is the 03:00 row although reading began at midnight: the empty hours before the first
  // data give no rows.
  EXPECT_NEAR(row->DateTime, day + 3 * kHour, 1e-8);
  ASSERT_TRUE(row->DataRecord);
  // Only the parameter with data in the span has a column.
  ComPtr<ImavArcListViewGroupRefParRead> refs;
  ASSERT_EQ(reader->get_ListViewGroupRefParRead(refs.Put()), S_OK);
  int32_t column = -1, refCount = 0;
  ASSERT_EQ(refs->get_Count(&refCount), S_OK);
  for (int32_t i = 0; i < refCount; ++i) {
    TmavArcViewGroupRefParRead* ref = nullptr;
    ASSERT_EQ(refs->get_Items(i, &ref), S_OK);
    // A parameter of the selection without data in the span is still listed, but with column -1.
    // That value must not be used as an index into DataRecord.
    if (ref->IdPar == parB) column = ref->IndexDataColumn;
    else EXPECT_EQ(ref->IndexDataColumn, -1);
    TaskDelete(ref);
  }
  ASSERT_EQ(column, 0);
  EXPECT_EQ(row->DataRecord[0].HasData, VARIANT_TRUE);
  EXPECT_EQ(row->DataRecord[0].Value, 123456);
  EXPECT_EQ(row->DataRecord[0].Filling, 5);  // 5 + 1 hundredth, truncated
  TaskMemFree(row->DataRecord);
  TaskDelete(row);
}

// The logbook: entries with their texts, a search by stored time, the newest by count.
TEST_F(ViewReads, LogbookRowsAndTheSearchByTime) {
  StartWriting();
  const double day = 46066.5;
  auto log = NoPeriodic(taLogBookOG);
  TmavArcLog entry;
  entry.DateTime = day;
  entry.Kind = 4;
  entry.Action = "Стоп";
  entry.Object = "Насос 2";
  entry.Comment = "журнал";
  entry.OPCName = "P2.Stop";
  ASSERT_EQ(log->AddRecordLog(&entry), S_OK);
  entry.KvitDisp = "Старший";
  entry.KvitDateTime = day + kMinute;
  // The same record is passed again with the acknowledgement fields filled in. The test never sets
  // Id itself; the row read back must carry the Id that entry holds after these calls.
  ASSERT_EQ(log->KvitRecordLog(&entry), S_OK);

  // Made without the Reader helper, since no parameter selection is set for a logbook reader.
  auto reader = NewViewRead<ImavArcLogBookOGViewRead>("CreateLogBookOGViewRead");
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->put_Storage(storage.Get()), S_OK);
  ASSERT_EQ(reader->ReadBetweenDateTime(day - kHour, day + kHour), S_OK);
  int32_t count = 0;
  ASSERT_EQ(reader->get_Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  TmavArcLog* row = nullptr;
  ASSERT_EQ(reader->get_Items(0, &row), S_OK);
  EXPECT_EQ(row->Id, entry.Id);
  EXPECT_EQ(row->Action, "Стоп");
  EXPECT_EQ(row->Object, "Насос 2");
  EXPECT_EQ(row->OPCName, "P2.Stop");
  EXPECT_EQ(row->Kvit, VARIANT_TRUE);
  EXPECT_EQ(row->KvitDisp, "Старший");
  EXPECT_NEAR(row->KvitDateTime, day + kMinute, 1e-7);
  EXPECT_EQ(row->Stub, 0);
  // GetRowOverDateTime compares stored times, not the local time the row shows, so the local time
  // is converted before searching.
  const double stored = mavArc::ShiftDateTimeToDateTime(day, mavArc::tpNone, true);
  // Logbook rows have their own release function; TaskDelete is used for the other kinds.
  FreeTmavArcLog(row);

  int32_t index = 42;
  TmavArcLog* found = nullptr;
  // Searching for exactly the stored time finds the row, so the bound is inclusive.
  ASSERT_EQ(reader->GetRowOverDateTime(stored, &index, &found), S_OK);
  ASSERT_TRUE(found);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(found->Id, entry.Id);
  FreeTmavArcLog(found);
  index = 42;
  // Half an hour past the only entry nothing matches. The call still succeeds, sets the row to
  // null and leaves the index untouched, so a caller has to test the row and not the index.
  ASSERT_EQ(reader->GetRowOverDateTime(stored + kHour / 2, &index, &found), S_OK);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(index, 42);

  ASSERT_EQ(reader->ReadLastCount(1), S_OK);
  ASSERT_EQ(reader->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
}

// A full read raises its four events in order; a sink that says no keeps the old rows; two
// BeginUpdate and one EndUpdate read once.
TEST_F(ViewReads, UpdateCycleAndItsEvents) {
  ASSERT_TRUE(NoPeriodic(taNoPeriodicAnalog));  // a reader reads only from an archive of its kind
  const double day = mav::Now();
  auto analogs = Reader<ImavArcNoPeriodicAnalogViewRead>("CreateNoPeriodicAnalogViewRead");
  ASSERT_TRUE(analogs);
  EventLog events;
  events.Connect(analogs);
  ASSERT_EQ(analogs->ReadBetweenDateTime(day - 1, day + 1), S_OK);
  EXPECT_EQ(events.heard, kFullRead);
  int32_t before = 0;
  // The count is remembered so that the refused read below can be seen to leave the rows as they
  // were.
  ASSERT_EQ(analogs->get_Count(&before), S_OK);

  events.heard.clear();
  events.allow = false;
  // The range differs from the first read, yet the refusal leaves just the question in the log and
  // none of the events that follow an accepted update.
  ASSERT_EQ(analogs->ReadBetweenDateTime(day - 2, day + 1), S_OK);
  EXPECT_EQ(events.heard, std::vector<int>{4});
  int32_t count = -1;
  ASSERT_EQ(analogs->get_Count(&count), S_OK);
  EXPECT_EQ(count, before);

  events.heard.clear();
  events.allow = true;
  ASSERT_EQ(analogs->BeginUpdate(), S_OK);
  ASSERT_EQ(analogs->BeginUpdate(), S_OK);
  // BeginUpdate does not nest: after two of them a single EndUpdate already reads, and it repeats
  // the full sequence of events.
  ASSERT_EQ(analogs->EndUpdate(), S_OK);
  EXPECT_EQ(events.heard, kFullRead);
  events.heard.clear();
  // With no update open, a second EndUpdate neither reads nor raises anything.
  ASSERT_EQ(analogs->EndUpdate(), S_OK);
  EXPECT_TRUE(events.heard.empty());
}

// Another storage object adds a logbook entry: the reader hears of it through the database's
// event and brings the entry in, with the events of an update.
TEST_F(ViewReads, AnEntryWrittenByAnotherStorageObjectArrives) {
  ASSERT_EQ(storage->put_IsAutoReloadObjects(VARIANT_TRUE), S_OK);
  const double now = mav::Now();
  auto reader = NewViewRead<ImavArcLogBookOGViewRead>("CreateLogBookOGViewRead");
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->put_Storage(storage.Get()), S_OK);
  // Sets the span the reader watches. The entry written below is dated now, inside it, so it
  // belongs among the rows.
  ASSERT_EQ(reader->ReadBetweenDateTime(now - 1, now + 1), S_OK);
  EventLog events;
  // Connected after the first read, so whatever is heard comes from the entry that arrives later.
  events.Connect(reader);
  int32_t before = 0;
  ASSERT_EQ(reader->get_Count(&before), S_OK);

  const QString guid = "{6F1C2E0A-3333-4A2B-9C3D-0123456789AB}";
  // A second storage object, so the reader's own storage takes no part in the write and has to
  // learn of it from outside.
  auto writer = OpenStorage();
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->StartWriteData(guid, 0), S_OK);
  // The writer is passed explicitly; without it the logbook would be opened on the fixture's
  // storage.
  auto log = NoPeriodic(taLogBookOG, writer);
  ASSERT_TRUE(log);
  TmavArcLog entry;
  entry.DateTime = now;
  entry.Action = "Запись другого хранилища";
  ASSERT_EQ(log->AddRecordLog(&entry), S_OK);
  // The news arrives asynchronously, so the count is polled until it grows or the limit passes.
  EXPECT_TRUE(WaitFor(
      [&] {
        int32_t count = 0;
        reader->get_Count(&count);
        return count > before;
      },
      10000));
  ASSERT_FALSE(events.heard.empty());
  // The ends of the sequence are checked, and that 1 occurs, rather than equality with kFullRead:
  // this update need not have the exact shape of a full read, and more than one may run while
  // waiting.
  EXPECT_EQ(events.heard.front(), 4);
  EXPECT_EQ(events.heard.back(), 3);
  EXPECT_NE(std::find(events.heard.begin(), events.heard.end(), 1), events.heard.end());
  // Ends writing under the same identifier it was started with.
  writer->StopWriteData(guid);
}

// Settings after creation, the summer-time answer, and a storage object that is not ours.
TEST_F(ViewReads, SettingsAndRefusedStorages) {
  auto reader = NewViewRead<ImavArcPeriodicCounterViewRead>("CreatePeriodicCounterViewRead");
  ASSERT_TRUE(reader);
  int32_t value = -1;
  EXPECT_EQ(reader->get_MinIntervalUpdate(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(reader->get_Period(&value), S_OK);
  EXPECT_EQ(value, 0);
  ComPtr<ImavArcStorage> none;
  EXPECT_EQ(reader->get_Storage(none.Put()), S_OK);
  EXPECT_FALSE(none);
  // Without a storage both ways of reading succeed and do nothing, so a reader can be used before
  // it is bound.
  EXPECT_EQ(reader->ReadLastCount(5), S_OK);
  EXPECT_EQ(reader->ReadBetweenDateTime(0, 1), S_OK);
  VARIANT_BOOL shift = 0;
  EXPECT_EQ(reader->get_IsShiftDateTime(&shift), S_OK);
  const VARIANT_BOOL expected = Export<ShiftFn>("GetIsSystemShiftDateTime")() ? VARIANT_TRUE : VARIANT_FALSE;
  EXPECT_EQ(shift, expected);
  // Puts the opposite of the current answer. The call succeeds but the value read next is
  // unchanged, because it follows the system's clock and not the caller.
  EXPECT_EQ(reader->put_IsShiftDateTime(expected ? 0 : -1), S_OK);
  EXPECT_EQ(reader->get_IsShiftDateTime(&shift), S_OK);
  EXPECT_EQ(shift, expected);
  int32_t handle = 0;
  EXPECT_EQ(reader->get_VCLObject(&handle), S_OK);
  // Handles are resolved together with their kind, so a number valid for a view-read object gives
  // null when asked for as a storage.
  EXPECT_NE(HandleTable::Resolve(handle, HandleKind::ViewRead), nullptr);
  // The storage's handle given as a view-read's is no storage.
  EXPECT_EQ(HandleTable::Resolve(handle, HandleKind::Storage), nullptr);
}

// A storage object released before its reader leaves the reader harmless.
TEST_F(ViewReads, AStorageReleasedFirstLeavesTheReaderHarmless) {
  auto reader = Reader<ImavArcEventViewRead>("CreateEventViewRead");
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->ReadBetweenDateTime(kWinter - 1, kWinter + 1), S_OK);
  // Drops the fixture's reference. The reader does not keep the storage alive, so from here on it
  // reports none instead of a stale pointer.
  storage.Reset();
  ComPtr<ImavArcStorage> held;
  EXPECT_EQ(reader->get_Storage(held.Put()), S_OK);
  EXPECT_FALSE(held);
  // A different range than before, so this is a new request; it succeeds without a storage and the
  // reader ends with no rows.
  EXPECT_EQ(reader->ReadBetweenDateTime(kWinter - 2, kWinter + 1), S_OK);
  int32_t count = -1;
  EXPECT_EQ(reader->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace mavtest
