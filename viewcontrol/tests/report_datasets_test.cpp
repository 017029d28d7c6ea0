// The report datasets over real readers of a storage with rows of every kind, in both policies.
#include "viewcontrol/report_datasets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "report/report.h"
#include "report_rows_fixture.h"
#include "platform/paths.h"
#include "storage/arc_common.h"

using namespace mavArc;
using mav::TDateTime;
using mav::report::Value;
using mav::test::At;

namespace mav::report {
// Readable failures.
inline void PrintTo(const Value& value, std::ostream* out) {
  *out << "type " << static_cast<int>(value.type()) << " \"" << value.AsString().toStdString() << "\" "
       << value.AsDouble();
}
}  // namespace mav::report

namespace {

// A value no dataset gives: what a field that is not answered keeps.
const Value kUnasked = Value::String(QStringLiteral("unasked"));
// Expected where the dataset did answer but had nothing to show; kUnasked surviving means that no
// answer was written at all.
const Value kEmpty = Value::String(QString());

// Expected value of a time column that is shown in local time. Times shown as stored are written
// with plain Value::Date instead.
Value Local(TDateTime t) { return Value::Date(DateTimeToShiftDateTime(t, tpNone, true)); }
// For the periodic rows and bounds, whose conversion also depends on the period unit.
Value Local(TDateTime t, TmavArcEnumTypePeriod unit) { return Value::Date(DateTimeToShiftDateTime(t, unit, true)); }
Value S(const char* text) { return Value::String(QString::fromUtf8(text)); }

// Rewinds before stepping, so calls do not depend on each other's position. It does not check Eof:
// a row equal to the row count stands just past the end, which one test uses on purpose. The
// result of GetValue is dropped because an unanswered field shows up as kUnasked in the returned
// value.
Value Ask(mav::report::UserDataset& dataset, int row, const QString& field) {
  dataset.First();
  for (int i = 0; i < row; ++i) dataset.Next();
  Value value = kUnasked;
  dataset.GetValue(field, value);
  return value;
}

int CountRows(mav::report::UserDataset& dataset) {
  int rows = 0;
  // The limit turns a dataset that never reaches Eof into a wrong count of 1000 instead of a
  // hanging test.
  for (dataset.First(); !dataset.Eof() && rows < 1000; dataset.Next()) ++rows;
  return rows;
}

class ReportDatasetsTest : public mav::test::ReportRowsTest {
protected:
  // The form reads the view's storage; the report object each reader's own.
  class ViewReaders : public mav::test::FixtureReaders {
  public:
    // Gives the fixture's storage whichever reader is asked about.
    TmavArcIBStorage* StorageOf(TmavArcViewRead*) const override { return storage; }
    TmavArcIBStorage* storage = nullptr;
  };
  void SetUp() override {
    ReportRowsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the readers would be used half prepared.
    if (HasFatalFailure()) return;
    objectReaders = AllReaders();
    // Assigns only the base part: the object stays a ViewReaders, with its own StorageOf and its
    // storage pointer, which is set next.
    static_cast<mav::test::FixtureReaders&>(formReaders) = AllReaders();
    formReaders.storage = &storage;
  }
  mav::test::FixtureReaders objectReaders;
  ViewReaders formReaders;
};

}  // namespace

