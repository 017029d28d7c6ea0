// Loads the external dictionaries of a storage's directory ("dicts.xml" of one dictionary of n
// states and n event parameters configured on it), as every storage opening and every reload of
// the viewer does: the storage's load (the file parsed and walked into its maps) against parsing
// the same file alone, for n and for ten times n, rounds alternating, medians. The walk should
// cost no more than the parse (goal: load speed at least 0.5 of the parse's), and ten times the
// entries at most twelve times the time (goal: the larger's speed at least 10/12 of the smaller's).
//   extern_dicts_bench [entries] [rounds]
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_timing.h"
#include "catalogue/dicts.h"
#include "platform/paths.h"
#include "storage/ib_storage.h"

namespace {

namespace bench = mav::bench;

// "dicts.xml" of one value dictionary of n states and n event parameters configured on it.
std::string Dictionary(int entries) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GDB_Dictionaries ServerPath=\"\" Mode=\"1\">\n"
      " <DictsList>\n  <Dict id=\"states\">\n";
  for (int i = 0; i < entries; ++i)
    text += "   <param value=\"" + std::to_string(i) + "\" text=\"Состояние " + std::to_string(i) +
            "\" color=\"#FF0000\"/>\n";
  text += "  </Dict>\n </DictsList>\n <Config>\n";
  for (int i = 0; i < entries; ++i)
    text += "  <CfgParam No=\"" + std::to_string(i) + "\" dictId=\"states\" prefix=\"Щит: \" alarmClass=\"A\"/>\n";
  return text + " </Config>\n</GDB_Dictionaries>\n";
}

struct Size {
  int entries;
  std::string dir, file;
  bench::Rounds pairs;  // the load against the parse alone
  double loadSeconds = 0;
};

// The storage's load of the directory's dictionaries, in seconds; checks what it loaded.
double Load(Size& size) {
  mavArc::TmavArcIBStorage storage;
  bool started = false;
  const double seconds = bench::Seconds([&] { storage.LoadExternDictsFiles(size.dir, started, 3); });
  const auto& loaded = storage.externDicts();
  if (loaded.LoadState != 1 || loaded.Params.size() != static_cast<size_t>(size.entries) ||
      loaded.Dicts.at("states").Data.size() != static_cast<size_t>(size.entries)) {
    std::fprintf(stderr, "the load of %d entries is wrong: %s\n", size.entries, loaded.LoadError.c_str());
    std::exit(1);
  }
  return seconds;
}

double Parse(const Size& size) {
  return bench::Seconds([&] {
    const auto root = mavArc::Dicts::LoadGDB_Dictionaries(size.file);
    if (!root.Exists()) {
      std::fprintf(stderr, "the parse of %d entries failed\n", size.entries);
      std::exit(1);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (entries <= 0 || rounds <= 0) return 2;

  QTemporaryDir temp;
  Size sizes[2] = {{entries, {}, {}, {}}, {entries * 10, {}, {}, {}}};
  for (int i = 0; i < 2; ++i) {
    Size& s = sizes[i];
    s.dir = mav::JoinPath(temp.path().toStdString(), "n" + std::to_string(s.entries));
    QDir().mkpath(QString::fromStdString(s.dir));
    s.file = mav::JoinPath(s.dir, "dicts.xml");
    std::ofstream(s.file, std::ios::binary) << Dictionary(s.entries);
  }

  bench::Rounds scale;  // the larger's load against the smaller's, per entry
  bench::RunRounds(
      [&](int) {
        for (Size& s : sizes) {
          s.loadSeconds = Load(s);
          s.pairs.Add(s.loadSeconds, Parse(s));
        }
        scale.Add(sizes[1].loadSeconds, sizes[0].loadSeconds, sizes[1].entries, sizes[0].entries);
      },
      {&sizes[0].pairs, &sizes[1].pairs, &scale}, rounds, 1000);

  for (const Size& s : sizes) {
    std::printf("%d entries (%lld bytes): load %.1f ms, parse alone %.1f ms (medians)\n", s.entries,
                static_cast<long long>(QFileInfo(QString::fromStdString(s.file)).size()), s.pairs.OursMedian() * 1000,
                s.pairs.AnchorMedian() * 1000);
    const std::string label = "load speed / parse speed, " + std::to_string(s.entries) + " entries";
    s.pairs.Print(label.c_str(), "at least 0.5", "  ");
  }
  scale.Print("speed at ten times the entries / speed at the entries", "at least 0.833", "  ");
  return 0;
}
