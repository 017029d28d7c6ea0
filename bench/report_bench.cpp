// report_bench [rows] [rounds]: preparation and spreadsheet export of a report over an in-memory
// dataset against a plain walk of the same dataset that formats every field to text, in turn round
// by round (at least the rounds given) until each side has taken a second or more of process CPU
// time. Prints rows per CPU second (median rounds) and the median of the rounds' ratios.
#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"
#include "exports.h"
#include "report.h"

using namespace mav::report;

namespace {

const char* kTemplate = R"(<report>
  <page>
    <band type="PageHeader" height="6">
      <text width="35" frame="all">Дата и время</text><text left="35" width="35" frame="all">Дата и время архива</text>
      <text left="70" width="40" frame="all">Название параметра</text><text left="110" width="20" frame="all">Значение</text>
      <text left="130" width="10" frame="all">Бит</text><text left="140" width="25" frame="all">Состояние</text>
      <text left="165" width="25" frame="all">Ошибка</text>
    </band>
    <band type="MasterData" height="5" dataset="Архив событий">
      <text width="35" frame="all" format="datetime" pattern="dd.mm.yyyy hh:nn:ss">[Архив событий."Дата и время"]</text>
      <text left="35" width="35" frame="all" format="datetime" pattern="dd.mm.yyyy hh:nn:ss">[Архив событий."Дата и время архива"]</text>
      <text left="70" width="40" frame="all">[Архив событий."Название параметра"]</text>
      <text left="110" width="20" frame="all" format="number" decimals="2">[Архив событий."Значение"]</text>
      <text left="130" width="10" frame="all">[Архив событий."Бит внимания"]</text>
      <text left="140" width="25" frame="all">[Архив событий."Расшифровка состояния"]</text>
      <text left="165" width="25" frame="all">[Архив событий."Информация об ошибке"]</text>
    </band>
    <band type="PageFooter" height="5"><text width="190" align="right">Страница [Page#]</text></band>
  </page>
</report>)";

using mav::bench::Median;

// Process CPU time: the machine may be busy with other work.
double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int minRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  const QStringList fields{QStringLiteral("Дата и время"),         QStringLiteral("Дата и время архива"),
                           QStringLiteral("Название параметра"),   QStringLiteral("Значение"),
                           QStringLiteral("Бит внимания"),         QStringLiteral("Расшифровка состояния"),
                           QStringLiteral("Информация об ошибке")};
  MemoryDataset data(QStringLiteral("Архив событий"), fields);
  const double start = mav::EncodeDateTime(2026, 1, 1, 0, 0, 0, 0);
  for (int i = 0; i < rows; ++i)
    data.AddRow({Value::Date(start + i / 1440.0), Value::Date(start + i / 1440.0 + 1 / 86400.0),
                 Value::String(QStringLiteral("Параметр %1").arg(i % 50)), Value::Double(i * 0.25),
                 Value::Bool(i % 7 == 0), Value::String(i % 3 ? QStringLiteral("Норма") : QStringLiteral("Авария")),
                 Value::String(QString())});

  Report report;
  ReportTemplate tmpl;
  if (!LoadTemplateText(QByteArray(kTemplate), tmpl)) return 1;
  report.SetTemplate(tmpl);
  report.AddDataset(&data);
  // The formats the walk applies: those of the template's data band.
  std::vector<DisplayFormat> formats;
  for (const auto& o : tmpl.pages[0].bands[1].objects) formats.push_back(o.format);

  QTemporaryDir dir;
  XlsxOptions xlsx;
  xlsx.fileName = dir.filePath(QStringLiteral("bench.xlsx"));
  xlsx.showProgress = false;

  std::vector<double> walkTimes, reportTimes, prepareTimes;
  mav::bench::Rounds rounds;
  size_t sink = 0;
  bool failed = false;
  mav::bench::RunRounds(
      [&](int) {
        if (failed) return;
        double t0 = CpuNow();
        for (data.First(); !data.Eof(); data.Next())
          for (int f = 0; f < fields.size(); ++f) {
            Value v;
            data.GetValue(fields[f], v);
            sink += FormatValue(v, formats[static_cast<size_t>(f)], tmpl.text).size();
          }
        walkTimes.push_back(CpuNow() - t0);

        t0 = CpuNow();
        failed = failed || !report.PrepareReport(true);
        prepareTimes.push_back(CpuNow() - t0);
        failed = failed || !ExportXlsx(report.PreparedPages(), xlsx);
        reportTimes.push_back(CpuNow() - t0);
        rounds.Add(reportTimes.back(), walkTimes.back());
      },
      {&rounds}, minRounds, 200);
  if (failed) return 2;
  const double walk = rows / Median(walkTimes);
  const double prepared = rows / Median(prepareTimes);
  const double reported = rows / Median(reportTimes);
  std::printf("rows %d, rounds %d, pages %zu (%zu)\n", rows, rounds.Count(), report.PreparedPages().size(), sink % 10);
  std::printf("walk formatting every field:     %12.0f rows/s\n", walk);
  std::printf("report preparation:              %12.0f rows/s\n", prepared);
  std::printf("report preparation + xlsx export: %11.0f rows/s\n", reported);
  rounds.Print("report/walk", "at least 0.3");
  return 0;
}
