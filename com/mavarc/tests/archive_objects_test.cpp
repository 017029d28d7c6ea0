// The archive objects over a real storage: result codes of every addition, arrays left as the
// caller gave them, logbook entries and acknowledgements; the configuration object; the alias list.
#include "archive_objects_fixture.h"

namespace mavtest {
namespace {

// These literals do not fit a signed 32-bit integer, so they are unsigned and need the cast; the
// resulting negative values are what marks an HRESULT as a failure.
constexpr HRESULT kNotWriting = static_cast<HRESULT>(0x8004020A);
constexpr HRESULT kUnknownPar = static_cast<HRESULT>(0x80040207);
constexpr HRESULT kDatabaseError = static_cast<HRESULT>(0x80040201);
// The text for a record sent to an archive of another kind; the event, counter and logbook
// refusals below all stem from that mismatch.
const QString kWrongKind = "Запись данных не согласована с типом архива";

// Writing refused before StartWriteData: the code, not an exception, with the storage's text of it.
TEST_F(ArchiveObjects, AdditionsBeforeWritingStartsAnswerNotWriting) {
  // StartWriting is deliberately not called. The throwing switch keeps its initial true, yet both
  // additions return the plain code, so this refusal does not follow the switch.
  auto analog = NoPeriodic(taNoPeriodicAnalog);
  auto minutes = Periodic(taPeriodicAnalog, tpMinute);
  ASSERT_TRUE(analog && minutes);
  EXPECT_EQ(analog->AddAnalog(parA, kWinter, 1.5, 192), kNotWriting);
  EXPECT_EQ(ErrorText(), "Запись в хранилище не инициализирована");
  EXPECT_EQ(minutes->AddAnalog(parA, kWinter, 1.5, 0), kNotWriting);
  EXPECT_EQ(ErrorText(), "Запись в хранилище не инициализирована");
}

// Result codes of the single and array additions of every kind, with the throwing switch off.
TEST_F(ArchiveObjects, ResultCodesOfTheAdditions) {
  StartWriting();
  // With the switch off, a wrong kind gives E_FAIL and unequal arrays give kDatabaseError; the
  // next test makes the same mistakes with it on and gets DISP_E_EXCEPTION.
  ASSERT_EQ(storage->put_IsThrowError(0), S_OK);
  // The archives are fetched before the table because its lambdas capture these locals by
  // reference and run later, in the loop.
  auto event = NoPeriodic(taEvent);
  auto analog = NoPeriodic(taNoPeriodicAnalog);
  auto counter = NoPeriodic(taNoPeriodicCounter);
  auto minutes = Periodic(taPeriodicAnalog, tpMinute);
  auto counters = Periodic(taPeriodicCounter, tpHour);
  ASSERT_TRUE(event && analog && counter && minutes && counters);

  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  const double t = kWinter;
  // The cases run in order against one database. The single analog case stores parA at t, and the
  // array case stores parA at t again and still expects S_OK, so a repeated time is not an error.
  // The id 987654 stands for a parameter that was never added.
  const std::vector<Case> cases = {
      {"event", [&] { return event->AddEvent(parA, t, 1, 192); }, S_OK},
      {"event unknown parameter", [&] { return event->AddEvent(987654, t, 1, 192); }, kUnknownPar},
      {"event into the analog archive", [&] { return analog->AddEvent(parA, t, 1, 192); }, mav::com::E_FAIL},
      {"analog", [&] { return analog->AddAnalog(parA, t, 2.5, 192); }, S_OK},
      {"analog unknown parameter", [&] { return analog->AddAnalog(987654, t, 2.5, 192); }, kUnknownPar},
      {"counter", [&] { return counter->AddCounter(parA, t, 7, 192); }, S_OK},
      {"counter into the event archive", [&] { return event->AddCounter(parA, t, 7, 192); }, mav::com::E_FAIL},
      {"analog array",
       [&] {
         // Elements with the same index form one record: parA at t with value 1, and parB a minute
         // later with value 2.
         return analog->AddAnalog2(I4s({parA, parB}), Dates({t, t + kMinute}), R8s({1, 2}), I2s({192, 192}));
       },
       S_OK},
      {"analog array of unequal bounds",
       [&] {
         // The sizes are 2, 1, 2 and 2: the second parameter has no date, and the whole call is
         // refused.
         return analog->AddAnalog2(I4s({parA, parB}), Dates({t}), R8s({1, 2}), I2s({192, 192}));
       },
       kDatabaseError},
      {"counter array", [&] { return counter->AddCounter2(I4s({parA}), Dates({t + kMinute}), I4s({3}), I2s({192})); },
       S_OK},
      {"event array", [&] { return event->AddEvent2(I4s({parA}), Dates({t + kMinute}), I2s({1}), I2s({192})); }, S_OK},
      {"event array of unequal bounds",
       [&] {
         // Here the dates are the longer array, 2 against 1, so a surplus is refused just like a
         // shortage.
         return event->AddEvent2(I4s({parA}), Dates({t, t}), I2s({1}), I2s({192}));
       },
       kDatabaseError},
      {"periodic analog", [&] { return minutes->AddAnalog(parA, t, 4.5, 0); }, S_OK},
      {"periodic analog unknown parameter", [&] { return minutes->AddAnalog(987654, t, 4.5, 0); }, kUnknownPar},
      {"periodic counter", [&] { return counters->AddCounter(parA, t, 9, 0); }, S_OK},
      {"periodic analog array",
       [&] {
         // Both records carry the same time, which is accepted because they belong to different
         // parameters.
         return minutes->AddAnalog2(I4s({parA, parB}), Dates({t, t}), R8s({1, 2}), I2s({0, 0}));
       },
       S_OK},
      {"periodic analog array of unequal bounds",
       [&] {
         return minutes->AddAnalog2(I4s({parA, parB}), Dates({t}), R8s({1, 2}), I2s({0, 0}));
       },
       kDatabaseError},
      {"periodic counter array of unequal bounds",
       [&] {
         // The values are the odd array this time, 2 against 1 elsewhere, so the size check cannot
         // be limited to the dates.
         return counters->AddCounter2(I4s({parA}), Dates({t}), I4s({1, 2}), I2s({0}));
       },
       kDatabaseError},
  };
  // The trace names the failing case, and EXPECT rather than ASSERT lets the remaining cases run
  // after a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
}

// With errors thrown, a refused kind and unequal arrays become exceptions with their texts.
TEST_F(ArchiveObjects, RecordedFailuresRaiseWithTheirTexts) {
  // The switch is not touched here, because a new storage starts with throwing on.
  StartWriting();
  auto event = NoPeriodic(taEvent);
  auto analog = NoPeriodic(taNoPeriodicAnalog);
  auto counter = NoPeriodic(taNoPeriodicCounter);
  auto minutes = Periodic(taPeriodicAnalog, tpMinute);
  auto counters = Periodic(taPeriodicCounter, tpHour);
  ASSERT_TRUE(event && analog && counter && minutes && counters);
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    QString text;
    // The interface the error must name: the non-periodic one for the first four cases, the
    // periodic one for the last two.
    IID iid;
  };
  const double t = kWinter;
  // Each array case leaves one array empty beside arrays of one element, such as sizes 1, 0, 1, 1
  // for the analog, and the expected text tells which kind of archive refused it.
  const std::vector<Case> cases = {
      {"wrong kind", [&] { return analog->AddEvent(parA, t, 1, 192); }, kWrongKind, IID_ImavArcNoPeriodicArc},
      {"analog", [&] { return analog->AddAnalog2(I4s({parA}), Dates({}), R8s({1}), I2s({192})); },
       "Не согласованный размер массивов при записи непериодичных аналогов", IID_ImavArcNoPeriodicArc},
      {"counter", [&] { return counter->AddCounter2(I4s({parA}), Dates({t}), I4s({}), I2s({192})); },
       "Не согласованный размер массивов при записи непериодичных счётчиков", IID_ImavArcNoPeriodicArc},
      {"event", [&] { return event->AddEvent2(I4s({parA}), Dates({t}), I2s({1}), I2s({})); },
       "Не согласованный размер массивов при записи событий", IID_ImavArcNoPeriodicArc},
      {"periodic analog", [&] { return minutes->AddAnalog2(I4s({parA}), Dates({t}), R8s({}), I2s({0})); },
       "Не согласованный размер массивов при записи периодичных аналогов", IID_ImavArcPeriodicArc},
      {"periodic counter", [&] { return counters->AddCounter2(I4s({parA}), Dates({t}), I4s({1}), I2s({})); },
       "Не согласованный размер массивов при записи периодичных счетчиков", IID_ImavArcPeriodicArc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), DISP_E_EXCEPTION);
    auto error = GetErrorInfo();
    // ASSERT guards the dereferences below; without an error object the test ends here and later
    // cases do not run.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Description, c.text);
    EXPECT_EQ(error->Guid, c.iid);
  }
}

