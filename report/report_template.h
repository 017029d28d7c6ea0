#pragma once
// A report template: pages of bands holding text and check-box objects, in millimetres. Stored
// as our own XML in ".fr3" files (see README.md in this folder).
#include <QColor>
#include <QString>

#include <vector>

#include "value.h"

namespace mav::report {

enum class BandKind { ReportTitle, PageHeader, MasterData, DataFooter, PageFooter, ReportSummary };

//! The name of a band kind in the template file ("MasterData").
QString BandKindName(BandKind kind);
//! The kind of a name; false for an unknown one.
bool BandKindFromName(const QString& name, BandKind& kind);

struct FontSpec {
  QString family = QStringLiteral("Arial");
  double size = 10;  //!< points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const FontSpec&) const = default;
};

//! Frame lines around an object.
struct FrameSpec {
  bool left = false;
  bool top = false;
  bool right = false;
  bool bottom = false;
  double width = 0.1;  //!< millimetres
  QColor color = Qt::black;
  bool Any() const { return left || top || right || bottom; }
  bool operator==(const FrameSpec&) const = default;
};

struct ReportObject {
  enum class Kind { Text, CheckBox };
  Kind kind = Kind::Text;
  QString name;
  //! Place inside the band, millimetres.
  double left = 0, top = 0, width = 20, height = 5;
  //! Literal text with [Dataset."Field"] and [Variable] expressions; a check box holds one expression.
  QString text;
  DisplayFormat format;
  FontSpec font;
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
  bool wordWrap = true;
  FrameSpec frame;
  QColor color = Qt::black;
  //! Background; invalid for none.
  QColor fill;
  bool operator==(const ReportObject&) const = default;
};

struct ReportBand {
  BandKind kind = BandKind::MasterData;
  QString name;
  double height = 5;  //!< millimetres
  //! The user name of the dataset a master-data band walks.
  QString dataset;
  std::vector<ReportObject> objects;
  bool operator==(const ReportBand&) const = default;
};

struct ReportPageTemplate {
  QString name;
  double width = 210, height = 297;  //!< paper, millimetres
  double leftMargin = 10, topMargin = 10, rightMargin = 10, bottomMargin = 10;
  std::vector<ReportBand> bands;
  bool Landscape() const { return width > height; }
  double ContentWidth() const { return width - leftMargin - rightMargin; }
  double ContentHeight() const { return height - topMargin - bottomMargin; }
  bool operator==(const ReportPageTemplate&) const = default;
};

//! A variable of the template and the value the report passes to the caller's callback.
struct ReportVariable {
  QString name;
  QString value;
  bool operator==(const ReportVariable&) const = default;
};

struct ReportTemplate {
  std::vector<ReportPageTemplate> pages;
  std::vector<ReportVariable> variables;
  TextSettings text;
  bool operator==(const ReportTemplate& other) const {
    return pages == other.pages && variables == other.variables &&
           text.decimalSeparator == other.text.decimalSeparator && text.convertNulls == other.text.convertNulls;
  }
};

//! A new template: one A4 portrait page, margins 10 mm, Arial.
ReportTemplate NewReportTemplate();

//! Reads a template; false (and template untouched) when the file is missing or is not a template,
//! with the reason in the users' words (where the XML breaks, the missing file). Unknown elements
//! are skipped and named in one log line.
bool LoadTemplateFile(const QString& fileName, ReportTemplate& result, QString* error = nullptr);
bool LoadTemplateText(const QByteArray& text, ReportTemplate& result, QString* error = nullptr,
                      const QString& sourceName = {});
bool SaveTemplateFile(const QString& fileName, const ReportTemplate& tmpl);
QByteArray SaveTemplateText(const ReportTemplate& tmpl);

}  // namespace mav::report
