/*
 * Gives the report tests plain values to compare: template loading, prepared item texts, PDF page
 * counts and spreadsheet cells. The spreadsheet readers go through ZipEntry, which unpacks one
 * package entry into memory, and then scan or parse its bytes. Missing input comes back as a
 * marker, such as nullopt, -1 or an empty map, so the caller has to check for it.
 */
#include "test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>
#include <zip.h>

namespace mav::report::test {

ReportTemplate TemplateOf(const char* xml) {
  ReportTemplate t;
  QString error;
  EXPECT_TRUE(LoadTemplateText(QByteArray(xml), t, &error)) << error.toStdString();
  return t;
}

QString ItemText(const Report& report, size_t page, size_t band, size_t item) {
  const auto& pages = report.PreparedPages();
  if (page >= pages.size() || band >= pages[page].bands.size() || item >= pages[page].bands[band].items.size())
    return QStringLiteral("<none>");
  return pages[page].bands[band].items[item].text;
}

std::optional<QByteArray> ZipEntry(const QString& zipFile, const char* entry) {
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(zipFile).constData(), ZIP_RDONLY, &error);
  if (!archive) return std::nullopt;
  std::optional<QByteArray> result;
  zip_stat_t st;
  if (zip_stat(archive, entry, 0, &st) == 0) {
    if (zip_file_t* f = zip_fopen(archive, entry, 0)) {
      QByteArray data(static_cast<qsizetype>(st.size), '\0');
      // A short or failed read leaves the result empty, so a caller gets the whole entry or
      // nothing.
      if (zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size)) result = data;
      zip_fclose(f);
    }
  }
  zip_close(archive);
  return result;
}

int PdfPageCount(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray data = file.readAll();
  // The lookahead keeps "/Type /Pages" tree nodes out of the count.
  static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
  return static_cast<int>(QString::fromLatin1(data).count(page));
}

int SheetCount(const QString& xlsxFile) {
  const auto workbook = ZipEntry(xlsxFile, "xl/workbook.xml");
  // The trailing space matters: without it the enclosing "<sheets>" element would be counted as
  // well.
  return workbook ? static_cast<int>(workbook->count("<sheet ")) : -1;
}

std::map<QString, SheetCell> ReadSheet(const QString& xlsxFile, int sheet) {
  std::vector<QString> shared;
  if (const auto strings = ZipEntry(xlsxFile, "xl/sharedStrings.xml")) {
    QXmlStreamReader xml(*strings);
    QString current;
    bool inSi = false;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == u"si") {
        inSi = true;
        current.clear();
      } else if (xml.isStartElement() && xml.name() == u"t" && inSi) {
        // A shared string may be split into several runs, so the "t" pieces are joined until "si"
        // closes.
        current += xml.readElementText();
      } else if (xml.isEndElement() && xml.name() == u"si") {
        shared.push_back(current);
        inSi = false;
      }
    }
  }
  std::map<QString, SheetCell> cells;
  const auto data = ZipEntry(xlsxFile, QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet).toUtf8().constData());
  if (!data) return cells;
  QXmlStreamReader xml(*data);
  QString ref, type;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"c") {
      ref = xml.attributes().value(QStringLiteral("r")).toString();
      type = xml.attributes().value(QStringLiteral("t")).toString();
      cells[ref] = {type, {}};
    } else if (xml.isStartElement() && (xml.name() == u"v" || xml.name() == u"t")) {
      QString v = xml.readElementText();
      // For type "s" the cell holds an index into the shared strings; at() throws when the index
      // is out of range.
      if (type == u"s") v = shared.at(static_cast<size_t>(v.toInt()));
      cells[ref].value = v;
    }
  }
  return cells;
}

}  // namespace mav::report::test