// One table of (dataset, row, field) against the text of each policy.
TEST_F(ReportDatasetsTest, RowFieldsInBothPolicies) {
  TmavReportDatasets object(objectReaders, TmavReportPolicy::ReportObject());
  TmavReportDatasets form(formReaders, TmavReportPolicy::ExportForm());
  enum Set { Events, Analogs, Counters, Log };
  // Picks the dataset by number so that one table row can be run against both policies. Log leaves
  // the switch to the final return, so every path returns a dataset.
  auto dataset = [](TmavReportDatasets& d, Set set) -> mav::report::UserDataset& {
    switch (set) {
      case Events: return d.Events();
      case Analogs: return d.NoPeriodicAnalogs();
      case Counters: return d.NoPeriodicCounters();
      case Log: break;
    }
    return d.LogBookOG();
  };
  struct Case {
    Set set;
    int row;
    const char* field;
    Value object;
    Value form;
  };
  // What the report object shows when a parameter has a decoding table but the table lacks the
  // value, as in event row 1.
  const Value notDecoded = S("<Состояние не определено в таблице расшифровки \"Выключатель\">");
  // Each row ends with the report object's value, then the form's. The policies differ mainly in
  // two ways. The flag column has another name in each, so asking one policy for the other's name
  // gives kEmpty, as an unknown field does. For bad quality the report object hides the value,
  // while the form shows the raw one: 5 in event row 2, -7.9 in analog row 1. The counter value
  // 4000000000 is above the signed 32-bit maximum of 2147483647, so it also catches a narrowing to
  // int.
  const Case cases[] = {
      // An alarmed event of a decoded parameter.
      {Events, 0, "Дата и время", Local(At(10, 0)), Local(At(10, 0))},
      {Events, 0, "дата и время", Local(At(10, 0)), Local(At(10, 0))},  // fields found whatever the case
      {Events, 0, "Дата и время архива", Value::Date(At(10, 0, 30)), Value::Date(At(10, 0, 30))},
      {Events, 0, "Название параметра", S("Давление"), S("Давление")},
      {Events, 0, "Значение", Value::Integer(1), Value::Integer(1)},
      {Events, 0, "Бит внимания", Value::Bool(true), kEmpty},
      {Events, 0, "Бит динамики", kEmpty, Value::Bool(true)},
      {Events, 0, "Расшифровка состояния", S("Включен"), kEmpty},  // no dictionaries loaded
      {Events, 0, "Информация об ошибке", kEmpty, kEmpty},
      {Events, 0, "Нет такого поля", kEmpty, kEmpty},
      {Events, 1, "Расшифровка состояния", notDecoded, kEmpty},
      {Events, 1, "Бит внимания", Value::Bool(false), kEmpty},
      // Bad quality: the value code 5 is in the book; its comment is copied literally.
      {Events, 2, "Значение", kEmpty, Value::Integer(5)},
      {Events, 2, "Расшифровка состояния", kEmpty, kEmpty},
      {Events, 2, "Информация об ошибке", S("Пять %s [Код 5]"), S("Пять %s [Код 5]")},
      // A parameter of the decoding table 0 that has no states.
      {Events, 3, "Название параметра", S("Температура"), S("Температура")},
      {Analogs, 0, "Значение", Value::Double(2.5), Value::Double(2.5)},
      {Analogs, 0, "Дата и время архива", Value::Date(At(10, 0, 30)), Value::Date(At(10, 0, 30))},
      {Analogs, 0, "Расшифровка состояния", kEmpty, kEmpty},
      {Analogs, 1, "Значение", kEmpty, Value::Double(-7.9)},
      {Analogs, 1, "Информация об ошибке", S("Код ошибки -7"), S("Код ошибки -7")},  // toward zero
      {Counters, 0, "Значение", Value::Integer(4000000000), Value::Integer(4000000000)},
      {Counters, 0, "Дата и время", Local(At(10, 0)), Local(At(10, 0))},
      {Counters, 1, "Значение", kEmpty, Value::Integer(5)},
      {Counters, 1, "Информация об ошибке", S("Пять %s [Код 5]"), S("Пять %s [Код 5]")},
      // The logbook: the first record acknowledged, the second of a category without a name.
      {Log, 0, "Дата и время", Local(At(10, 4)), Local(At(10, 4))},
      {Log, 0, "Имя категории", S("Важное"), S("Важное")},
      {Log, 0, "Класс", Value::Integer(3), Value::Integer(3)},
      {Log, 0, "Квитировано", Value::Bool(true), Value::Bool(true)},
      {Log, 0, "Действие", S("Включение"), S("Включение")},
      {Log, 0, "Объект", S("Щит 1"), S("Щит 1")},
      {Log, 0, "Диспетчер", S("Иванов"), S("Иванов")},
      {Log, 0, "Комментарий", S("Проверка"), S("Проверка")},
      {Log, 0, "Время квитации", Local(At(10, 7)), Local(At(10, 7))},
      {Log, 0, "Диспетчер квитации", S("Сидоров"), S("Сидоров")},
      {Log, 0, "Имя в модели", S("OPC.1"), S("OPC.1")},
      {Log, 0, "Категория", Value::Integer(2), Value::Integer(2)},
      {Log, 1, "Имя категории", S("<Имя не задано>"), S("<Имя не задано>")},
      {Log, 1, "Квитировано", Value::Bool(false), Value::Bool(false)},
      {Log, 1, "Время квитации", kEmpty, kEmpty},
  };
  for (const Case& c : cases) {
    // All rows share the two checks below, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.field) + " row " + std::to_string(c.row) + " of set " + std::to_string(c.set));
    EXPECT_EQ(Ask(dataset(object, c.set), c.row, QString::fromUtf8(c.field)), c.object);
    EXPECT_EQ(Ask(dataset(form, c.set), c.row, QString::fromUtf8(c.field)), c.form);
  }
  // Row counts, names and field lists.
  EXPECT_EQ(CountRows(object.Events()), 4);
  // The table above asks only for chosen rows; the counts also catch rows that are extra or lost.
  EXPECT_EQ(CountRows(object.NoPeriodicAnalogs()), 2);
  EXPECT_EQ(CountRows(object.NoPeriodicCounters()), 2);
  EXPECT_EQ(CountRows(object.LogBookOG()), 2);
  EXPECT_EQ(object.Events().UserName(), QStringLiteral("Архив событий"));
  EXPECT_EQ(object.Events().Description(), object.Events().UserName());
  EXPECT_EQ(object.NoPeriodicCounters().UserName(), QStringLiteral("Архив счетчиков по изменению"));
  EXPECT_EQ(object.Events().Fields().size(), 7);
  EXPECT_EQ(object.NoPeriodicAnalogs().Fields().size(), 6);
  EXPECT_EQ(object.LogBookOG().Fields().size(), 12);
  // The flag column is renamed in the form, not added beside the other name.
  EXPECT_TRUE(form.NoPeriodicAnalogs().Fields().contains(QStringLiteral("Бит динамики")));
  EXPECT_FALSE(form.NoPeriodicAnalogs().Fields().contains(QStringLiteral("Бит внимания")));
  // Past the last row nothing is answered.
  EXPECT_EQ(Ask(object.Events(), 4, QStringLiteral("Значение")), kUnasked);
}

