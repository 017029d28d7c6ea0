#include "catalogue/xml_node.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/cp1251.h"

namespace mavArc {

namespace {

// Internal entities may expand to this many characters in all.
constexpr int kEntityExpansionLimit = 4096;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Position and length of the encoding name in the XML declaration, or npos.
size_t FindDeclaredEncoding(const std::string& bytes, size_t& length) {
  if (bytes.compare(0, 5, "<?xml") != 0) return std::string::npos;
  const size_t end = bytes.find("?>");
  if (end == std::string::npos) return std::string::npos;
  const std::string decl = bytes.substr(0, end);
  size_t pos = decl.find("encoding");
  if (pos == std::string::npos) return std::string::npos;
  pos += 8;
  while (pos < decl.size() && (decl[pos] == ' ' || decl[pos] == '=' || decl[pos] == '\t')) ++pos;
  if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return std::string::npos;
  const char quote = decl[pos++];
  const size_t close = decl.find(quote, pos);
  if (close == std::string::npos) return std::string::npos;
  length = close - pos;
  return pos;
}

std::string ReaderError(const QXmlStreamReader& reader, const std::string& source) {
  return (source.empty() ? std::string() : source + ": ") + reader.errorString().toStdString() + " (" +
         std::to_string(reader.lineNumber()) + ":" + std::to_string(reader.columnNumber()) + ")";
}

}  // namespace

bool XmlTryStrToInt(const std::string& Text, int& Value) {
  // "x" alone also introduces hexadecimal digits.
  std::string text = Text;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) text[i] = '$';
  return mav::TryStrToInt(text, Value);
}

int XmlStrToIntDef(const std::string& Text, int Default) {
  int value = 0;
  return XmlTryStrToInt(Text, value) ? value : Default;
}

std::shared_ptr<QDomDocument> ParseXmlDocument(const std::string& Bytes, const std::string& Source) {
  std::string bytes = Bytes;
  size_t length = 0;
  const size_t pos = FindDeclaredEncoding(bytes, length);
  if (pos != std::string::npos && Lower(bytes.substr(pos, length)) == "windows-1251") {
    // The parser does not know the code page: decode here and declare the result.
    const size_t end = bytes.find("?>");
    const std::string decl = bytes.substr(0, pos) + "UTF-8" + bytes.substr(pos + length, end - (pos + length));
    bytes = decl + mav::cp1251::ToUtf8(std::string_view(bytes).substr(end));
  }
  const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));

  // Documents of the complex carry no DTD: one that declares entities or notations is refused.
  {
    QXmlStreamReader scan(data);
    while (!scan.atEnd()) {
      const auto token = scan.readNext();
      if (token == QXmlStreamReader::DTD) {
        if (!scan.entityDeclarations().isEmpty() || !scan.notationDeclarations().isEmpty())
          throw EXmlError((Source.empty() ? std::string() : Source + ": ") + "DTD declarations are not allowed");
      }
      if (token == QXmlStreamReader::StartElement) break;
    }
    if (scan.hasError()) throw EXmlError(ReaderError(scan, Source));
  }

  QXmlStreamReader reader(data);
  reader.setEntityExpansionLimit(kEntityExpansionLimit);
  auto doc = std::make_shared<QDomDocument>();
  QString message;
  int line = 0, column = 0;
  if (!doc->setContent(&reader, false, &message, &line, &column))
    throw EXmlError((Source.empty() ? std::string() : Source + ": ") + message.toStdString() + " (" +
                    std::to_string(line) + ":" + std::to_string(column) + ")");
  if (doc->documentElement().isNull())
    throw EXmlError((Source.empty() ? std::string() : Source + ": ") + "no root element");
  return doc;
}

std::shared_ptr<QDomDocument> LoadXmlDocument(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) throw EXmlError(FileName + ": the file cannot be opened");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw EXmlError(FileName + ": the file cannot be read");
  return ParseXmlDocument(bytes.str(), FileName);
}

