// The report object over view-read objects of a real storage: the template loaded at each call,
// datasets and variables from the readers, the rest relayed to the client's sinks, readers
// released under it, the spreadsheet export read back, and the modal windows closed.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <set>

#include "archive_objects_fixture.h"
#include "report/tests/test_support.h"
#include "automation/event_sink.h"

namespace mavtest {
namespace {

const QString kSelection = "Давление архива || Уровень архива";

// Variables the template declares: each a text object of its own so that each is a cell.
const char* const kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<report>
  <variables>
    <variable name="Client.Empty">own value</variable>
    <variable name="Client.Nothing">dropped</variable>
  </variables>
  <page name="Page1">
    <band type="ReportTitle" name="Title" height="30">
      <text width="60" height="6">[Event.NameGroup]</text>
      <text top="6" width="60" height="6">[Client.Answer]</text>
      <text top="12" width="60" height="6">[Client.Empty]</text>
      <text top="18" width="60" height="6">N:[Client.Nothing]</text>
      <text top="24" width="60" height="6">[PeriodicAnalog.PeriodStr]</text>
    </band>
    <band type="MasterData" name="Events" height="6" dataset="Архив событий">
      <text width="40" height="6">[Архив событий."Название параметра"]</text>
      <text left="40" width="20" height="6">V:[Архив событий."Значение"]</text>
      <text left="60" width="60" height="6">[Архив событий."Информация об ошибке"]</text>
    </band>
    <band type="MasterData" name="Periodic" height="6" dataset="Периодичный архив">
      <text width="40" height="6">A:[Периодичный архив."A:AO:1"]</text>
    </band>
  </page>
</report>
)";

// Closes the next modal window once it is shown; counts what it closed. Its watch ends with it.
struct ModalCloser {
  int closed = 0;
  QObject watch;
  void Arm() {
    QTimer::singleShot(20, &watch, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        ++closed;
      } else {
        Arm();
      }
    });
  }
};

class ReportObject : public ArchiveObjects {
protected:
  void SetUp() override {
    ArchiveObjects::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(folder.isValid());
    templateFile = folder.filePath("Отчёт.fr3");
    QFile file(templateFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kTemplate);
    file.close();
    StartWriting();
    auto events = NoPeriodic(taEvent);
    ASSERT_EQ(events->AddEvent(parA, day, 3, 192), S_OK);
    ASSERT_EQ(events->AddEvent(parB, day + kMinute, 5, 24), S_OK);  // bad quality: code 5
    auto minutes = Periodic(taPeriodicAnalog, tpMinute);
    ASSERT_EQ(minutes->AddAnalog(parA, day, 12.5, 0), S_OK);
    ASSERT_EQ(minutes->Commit(), S_OK);

    auto createEvents = Export<CreateFn>("CreateEventViewRead");
    auto createAnalogs = Export<CreateFn>("CreatePeriodicAnalogViewRead");
    ASSERT_TRUE(createEvents && createAnalogs);
    ASSERT_EQ(createEvents(IID_ImavArcEventViewRead, eventReader.PutVoid()), S_OK);
    ASSERT_EQ(createAnalogs(IID_ImavArcPeriodicAnalogViewRead, analogReader.PutVoid()), S_OK);
    ASSERT_EQ(eventReader->put_Storage(storage.Get()), S_OK);
    ASSERT_EQ(eventReader->put_NameViewGroup(kSelection), S_OK);
    ASSERT_EQ(analogReader->put_Storage(storage.Get()), S_OK);
    ASSERT_EQ(analogReader->put_NameViewGroup(kSelection), S_OK);
    ASSERT_EQ(analogReader->put_TypePeriod(tpMinute), S_OK);
    ASSERT_EQ(analogReader->put_Period(1), S_OK);
    ASSERT_EQ(eventReader->ReadBetweenDateTime(day - kMinute, day + 2 * kMinute), S_OK);
    ASSERT_EQ(analogReader->ReadBetweenDateTime(day - kMinute, day + 2 * kMinute), S_OK);

    ASSERT_EQ(CoCreateInstance(CLASS_mavArcCustomReport, nullptr, CLSCTX_SERVER, IID_ImavArcReport, report.PutVoid()),
              S_OK);
    ASSERT_TRUE(report);
    sink = DispatchSink::Create(IID_ImavArcReportEvents);
    sink->On(evOnGetValueId, [this](EventArgs& args) {
      const QString name = args.Value(0).AsBstr();
      asked.push_back(name);
      EXPECT_EQ(args.Raw(1).Type(), VT_BYREF | VT_VARIANT);
      EXPECT_TRUE(args.Value(1).IsEmpty()) << "starts empty";
      if (name == "Client.Answer") args.Set(1, Variant::Bstr("42"));
      if (name == "Client.Empty") args.Set(1, Variant::Bstr(""));
    });
    auto container = report.As<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ImavArcReportEvents, point.Put()), S_OK);
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  }
  void TearDown() override {
    report.Reset();
    sink.Reset();
    eventReader.Reset();
    analogReader.Reset();
    ArchiveObjects::TearDown();
  }
  //! Every cell text of the first sheet of an export.
  std::set<QString> ExportCells(const QString& name) {
    const QString file = folder.filePath(name);
    EXPECT_EQ(report->ExportToXLS(file, VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE,
                                  VARIANT_FALSE),
              S_OK);
    std::set<QString> texts;
    for (const auto& [ref, cell] : mav::report::test::ReadSheet(file, 1)) texts.insert(cell.value);
    return texts;
  }

  static constexpr DISPID evOnGetValueId = 202;
  const double day = 46066.5;  // 13 February 2026, noon
  QTemporaryDir folder;
  QString templateFile;
  ComPtr<ImavArcEventViewRead> eventReader;
  ComPtr<ImavArcPeriodicAnalogViewRead> analogReader;
  ComPtr<ImavArcReport> report;
  ComPtr<DispatchSink> sink;
  uint32_t cookie = 0;
  std::vector<QString> asked;
};

}  // namespace