// A row of a parameter the storage does not know, placed into the reader.
TEST_F(ReportDatasetsTest, UnknownParameterName) {
  // At 10:30 the row sorts behind the four fixture events and becomes row 4. Nothing in the test
  // deletes it after it is handed to the reader.
  event->PlaceRow(new TmavArcEventDataRow(0, 99999, At(10, 30), 0, 1, 1, TmavOPCQuality(), At(10, 30), 0), rpSorted);
  TmavReportDatasets object(objectReaders, TmavReportPolicy::ReportObject());
  EXPECT_EQ(Ask(object.Events(), 4, QStringLiteral("Название параметра")),
            S("< Параметр c ID=99999 не создан в хранилище! >"));
  // With no parameter found there is no decoding table to consult, so the state is empty and not
  // the "not decoded" text.
  EXPECT_EQ(Ask(object.Events(), 4, QStringLiteral("Расшифровка состояния")), kEmpty);
}

// Reader by reader gone: its dataset is empty at once, its variables unanswered.
TEST_F(ReportDatasetsTest, MissingReadersGiveEmptyDatasets) {
  mav::test::FixtureReaders none;
  TmavReportDatasets object(none, TmavReportPolicy::ReportObject());
  for (mav::report::UserDataset* d : {&object.Periodic(), &object.Events(), &object.NoPeriodicAnalogs(),
                                      &object.NoPeriodicCounters(), &object.LogBookOG()}) {
    // Eof is asked straight after First, so even a single made-up row would fail.
    d->First();
    EXPECT_TRUE(d->Eof()) << d->UserName().toStdString();
  }
  // The rebuild has to cope with no readers too, and then leaves just the time column.
  object.RebuildPeriodicFields();
  EXPECT_EQ(object.Periodic().Fields(), QStringList{QStringLiteral("Дата и время")});
  Value value = kUnasked;
  // A false result must also leave the caller's value as it was, which the next check confirms.
  EXPECT_FALSE(mavReportReaderVariable(none, QStringLiteral("Event.NameGroup"), value));
  EXPECT_EQ(value, kUnasked);
}