// A periodic array addition converts a copy: a repeated call stores the same times again.
TEST_F(ArchiveObjects, PeriodicArraysOfTheCallerStayAsGiven) {
  StartWriting();
  auto minutes = Periodic(taPeriodicAnalog, tpMinute);
  ASSERT_TRUE(minutes);
  // The array is built once and shared by both rounds. Were the times converted in place, the
  // second round would start from already converted values and the comparison with the original
  // dates would fail.
  const auto times = Dates({kSummer, kSummer + kMinute, kSummer + 2 * kMinute});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(minutes->AddAnalog2(I4s({parA, parA, parA}), times, R8s({1, 2, 3}), I2s({0, 0, 0})), S_OK);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(times.Get(i).AsR8(), kSummer + i * kMinute);
  }
}

// The settings of the archive objects and the flag that is kept but not consulted.
TEST_F(ArchiveObjects, SettingsOfTheArchives) {
  auto hours = Periodic(taPeriodicCounter, tpHour);
  auto log = NoPeriodic(taLogBookOG);
  ASSERT_TRUE(hours && log);
  // The out-variables start at values that differ from the expected results, here and for missing
  // and shift below, so a call that returns S_OK without writing its result is caught.
  int32_t id = 0, period = 0;
  TmavArcEnumTypePeriod typePeriod{};
  TmavArcEnumTypeArc typeArc{};
  EXPECT_EQ(hours->get_Id(&id), S_OK);
  EXPECT_GT(id, 0);
  EXPECT_EQ(hours->get_TypePeriod(&typePeriod), S_OK);
  EXPECT_EQ(typePeriod, tpHour);
  EXPECT_EQ(hours->get_Period(&period), S_OK);
  // The fixture asks for period 1, so one unit of tpHour is expected.
  EXPECT_EQ(period, 1);
  EXPECT_EQ(hours->get_TypeArc(&typeArc), S_OK);
  EXPECT_EQ(typeArc, taPeriodicCounter);
  EXPECT_EQ(log->get_TypeArc(&typeArc), S_OK);
  EXPECT_EQ(typeArc, taLogBookOG);
  int16_t missing = -1;
  EXPECT_EQ(log->get_NumberMissingDay(&missing), S_OK);
  EXPECT_EQ(missing, 0);
  VARIANT_BOOL shift = 0;
  EXPECT_EQ(log->get_IsShiftDateTime(&shift), S_OK);
  EXPECT_EQ(shift, VARIANT_TRUE);
  EXPECT_EQ(log->put_IsShiftDateTime(0), S_OK);
  EXPECT_EQ(log->get_IsShiftDateTime(&shift), S_OK);
  EXPECT_EQ(shift, VARIANT_FALSE);
}