TEST_F(ReportObject, ReadersVariablesAndRelayThroughTheExport) {
  QString file = "x";
  ASSERT_EQ(report->get_TemplateFile(&file), S_OK);
  EXPECT_EQ(file, "");
  ComPtr<ImavArcEventViewRead> none;
  ASSERT_EQ(report->get_EventViewRead(none.Put()), S_OK);
  EXPECT_FALSE(none);

  ASSERT_EQ(report->put_TemplateFile(templateFile), S_OK);
  ASSERT_EQ(report->put_EventViewRead(eventReader.Get()), S_OK);
  ASSERT_EQ(report->put_PeriodicAnalogViewRead(analogReader.Get()), S_OK);
  ComPtr<ImavArcEventViewRead> back;
  ASSERT_EQ(report->get_EventViewRead(back.Put()), S_OK);
  EXPECT_EQ(back.Get(), eventReader.Get());
  back.Reset();

  const auto texts = ExportCells("report.xlsx");
  EXPECT_TRUE(texts.count(kSelection)) << "Event.NameGroup from the reader";
  EXPECT_TRUE(texts.count("42")) << "answered by the sink";
  EXPECT_TRUE(texts.count("own value")) << "a sink's empty text keeps the report's value";
  EXPECT_TRUE(texts.count("N:")) << "no answer: empty";
  EXPECT_TRUE(texts.count("Давление архива"));
  EXPECT_TRUE(texts.count("V:3"));
  EXPECT_TRUE(texts.count("V:")) << "no value for a row of bad quality";
  EXPECT_TRUE(texts.count("Код ошибки 5"));
  EXPECT_TRUE(texts.count("A:12,5"));
  // Only the variables of no reader reached the client.
  EXPECT_EQ(std::set<QString>(asked.begin(), asked.end()),
            (std::set<QString>{"Client.Answer", "Client.Empty", "Client.Nothing"}));

  // A released reader counts as not set: no rows, its variables go to the client.
  eventReader.Reset();
  ASSERT_EQ(report->get_EventViewRead(back.Put()), S_OK);
  EXPECT_FALSE(back);
  asked.clear();
  const auto after = ExportCells("after.xlsx");
  EXPECT_FALSE(after.count("V:3"));
  EXPECT_FALSE(after.count(kSelection));
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "Event.NameGroup"), 1);
  EXPECT_TRUE(after.count("A:12,5"));
}

// Without view-read objects every dataset is empty and every variable goes to the client.
TEST_F(ReportObject, NoReadersEveryVariableGoesToTheClient) {
  ASSERT_EQ(report->put_TemplateFile(templateFile), S_OK);
  const auto texts = ExportCells("empty.xlsx");
  EXPECT_FALSE(texts.count("V:3"));
  EXPECT_FALSE(texts.count("A:12,5"));
  EXPECT_EQ(std::set<QString>(asked.begin(), asked.end()),
            (std::set<QString>{"Event.NameGroup", "PeriodicAnalog.PeriodStr", "Client.Answer", "Client.Empty",
                               "Client.Nothing"}));
  // A put of null forgets a reader.
  ASSERT_EQ(report->put_EventViewRead(eventReader.Get()), S_OK);
  ASSERT_EQ(report->put_EventViewRead(nullptr), S_OK);
  ComPtr<ImavArcEventViewRead> back;
  ASSERT_EQ(report->get_EventViewRead(back.Put()), S_OK);
  EXPECT_FALSE(back);
  EXPECT_EQ(report->get_EventViewRead(nullptr), E_POINTER);
}