// The merged walk: (analog times, counter times) against the steps (analog row, counter row; -1 not current).
TEST(ReportPeriodicWalk, Steps) {
  struct Case {
    const char* name;
    std::vector<double> analog, counter;
    // One pair per merged row. Two indexes in a pair mean that both buffers have a row at that
    // time.
    std::vector<std::pair<int, int>> steps;
  };
  // In the first case both buffers have time 0, giving {0, 0}. Then counter time 10 comes before
  // analog time 20, giving {-1, 1}, and 20 is left for the analog alone, giving {1, -1}. Once one
  // buffer is used up, the other goes on by itself.
  const Case cases[] = {
      {"both on equal times, then one each", {0, 20}, {0, 10}, {{0, 0}, {-1, 1}, {1, -1}}},
      {"counters first", {5}, {1, 2}, {{-1, 0}, {-1, 1}, {0, -1}}},
      {"counter buffer missing", {1, 2}, {}, {{0, -1}, {1, -1}}},
      {"analog buffer missing", {}, {3}, {{-1, 0}}},
      {"both missing", {}, {}, {}},
      {"analog exhausted first", {1}, {1, 2, 3}, {{0, 0}, {-1, 1}, {-1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing buffer reaches the walk simply as a count of zero.
    const int na = static_cast<int>(c.analog.size()), nc = static_cast<int>(c.counter.size());
    // The checked at() makes a read past the end throw and fail the test, where operator[] would
    // be undefined behaviour.
    auto ta = [&](int i) { return c.analog.at(i); };
    auto tc = [&](int i) { return c.counter.at(i); };
    TmavReportPeriodicWalk walk;
    std::vector<std::pair<int, int>> steps;
    // The longest expected walk has three steps; the limit of 10 ends one that fails to advance,
    // and the comparison then reports it.
    for (walk.First(na, nc, ta, tc); !walk.Eof(na, nc) && steps.size() < 10; walk.Next(na, nc, ta, tc))
      steps.emplace_back(walk.AnalogCurrent ? walk.AnalogIndex : -1, walk.CounterCurrent ? walk.CounterIndex : -1);
    EXPECT_EQ(steps, c.steps);
  }
}

// The periodic dataset over the real periodic readers: fields of each policy and the values of
// the merged rows 10:00 (both), 10:10 (counter), 10:20 (analog).
TEST_F(ReportDatasetsTest, PeriodicFieldsAndValues) {
  TmavReportDatasets object(objectReaders, TmavReportPolicy::ReportObject());
  TmavReportDatasets form(formReaders, TmavReportPolicy::ExportForm());
  // The field lists are compared after this rebuild. The report object gives each of the three
  // parameters three fields for both kinds, so 1 + 3 * 2 * 3 = 19 with the time column. The form
  // drops the "заполн_" fields and the kinds without data: 1 + 3 * 2 = 7.
  object.RebuildPeriodicFields();
  form.RebuildPeriodicFields();
  // The selection lists the parameters by identifier: P1, P2, C1; fields go last to first.
  EXPECT_EQ(object.Periodic().Fields(),
            (QStringList{"Дата и время", "A:C1", "разн_A:C1", "заполн_A:C1", "A:P2", "разн_A:P2", "заполн_A:P2", "A:P1",
                         "разн_A:P1", "заполн_A:P1", "C:C1", "разн_C:C1", "заполн_C:C1", "C:P2", "разн_C:P2",
                         "заполн_C:P2", "C:P1", "разн_C:P1", "заполн_C:P1"}));
  // The form: only the kinds a parameter has data of; C1 has counter data only.
  EXPECT_EQ(form.Periodic().Fields(),
            (QStringList{"Дата и время", "C:C1", "разн_C:C1", "A:P2", "разн_A:P2", "A:P1", "разн_A:P1"}));
  // There are two analog and two counter times, but 10:00 is common to both, so the merged rows
  // are three.
  EXPECT_EQ(CountRows(object.Periodic()), 3);
  // This dataset leaves a field it has no value for unanswered, unlike the row datasets above,
  // which answer with kEmpty.
  const Value none = kUnasked;
  struct Case {
    int row;
    const char* field;
    Value object;
    Value form;
  };
  // Differences go back to the last row that had data of the same kind, not to the previous merged
  // row: "разн_A:P1" in row 2 is 3.5 - 1.0 = 2.5, passing over the 10:10 row, which has no analog
  // data. The counter goes from 4294967295 to 1, and the unsigned difference wraps to 2. The
  // expected 5.03 is cast through float because the nearest float differs from the double, and a
  // comparison with the plain double would not match.
  const Case cases[] = {
      {0, "Дата и время", Local(At(10, 0), tpMinute), Local(At(10, 0), tpMinute)},
      {0, "A:P1", Value::Double(1.0), Value::Double(1.0)},
      {0, "A:P2", Value::Double(2.0), Value::Double(2.0)},
      {0, "разн_A:P1", none, none},  // no earlier row with data
      {0, "C:C1", Value::Integer(4294967295), Value::Integer(4294967295)},
      {0, "разн_C:C1", none, none},
      {0, "A:C1", none, none},  // no analog data
      {0, "C:P1", none, none},
      {0, "X:P1", none, none},
      {0, "A:NOPE", none, none},
      {1, "Дата и время", Local(At(10, 10), tpMinute), Local(At(10, 10), tpMinute)},
      {1, "A:P1", none, none},  // the analog row is not current
      {1, "C:C1", Value::Integer(1), Value::Integer(1)},
      {1, "разн_C:C1", Value::Integer(2), Value::Integer(2)},  // modulo 2^32
      {1, "заполн_C:C1", Value::Double(static_cast<float>(5 + 3 * 0.01)), none},
      {2, "Дата и время", Local(At(10, 20), tpMinute), Local(At(10, 20), tpMinute)},
      {2, "A:P1", Value::Double(3.5), Value::Double(3.5)},
      {2, "разн_A:P1", Value::Double(2.5), Value::Double(2.5)},
      {2, "заполн_A:P1", Value::Integer(0x0102), none},
      {2, "A:P2", none, none},  // no value in this row
      {2, "разн_A:P2", none, none},
      {2, "C:C1", none, none},
  };
  // Both policies give the same values here except for the "заполн_" fields, which the form does
  // not answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " row " + std::to_string(c.row));
    EXPECT_EQ(Ask(object.Periodic(), c.row, QString::fromUtf8(c.field)), c.object);
    EXPECT_EQ(Ask(form.Periodic(), c.row, QString::fromUtf8(c.field)), c.form);
  }
}

// The report object's variables from its readers.
TEST_F(ReportDatasetsTest, ReaderVariables) {
  struct Case {
    const char* name;
    Value value;
  };
  // A name is the reader, a dot and the property. Bounds of a periodic reader are converted with
  // its period unit, those of the logbook without one, hence the two forms of Local.
  const Case cases[] = {
      {"PeriodicAnalog.NameGroup", Value::String(QString::fromStdString(mavArcNameGroupAllPar))},
      {"Event.NameGroup", Value::String(QString::fromStdString(mavArcNameGroupAllPar))},
      {"PeriodicCounter.PeriodStr", Value::String(QString::fromStdString(mavArcGetStrPeriod(tpMinute, 1)))},
      {"PeriodicAnalog.TypePeriod", Value::Integer(tpMinute)},
      {"PeriodicCounter.Period", Value::Integer(1)},
      {"PeriodicAnalog.BeginDate", Local(At(9, 0), tpMinute)},
      {"LogBookOG.EndDate", Local(At(11, 0))},
      {"NoPeriodicCounter.AliasName", Value::String(QString::fromStdString(storage.getAliasName()))},
  };
  for (const Case& c : cases) {
    // Set anew for each name, so a value left by the previous one cannot pass for an answer.
    Value value = kUnasked;
    EXPECT_TRUE(mavReportReaderVariable(objectReaders, QString::fromUtf8(c.name), value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  // Covers a property that this reader does not offer though another does, a name without a dot,
  // and an unknown property of a known reader.
  for (const char* name : {"LogBookOG.NameGroup", "Event.PeriodStr", "Other", "PeriodicAnalog.Nothing"}) {
    Value value = kUnasked;
    EXPECT_FALSE(mavReportReaderVariable(objectReaders, QString::fromUtf8(name), value)) << name;
    EXPECT_EQ(value, kUnasked) << name;
  }
}

// Every row time is shown in local time, the writing time as stored; run also in a zone with
// summer time (the rows are in June).
TEST_F(ReportDatasetsTest, RowTimesInLocalTime) {
  // Times count in days, so 1.0 / 24 is one hour. The expected time is built by plain addition,
  // not with Local, so that an error in the shared conversion cannot hide by appearing on both
  // sides.
  const double shift = GetIsSystemShiftDateTime() ? 1.0 / 24 : 0;
  TmavReportDatasets object(objectReaders, TmavReportPolicy::ReportObject());
  TmavReportDatasets form(formReaders, TmavReportPolicy::ExportForm());
  struct Case {
    // A member pointer lets one table row call the same dataset on both policy objects.
    mav::report::UserDataset& (TmavReportDatasets::*set)();
    int row;
    const char* field;
    TDateTime stored;
    bool shifted;
  };
  // The last column tells whether the hour is added: with the shift on, an event stored at 10:00
  // is expected at 11:00, while its writing time stays at 10:00:30. The periodic time column is
  // asked here without rebuilding the fields first.
  const Case cases[] = {
      {&TmavReportDatasets::Events, 0, "Дата и время", At(10, 0), true},
      {&TmavReportDatasets::Events, 0, "Дата и время архива", At(10, 0, 30), false},
      {&TmavReportDatasets::NoPeriodicAnalogs, 1, "Дата и время", At(10, 1), true},
      {&TmavReportDatasets::NoPeriodicCounters, 1, "Дата и время архива", At(10, 1, 30), false},
      {&TmavReportDatasets::LogBookOG, 0, "Дата и время", At(10, 4), true},
      {&TmavReportDatasets::LogBookOG, 0, "Время квитации", At(10, 7), true},
      {&TmavReportDatasets::Periodic, 1, "Дата и время", At(10, 10), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const Value expected = Value::Date(c.stored + (c.shifted ? shift : 0));
    for (TmavReportDatasets* sets : {&object, &form}) {
      const Value value = Ask((sets->*c.set)(), c.row, QString::fromUtf8(c.field));
      // Stops before the number is compared, since an unanswered or empty field would not hold a
      // date.
      ASSERT_EQ(value.type(), Value::Type::Date);
      // The tolerance is in days, about 9 milliseconds, enough to absorb rounding in the sum and
      // far below the hour being tested.
      EXPECT_NEAR(value.AsDouble(), expected.AsDouble(), 1e-7);
    }
  }
}

// With the external dictionaries loaded the form decodes states from them, the report object
// still from the decoding book.
TEST_F(ReportDatasetsTest, StateTextWithDictionaries) {
  // Links parameter number 15 to the dictionary "sw", whose text for 1 differs from that in the
  // decoding book, so the result shows which source was used.
  const char* const dicts = R"(<?xml version="1.0" encoding="UTF-8"?>
<GDB_Dictionaries ServerPath="" Mode="1">
 <DictsList><Dict id="sw"><param value="0" text="Откл"/><param value="1" text="Вкл"/></Dict></DictsList>
 <Config><CfgParam No="15" dictId="sw"/></Config>
</GDB_Dictionaries>
)";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the storage reads it.
  std::ofstream(mav::JoinPath(temp.Dir(), "dicts.xml"), std::ios::binary) << dicts;
  storage.checkForXmlModifications(temp.Dir(), true);
  // If loading failed, the form would give empty states and the checks below would point at the
  // wrong cause.
  ASSERT_NE(storage.ExternDictsIsLoaded(), 0);
  // The number in "e:15" matches the CfgParam entry. The parameter also takes the event states of
  // p1, so both sources can decode it.
  TmavArcPar* sw = storage.getListPar()->AddToStorage("Выключатель", "e:15", 1, p1->IdEventStates, 0, 0, false, "");
  ASSERT_TRUE(sw) << storage.LastErrorMessage;
  // Placed last in time, so it is row 4 in both policies.
  event->PlaceRow(new TmavArcEventDataRow(0, sw->Id, At(10, 30), 0, 1, 1, TmavOPCQuality(), At(10, 30), 0), rpSorted);
  TmavReportDatasets object(objectReaders, TmavReportPolicy::ReportObject());
  TmavReportDatasets form(formReaders, TmavReportPolicy::ExportForm());
  EXPECT_EQ(Ask(object.Events(), 4, QStringLiteral("Расшифровка состояния")), S("Включен"));
  EXPECT_EQ(Ask(form.Events(), 4, QStringLiteral("Расшифровка состояния")), S("Вкл"));
  // Loaded dictionaries do not make the form fall back to the decoding book: row 0 stays empty,
  // though the report object decodes it as "Включен".
  EXPECT_EQ(Ask(form.Events(), 0, QStringLiteral("Расшифровка состояния")), kEmpty) << "a parameter of no dictionary";
}