// Logbook entries get their identifier; an acknowledgement finds them; other archives refuse.
TEST_F(ArchiveObjects, LogbookEntriesAndAcknowledgements) {
  StartWriting();
  auto log = NoPeriodic(taLogBookOG);
  auto event = NoPeriodic(taEvent);
  ASSERT_TRUE(log && event);
  TmavArcLog entry;
  entry.DateTime = kWinter;
  entry.Kind = 2;
  entry.Action = "Пуск";
  entry.Object = "Насос 1";
  entry.Disp = "Оператор";
  entry.Comment = "проверка";
  entry.Category = 1;
  entry.OPCName = "P1.Run";
  entry.Value = 5;
  EXPECT_EQ(log->AddRecordLog(&entry), S_OK);
  // AddRecordLog writes the new identifier into the caller's own record, and the acknowledgement
  // below relies on it by passing the same record back.
  EXPECT_GT(entry.Id, 0);
  entry.KvitDisp = "Старший";
  entry.KvitDateTime = kWinter + kMinute;
  EXPECT_EQ(log->KvitRecordLog(&entry), S_OK);

  // A copy, so that the refused calls cannot disturb the entry that was stored.
  TmavArcLog wrong = entry;
  EXPECT_EQ(event->AddRecordLog(&wrong), DISP_E_EXCEPTION);
  EXPECT_EQ(ErrorText(), kWrongKind);
  ASSERT_EQ(storage->put_IsThrowError(0), S_OK);
  // A marker value: the 0 expected afterwards can only come from the refused call, which clears
  // the identifier instead of leaving an old one that looks valid.
  wrong.Id = 77;
  EXPECT_EQ(event->AddRecordLog(&wrong), mav::com::E_FAIL);
  EXPECT_EQ(wrong.Id, 0);
}