TEST_F(ReportObject, BuildFailuresAndMissingTemplate) {
  // Nothing prepared: nothing to print.
  EXPECT_EQ(report->Print(), E_FAIL);
  auto error = GetErrorInfo();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Description.toStdString(), "Отчёт не построен: печатать нечего");
  // No template: nothing to build from, and no error object.
  EXPECT_EQ(report->PrepareReport(VARIANT_TRUE), S_OK);
  EXPECT_FALSE(GetErrorInfo());
  ASSERT_EQ(report->put_TemplateFile(templateFile), S_OK);
  EXPECT_EQ(report->PrepareReport(VARIANT_TRUE), S_OK);
  // A file that cannot be written is a failure.
  EXPECT_EQ(report->ExportToXLS(folder.filePath("no/such/dir/r.xlsx"), 0, 0, 0, 0, 0, 0), E_FAIL);
  error = GetErrorInfo();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Description, "Не удалось записать файл \"" + folder.filePath("no/such/dir/r.xlsx") + "\"");
}

// A named template that does not load fails the call with the file and the reason, alone or
// after a good one: nothing of the earlier template is built, shown or written.
TEST_F(ReportObject, ATemplateThatDoesNotLoadFailsWithItsReason) {
  const QString cut = folder.filePath("обрыв.fr3");
  const QByteArray cutText = QByteArray(kTemplate).left(QByteArray(kTemplate).indexOf("<band type=\"MasterData\""));
  {
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(cutText);
  }
  // The file ends on its last line, in the middle of the page.
  const QString cutShort = QString("файл обрывается в строке %1").arg(cutText.count('\n') + 1);
  const QString missing = folder.filePath("нет.fr3");
  struct Case {
    const char* name;
    bool goodFirst;
    QString file;
    QString reason;
  };
  const Case cases[] = {
      {"cut alone", false, cut, cutShort},
      {"cut after a good one", true, cut, cutShort},
      {"missing after a good one", true, missing, "файл не найден"},
  };
  ASSERT_EQ(report->put_EventViewRead(eventReader.Get()), S_OK);
  ModalCloser closer;
  closer.Arm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.goodFirst) {
      ASSERT_EQ(report->put_TemplateFile(templateFile), S_OK);
      ASSERT_TRUE(ExportCells("good.xlsx").count(kSelection));
    }
    ASSERT_EQ(report->put_TemplateFile(c.file), S_OK);
    const QString told = "Шаблон отчёта \"" + c.file + "\" не загружен: " + c.reason;
    const QString xlsx = folder.filePath("broken.xlsx");
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"PrepareReport", [&] { return report->PrepareReport(VARIANT_TRUE); }},
        {"ExportToXLS", [&] { return report->ExportToXLS(xlsx, 0, 0, VARIANT_TRUE, 0, 0, 0); }},
        {"ShowReport", [&] { return report->ShowReport(VARIANT_TRUE); }},
    };
    for (const auto& [member, call] : calls) {
      SCOPED_TRACE(member);
      EXPECT_EQ(call(), E_FAIL);
      auto error = GetErrorInfo();
      ASSERT_TRUE(error);
      EXPECT_EQ(error->Description.toStdString(), told.toStdString());
      EXPECT_EQ(error->Guid, IID_ImavArcReport);
    }
    EXPECT_FALSE(QFile::exists(xlsx));
    EXPECT_EQ(closer.closed, 0) << "no preview";
  }
  // A damaged file is not opened in the designer over the last template either.
  ASSERT_EQ(report->put_TemplateFile(cut), S_OK);
  EXPECT_EQ(report->DesignReport(), E_FAIL);
  auto error = GetErrorInfo();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Description.toStdString(), ("Шаблон отчёта \"" + cut + "\" не загружен: " + cutShort).toStdString());
  EXPECT_EQ(closer.closed, 0) << "no designer";
}

TEST_F(ReportObject, PreviewAndDesignerAreModalAndReturnOnClose) {
  ASSERT_EQ(report->put_TemplateFile(templateFile), S_OK);
  ASSERT_EQ(report->put_EventViewRead(eventReader.Get()), S_OK);
  ModalCloser closer;
  closer.Arm();
  EXPECT_EQ(report->ShowReport(VARIANT_TRUE), S_OK);
  EXPECT_EQ(closer.closed, 1);
  closer.Arm();
  EXPECT_EQ(report->DesignReport(), S_OK);
  EXPECT_EQ(closer.closed, 2);
}

}  // namespace mavtest