std::shared_ptr<QDomDocument> NewXmlDocument(const std::string& Root) {
  auto doc = std::make_shared<QDomDocument>();
  doc->appendChild(doc->createProcessingInstruction("xml", "version=\"1.0\""));
  doc->appendChild(doc->createElement(QString::fromStdString(Root)));
  return doc;
}

bool TXMLNode::HasChildNodes() const { return !Element.isNull() && !Element.firstChildElement().isNull(); }

bool TXMLNode::HasAttribute(const char* Name) const {
  return !Element.isNull() && Element.hasAttribute(QString::fromLatin1(Name));
}

std::string TXMLNode::AttrText(const char* Name) const {
  if (Element.isNull()) return {};
  return Element.attribute(QString::fromLatin1(Name)).toStdString();
}

bool TXMLNode::AttrBool(const char* Name) const { return Lower(AttrText(Name)) == "true"; }

namespace {
long long AttrInteger(const TXMLNode& node, const std::string& text, const char* name, long long min, long long max) {
  const QString trimmed = QString::fromStdString(text).trimmed();
  bool ok = false;
  long long value = trimmed.toLongLong(&ok, 10);
  if (!ok) {
    int parsed = 0;
    ok = mav::TryStrToInt(trimmed.toStdString(), parsed);
    value = parsed;
  }
  if (!ok || value < min || value > max)
    throw mav::EConvertError("Could not convert variant of type (String) into type (Integer): \"" + std::string(name) +
                             "\" = '" + text + "'");
  return value;
}
}  // namespace

int32_t TXMLNode::AttrInt(const char* Name) const {
  return static_cast<int32_t>(AttrInteger(*this, AttrText(Name), Name, INT32_MIN, INT32_MAX));
}

uint32_t TXMLNode::AttrUInt(const char* Name) const {
  // A negative number wraps as the variant layer does.
  return static_cast<uint32_t>(AttrInteger(*this, AttrText(Name), Name, INT32_MIN, UINT32_MAX));
}

void TXMLNode::SetAttrText(const char* Name, const std::string& Value) {
  if (!Element.isNull()) Element.setAttribute(QString::fromLatin1(Name), QString::fromStdString(Value));
}

void TXMLNode::SetAttrBool(const char* Name, bool Value) { SetAttrText(Name, Value ? "true" : "false"); }

void TXMLNode::SetAttrInt(const char* Name, long long Value) { SetAttrText(Name, std::to_string(Value)); }

TXMLNode TXMLNode::Child(const char* Name) const {
  if (Element.isNull()) return TXMLNode(Doc, QDomElement());
  return TXMLNode(Doc, Element.firstChildElement(QString::fromLatin1(Name)));
}

int TXMLNode::ItemCount(const char* Tag) const {
  int count = 0;
  if (Element.isNull()) return 0;
  for (QDomElement e = Element.firstChildElement(QString::fromLatin1(Tag)); !e.isNull();
       e = e.nextSiblingElement(QString::fromLatin1(Tag)))
    ++count;
  return count;
}

TXMLNode TXMLNode::Item(const char* Tag, int Index) const {
  if (Element.isNull() || Index < 0) throw mav::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  int i = 0;
  for (QDomElement e = Element.firstChildElement(QString::fromLatin1(Tag)); !e.isNull();
       e = e.nextSiblingElement(QString::fromLatin1(Tag)), ++i)
    if (i == Index) return TXMLNode(Doc, e);
  throw mav::EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

TXMLNode TXMLNode::AddItem(const char* Tag) {
  if (Element.isNull() || !Doc) return {};
  QDomElement e = Doc->createElement(QString::fromLatin1(Tag));
  Element.appendChild(e);
  return TXMLNode(Doc, e);
}

TXMLNode TXMLNode::InsertItem(const char* Tag, int Index) {
  if (Element.isNull() || !Doc) return {};
  if (Index >= ItemCount(Tag)) return AddItem(Tag);
  QDomElement e = Doc->createElement(QString::fromLatin1(Tag));
  Element.insertBefore(e, Item(Tag, Index < 0 ? 0 : Index).element());
  return TXMLNode(Doc, e);
}

}  // namespace mavArc