// Item 1 is refused, any other item is written; an unknown one reads empty, replacing the text.
TEST_F(ArchiveObjects, ConfigurationItems) {
  ComPtr<ImavArcConfigStorage> config;
  ASSERT_EQ(storage->get_ConfigStorage(config.Put()), S_OK);
  ASSERT_TRUE(config);
  QString version;
  // The value is read before and after the refused write and only compared, so the test does not
  // depend on which format version the database has.
  EXPECT_EQ(config->ReadConfigItem(1, &version), S_OK);
  EXPECT_EQ(config->WriteConfigItem(1, "99"), mav::com::E_FAIL);
  EXPECT_EQ(ErrorText(), "Параметр конфигурации 1 (версия формата хранилища) не записывается");
  QString again;
  EXPECT_EQ(config->ReadConfigItem(1, &again), S_OK);
  EXPECT_EQ(again, version);

  // The same item is refused through the storage object and accepted through the configuration
  // object, so the two paths have different rules.
  EXPECT_EQ(storage->SetConfigItem(5, "нет"), mav::com::E_FAIL);
  EXPECT_EQ(config->WriteConfigItem(5, "пять"), S_OK);
  QString text = "прежнее";
  EXPECT_EQ(config->ReadConfigItem(5, &text), S_OK);
  EXPECT_EQ(text, "пять");
  text = "прежнее";
  // A missing item is not an error: the result is S_OK with an empty text, and a caller cannot
  // tell it from an item stored empty.
  EXPECT_EQ(config->ReadConfigItem(987654, &text), S_OK);
  EXPECT_EQ(text, "");

  EXPECT_EQ(config->put_RsrvComputerName("reserve-host"), S_OK);
  EXPECT_EQ(config->get_RsrvComputerName(&text), S_OK);
  EXPECT_EQ(text, "reserve-host");
  // Another storage object reads what was written.
  auto other = OpenStorage();
  // Item 13 is the same value as RsrvComputerName, and a second storage object sees it, so the
  // property was written to the database and not just kept in the first object.
  EXPECT_EQ(other->GetConfigItem(13, &text), S_OK);
  EXPECT_EQ(text, "reserve-host");
}

// Aliases: added in order, a known name updated in place, names the registry cannot hold refused.
TEST_F(ArchiveObjects, AliasesAddUpdateAndRefuse) {
  ComPtr<ImavArcListAliases> aliases;
  ASSERT_EQ(storage->get_ListAliases(aliases.Put()), S_OK);
  ASSERT_TRUE(aliases);
  // Aliases may exist already, so the test counts relative to this number: one more after the
  // first addition, and no more after the update or the refusals.
  int32_t before = 0;
  ASSERT_EQ(aliases->get_Count(&before), S_OK);
  TmavArcAlias* alias = nullptr;
  ASSERT_EQ(aliases->Add2("Проверка", "/data/one.gdb", "host1", &alias), S_OK);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->DatabaseNamePath, "/data/one.gdb");
  // The record handed out belongs to the caller and has to be freed before the pointer is reused
  // for the next search.
  FreeTmavArcAlias(alias);
  // The same name with another path and host replaces both fields of the existing alias instead of
  // adding a second one.
  ASSERT_EQ(aliases->Add("Проверка", "/data/two.gdb", "host2"), S_OK);
  int32_t count = 0;
  ASSERT_EQ(aliases->get_Count(&count), S_OK);
  EXPECT_EQ(count, before + 1);
  ASSERT_EQ(aliases->FindByName("Проверка", &alias), S_OK);
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->DatabaseNamePath, "/data/two.gdb");
  EXPECT_EQ(alias->ComputerName, "host2");
  FreeTmavArcAlias(alias);
  // An unknown name is S_OK with null. The pointer still holds the freed record's address before
  // the call, so the null shows that the search clears it.
  EXPECT_EQ(aliases->FindByName("Нет такого", &alias), S_OK);
  EXPECT_EQ(alias, nullptr);

  // Covers the empty name, both slashes, the parent-directory name and a control character; each
  // must raise an error with some text, whose wording is not checked.
  for (const QString& bad : {QString(""), QString("a\\b"), QString("a/b"), QString(".."), QString("a\tb")}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(aliases->Add(bad, "/data/x.gdb", ""), DISP_E_EXCEPTION);
    EXPECT_FALSE(ErrorText().isEmpty());
  }
  ASSERT_EQ(aliases->get_Count(&count), S_OK);
  EXPECT_EQ(count, before + 1);
}

// An archive object outlives its storage object harmlessly.
TEST_F(ArchiveObjects, AnArchiveObjectAfterItsStorageWentFails) {
  auto analog = NoPeriodic(taNoPeriodicAnalog);
  ASSERT_TRUE(analog);
  // Drops the test's reference while the archive object is still held; the archive does not keep
  // the storage alive.
  storage.Reset();
  int32_t id = 0;
  EXPECT_EQ(analog->get_Id(&id), DISP_E_EXCEPTION);
  // Writing was never started, yet the answer is not kNotWriting: the missing storage is noticed
  // first.
  EXPECT_EQ(analog->AddAnalog(parA, kWinter, 1, 192), DISP_E_EXCEPTION);
}

}  // namespace
}  // namespace mavtest
