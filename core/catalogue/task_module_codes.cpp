#include "catalogue/task_module_codes.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <vector>

#include "platform/cp1251.h"
#include "platform/exceptions.h"
#include "storage/list_template2.h"

namespace mavArc {

namespace {

// Characters one entity reference may expand to.
constexpr int EntityExpansionLimit = 1024;

// The bytes to parse: a file declaring windows-1251 becomes UTF-8, its declaration saying so.
QByteArray DecodedContent(QByteArray data) {
  static const QRegularExpression declaration(
      R"(^\s*<\?xml\s[^>]*?encoding\s*=\s*(["'])([^"']*)\1)");
  const QString prolog = QString::fromLatin1(data.left(256));
  const QRegularExpressionMatch match = declaration.match(prolog);
  if (!match.hasMatch() || match.captured(2).compare("windows-1251", Qt::CaseInsensitive) != 0) return data;
  data.replace(match.capturedStart(2), match.capturedLength(2), "UTF-8");
  const std::string utf8 = mav::cp1251::ToUtf8(std::string_view(data.constData(), size_t(data.size())));
  return QByteArray(utf8.data(), qsizetype(utf8.size()));
}

// True when the document has a type declaration (its DTD is never processed).
bool HasDocumentType(const QByteArray& data) {
  QXmlStreamReader reader(data);
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
        return true;
      case QXmlStreamReader::StartElement:
        return false;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

struct TaskModuleCodes::Document {
  QDomDocument Dom;
  std::vector<QDomElement> Items;

  const QDomElement& Item(int index) const {
    if (index < 0 || size_t(index) >= Items.size())
      throw mav::EListError(mav::FormatMessageInt(mavListTemplate2::SListIndexError, index));
    return Items[size_t(index)];
  }
  // An absent text attribute reads as empty text.
  std::string Text(int index, const char* name) const {
    return Item(index).attribute(QString::fromLatin1(name)).toStdString();
  }
};

TaskModuleCodes::TaskModuleCodes(const std::string& FileName) : Doc(std::make_unique<Document>()) {
  QFile file(QString::fromStdString(FileName));
  if (!file.open(QIODevice::ReadOnly))
    throw mav::Exception(FileName + ": " + file.errorString().toStdString());
  const QByteArray data = DecodedContent(file.readAll());
  if (file.error() != QFileDevice::NoError)
    throw mav::Exception(FileName + ": " + file.errorString().toStdString());
  if (HasDocumentType(data)) throw mav::Exception(FileName + ": a document type declaration is not allowed");

  QXmlStreamReader reader(data);
  reader.setEntityExpansionLimit(EntityExpansionLimit);
  QString error;
  int line = 0;
  int column = 0;
  if (!Doc->Dom.setContent(&reader, false, &error, &line, &column))
    throw mav::Exception(FileName + ": " + error.toStdString() + " (line " + std::to_string(line) + ", column " +
                         std::to_string(column) + ")");
  const QDomElement root = Doc->Dom.documentElement();
  if (root.tagName() != "taskmodule")
    throw mav::Exception(FileName + ": the root element is not \"taskmodule\"");
  // Only the first "resultsDic" counts; only its "item" children are items.
  const QDomElement results = root.firstChildElement("resultsDic");
  for (QDomElement item = results.firstChildElement("item"); !item.isNull(); item = item.nextSiblingElement("item"))
    Doc->Items.push_back(item);
}

TaskModuleCodes::~TaskModuleCodes() = default;

int TaskModuleCodes::Count() const { return int(Doc->Items.size()); }

int TaskModuleCodes::Code(int Index) const {
  const QDomElement& item = Doc->Item(Index);
  if (!item.hasAttribute("Code")) throw mav::EConvertError("Could not convert variant of type (Null) into type (Integer)");
  return mav::StrToInt(item.attribute("Code").toStdString());
}

std::string TaskModuleCodes::Name(int Index) const { return Doc->Text(Index, "Name"); }

std::string TaskModuleCodes::Arg(int Index) const { return Doc->Text(Index, "Arg"); }

std::string TaskModuleCodes::Comment(int Index) const { return Doc->Text(Index, "Comment"); }

}  // namespace mavArc
