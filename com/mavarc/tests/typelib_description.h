/*
 * Parses a line-based text description of a type library into plain structures that tests can
 * compare with other sources. ReadTypelibDescription goes through the file once: a line without
 * indentation starts an entry, and lines indented by two spaces add to the enum, record or
 * interface opened last. Words splits the entry lines and keeps quoted texts whole, while the
 * indented lines are cut at single spaces. Words are taken by position, so each line must carry
 * all the words its kind needs.
 */
#pragma once
// Reads the type library's description file, independently of the generator, for the tests that
// compare it with what was compiled and registered.
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <map>
#include <optional>
#include <vector>

namespace mavtest {

struct DescribedMember {
  int DispId = 0;
  QString Kind;  // get, put, method
  QString Name;
  struct Param {
    QString Dir, Type, Name;
  };
  std::vector<Param> Params;
};

struct DescribedInterface {
  QString Name, Iid, Help;
  bool Dual = false;
  // The number stated on the interface's own line. The reader does not compare it with the size of
  // Members; that is left to the caller.
  int Count = 0;
  std::vector<DescribedMember> Members;
};

struct DescribedClass {
  QString Name, Clsid, ProgId, Default, Events, Help;
  QStringList Flags;
};

struct DescribedPage {
  QString Name, Clsid, ProgId, Description;
};

struct DescribedRecord {
  QString Name, Guid;
  int Size = 0;
  struct Field {
    int Offset;
    QString Name, Type;
  };
  std::vector<Field> Fields;
};

struct TypelibDescription {
  QString LibId, LibHelp;
  std::vector<DescribedInterface> Interfaces;
  std::vector<DescribedClass> Classes;
  std::vector<DescribedPage> Pages;
  std::vector<DescribedRecord> Records;
  // The map sorts the enums by name, but the vector keeps the values of each one in file order.
  std::map<QString, std::vector<std::pair<QString, int>>> Enums;
  std::map<QString, QString> Descriptions;

  //! The registry description of a class: its own line, else its help string.
  QString DescriptionOf(const DescribedClass& c) const {
    auto it = Descriptions.find(c.Name);
    return it != Descriptions.end() ? it->second : c.Help;
  }
};

namespace detail {
// Words of a line, a quoted text as one word without its quotes ("-" for none stays "-").
inline QStringList Words(const QString& line) {
  QStringList words;
  // The quoted form has to come first in the pattern, or \S+ would take the opening quote together
  // with the first word of the text.
  static const QRegularExpression pattern(R"re("([^"]*)"|(\S+))re");
  auto it = pattern.globalMatch(line);
  while (it.hasNext()) {
    const auto m = it.next();
    // Tests where group 1 starts and not whether it is empty, so that "" still counts as a quoted,
    // empty word.
    words << (m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2));
  }
  return words;
}
inline QString Text(const QString& word) { return word == u"-" ? QString() : word; }
}  // namespace detail

inline std::optional<TypelibDescription> ReadTypelibDescription(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  TypelibDescription d;
  // Says which list the indented lines belong to. With None they are skipped.
  enum { None, Enum, Record, Interface } block = None;
  QString enumName;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#')) continue;
    if (line.startsWith(u"  ")) {
      const QString body = line.trimmed();
      if (block == Enum) {
        const auto w = body.split(u' ');
        d.Enums[enumName].push_back({w[0], w[1].toInt()});
      } else if (block == Record) {
        const auto w = body.split(u' ');
        d.Records.back().Fields.push_back({w[0].toInt(), w[1], w[2]});
      } else if (block == Interface) {
        // For example, "7 method Find : in BSTR Name, out LONG Result" gives the head "7 method
        // Find" and two parameters. Adding 3 steps over " : "; a member without parameters has no
        // such separator.
        const int colon = body.indexOf(u" : ");
        const auto head = (colon < 0 ? body : body.left(colon)).split(u' ');
        DescribedMember m{head[0].toInt(), head[1], head[2], {}};
        if (colon >= 0)
          for (const auto& p : body.mid(colon + 3).split(QStringLiteral(", "))) {
            const auto w = p.split(u' ');
            m.Params.push_back({w[0], w[1], w[2]});
          }
        d.Interfaces.back().Members.push_back(m);
      }
      continue;
    }
    const auto w = detail::Words(line);
    const QString& kind = w[0];
    if (kind == u"library") {
      d.LibId = w[2];
      d.LibHelp = w[5];
      block = None;
    } else if (kind == u"enum") {
      enumName = w[1];
      // Indexing alone creates the entry, so an enum without values is still listed.
      d.Enums[enumName];
      block = Enum;
    } else if (kind == u"record") {
      d.Records.push_back({w[1], w[2], w[3].toInt(), {}});
      block = Record;
    } else if (kind == u"interface") {
      d.Interfaces.push_back({w[1], w[2], detail::Text(w[5]), w[3] == u"dual", w[4].toInt(), {}});
      block = Interface;
    } else if (kind == u"coclass") {
      // The last two words are swapped against the structure: the help text is word 7, and the
      // comma-separated flags are word 6.
      d.Classes.push_back({w[1], w[2], w[3], w[4], detail::Text(w[5]), detail::Text(w[7]), w[6].split(u',')});
      block = None;
    } else if (kind == u"description") {
      d.Descriptions[w[1]] = w[2];
      block = None;
    } else if (kind == u"page") {
      d.Pages.push_back({w[1], w[2], w[3], w[4]});
      block = None;
    } else {
      // An unknown kind closes the block, so its indented lines are not added to the entry before
      // it.
      block = None;
    }
  }
  return d;
}

}  // namespace mavtest
