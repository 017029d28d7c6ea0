// Fills a tree of parameters: the tree builder (names walked, prefixes indexed) against a raw fill
// of the same nodes into the same kind of QTreeWidget (paths split beforehand, no index).
//   par_tree_bench [parameters] [tasks] [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "admin/par_tree_nodes.h"
#include "bench_timing.h"

namespace {

struct Path {
  QString task;
  QString name;
};

using mav::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int parameters = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int tasks = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (parameters <= 0 || tasks <= 0 || rounds <= 0) return 2;

  std::vector<Path> paths;
  std::vector<QString> names;
  paths.reserve(parameters);
  names.reserve(parameters);
  for (int i = 0; i < parameters; ++i) {
    const int task = i % tasks;
    Path p{QStringLiteral("Задача %1").arg(task, 4, 10, QLatin1Char('0')),
           QStringLiteral("Параметр %1").arg(i, 6, 10, QLatin1Char('0'))};
    names.push_back(p.task + u'\\' + p.name);
    paths.push_back(std::move(p));
  }
  // Both fills take the parameters grouped by task, as a parameter book ordered by code gives them.
  std::vector<Path> grouped = paths;
  std::stable_sort(grouped.begin(), grouped.end(), [](const Path& a, const Path& b) { return a.task < b.task; });
  names.clear();
  for (const Path& p : grouped) names.push_back(p.task + u'\\' + p.name);

  std::vector<double> builderMs, rawMs;
  mav::bench::Rounds pairs;
  mav::bench::RunRounds(
      [&](int) {
        {
          auto tree = std::make_unique<QTreeWidget>();
          QElapsedTimer timer;
          timer.start();
          mavArc::TmavArcListParTreeNodes builder(tree.get());
          builder.Tree()->BeginUpdate();
          for (int i = 0; i < parameters; ++i) builder.AddTreeNodePar(names[i], QVariant(i));
          builder.Tree()->EndUpdate();
          builderMs.push_back(timer.nsecsElapsed() / 1e6);
        }
        {
          auto tree = std::make_unique<QTreeWidget>();
          QElapsedTimer timer;
          timer.start();
          tree->setUpdatesEnabled(false);
          QTreeWidgetItem* taskItem = nullptr;
          for (int i = 0; i < parameters; ++i) {
            const Path& p = grouped[i];
            if (!taskItem || taskItem->text(0) != p.task) {
              taskItem = new QTreeWidgetItem(tree.get());
              taskItem->setText(0, p.task);
            }
            auto* item = new QTreeWidgetItem(taskItem);
            item->setText(0, p.name);
            item->setData(0, Qt::UserRole, QVariant(i));
          }
          tree->setUpdatesEnabled(true);
          rawMs.push_back(timer.nsecsElapsed() / 1e6);
        }
        pairs.Add(builderMs.back() / 1000, rawMs.back() / 1000);
      },
      {&pairs}, rounds, 200);
  const double builder = Median(builderMs), raw = Median(rawMs);
  std::printf("parameters %d, tasks %d, rounds %d (medians)\n", parameters, tasks, pairs.Count());
  std::printf("tree builder: %.1f ms\nraw fill:     %.1f ms\n", builder, raw);
  pairs.Print("builder speed / raw speed", "none set");
  return 0;
}
