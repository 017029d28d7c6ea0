#include "catalogue/xml_document.h"

#include <QByteArray>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/cp1251.h"

namespace mavArc {

namespace {

// Internal entities may expand to this many characters in all.
constexpr int kEntityExpansionLimit = 4096;
// Bytes handed to the parser at a time.
constexpr size_t kChunkBytes = 64 * 1024;

std::string Prefixed(const std::string& source, const std::string& text) {
  return (source.empty() ? std::string() : source + ": ") + text;
}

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

EXmlError TooLarge(const std::string& source, int64_t size) {
  return EXmlError(Prefixed(source, "файл больше допустимых " + std::to_string(kXmlMaxBytes >> 20) + " МБ" +
                                        (size > 0 ? " (" + std::to_string(size) + " байт)" : std::string())));
}

// Names of the parser's text, looked up without making a string of each.
struct Utf16Hash {
  using is_transparent = void;
  size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>()(text); }
};

std::u16string_view View(QStringView text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

}  // namespace

// The parser's side of the document: elements and attributes as they stream by.
struct TXmlDocument::Builder {
  //! Next fills its argument with the source's next bytes; false at the end. SizeHint: the
  //! source's size, or 0 when unknown.
  static std::shared_ptr<TXmlDocument> Parse(const std::function<bool(std::string&)>& Next, int64_t SizeHint,
                                             const std::string& Source);

  explicit Builder(TXmlDocument& Doc) : doc(Doc) {}
  uint32_t Name(QStringView text) {
    const auto view = View(text);
    if (const auto it = names.find(view); it != names.end()) return it->second;
    const uint32_t id = doc.AddName(text.toUtf8().toStdString());
    names.emplace(std::u16string(view), id);
    return id;
  }
  uint32_t AddText(QStringView text) {
    scratch.resize(static_cast<size_t>(encoder.requiredSpace(text.size())));
    char* end = encoder.appendToBuffer(scratch.data(), text);
    return doc.AddText(std::string_view(scratch.data(), static_cast<size_t>(end - scratch.data())));
  }

  TXmlDocument& doc;
  std::unordered_map<std::u16string, uint32_t, Utf16Hash, std::equal_to<>> names;
  QStringEncoder encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
  std::string scratch;
};

std::shared_ptr<TXmlDocument> TXmlDocument::Builder::Parse(const std::function<bool(std::string&)>& Next,
                                                           int64_t SizeHint, const std::string& Source) {
  std::shared_ptr<TXmlDocument> doc(new TXmlDocument());
  Builder builder(*doc);
  QXmlStreamReader reader;
  reader.setNamespaceProcessing(false);
  reader.setEntityExpansionLimit(kEntityExpansionLimit);

  std::string chunk;
  bool first = true, cp1251 = false, more = true;
  const auto feed = [&] {
    chunk.clear();
    if (!Next(chunk)) return false;
    if (first) {
      first = false;
      size_t length = 0;
      const size_t pos = FindDeclaredEncoding(chunk, length);
      if (pos != std::string::npos && Lower(chunk.substr(pos, length)) == "windows-1251") {
        // The parser does not know the code page: decode here and declare the result.
        cp1251 = true;
        const size_t end = chunk.find("?>");
        chunk = chunk.substr(0, pos) + "UTF-8" + chunk.substr(pos + length, end - (pos + length)) +
                mav::cp1251::ToUtf8(std::string_view(chunk).substr(end));
      }
      // Every text of the document fits, so that the texts are never copied.
      doc->Texts.reserve(static_cast<size_t>(std::max<int64_t>(SizeHint, 0)) * (cp1251 ? 2 : 1) +
                         kEntityExpansionLimit * 4);
    } else if (cp1251) {
      chunk = mav::cp1251::ToUtf8(chunk);
    }
    reader.addData(QByteArray(chunk.data(), static_cast<qsizetype>(chunk.size())));
    return true;
  };

  std::vector<ElementId> open, lastChild;
  bool rootClosed = false;
  more = feed();
  for (;;) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::Invalid) {
      if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        if (more && (more = feed())) continue;
        // Nothing but what may follow the root (blanks, comments) was still to come.
        if (rootClosed) break;
      }
      throw EXmlError(Prefixed(Source, reader.errorString().toStdString() + " (" + std::to_string(reader.lineNumber()) +
                                           ":" + std::to_string(reader.columnNumber()) + ")"));
    }
    if (token == QXmlStreamReader::EndDocument) break;
    switch (token) {
      case QXmlStreamReader::DTD:
        // Documents of the complex carry no DTD: one that declares entities or notations is refused.
        if (!reader.entityDeclarations().isEmpty() || !reader.notationDeclarations().isEmpty())
          throw EXmlError(Prefixed(Source, "DTD declarations are not allowed"));
        break;
      case QXmlStreamReader::StartElement: {
        if (open.size() >= static_cast<size_t>(kXmlMaxDepth))
          throw EXmlError(Prefixed(Source, "вложенность элементов больше допустимых " + std::to_string(kXmlMaxDepth) +
                                               " уровней (строка " + std::to_string(reader.lineNumber()) + ")"));
        const ElementId id = doc->NewElement(builder.Name(reader.qualifiedName()));
        Node& node = doc->Elements[id];
        node.FirstAttr = static_cast<uint32_t>(doc->Attrs.size());
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
          const uint32_t name = builder.Name(attribute.qualifiedName());
          const uint32_t offset = builder.AddText(attribute.value());
          doc->Attrs.push_back(Attr{name, offset, static_cast<uint32_t>(doc->Texts.size() - offset)});
        }
        node.AttrCount = static_cast<uint32_t>(doc->Attrs.size()) - node.FirstAttr;
        if (!open.empty()) {
          if (lastChild.back() == kNoElement)
            doc->Elements[open.back()].FirstChild = id;
          else
            doc->Elements[lastChild.back()].NextSibling = id;
          lastChild.back() = id;
        }
        open.push_back(id);
        lastChild.push_back(kNoElement);
        break;
      }
      case QXmlStreamReader::EndElement:
        open.pop_back();
        lastChild.pop_back();
        rootClosed = open.empty();
        break;
      default: break;
    }
  }
  if (doc->Elements.empty()) throw EXmlError(Prefixed(Source, "no root element"));
  return doc;
}

TXmlDocument::TXmlDocument(std::string_view Root) { NewElement(AddName(Root)); }

uint32_t TXmlDocument::NameId(std::string_view Name) const {
  const auto it = NameIds.find(Name);
  return it == NameIds.end() ? kNoName : it->second;
}

uint32_t TXmlDocument::AddName(std::string_view Name) {
  if (const uint32_t id = NameId(Name); id != kNoName) return id;
  Names.emplace_back(Name);
  const auto id = static_cast<uint32_t>(Names.size() - 1);
  NameIds.emplace(Names.back(), id);
  return id;
}

TXmlDocument::ElementId TXmlDocument::NewElement(uint32_t Name) {
  if (Elements.size() >= kNoElement) throw EXmlError("too many elements");
  Elements.push_back(Node{Name});
  if (!ItemLists.empty()) ItemLists.clear();
  return static_cast<ElementId>(Elements.size() - 1);
}

uint32_t TXmlDocument::AddText(std::string_view Text) {
  if (Texts.size() + Text.size() > UINT32_MAX) throw EXmlError("the document's texts are too long");
  const auto offset = static_cast<uint32_t>(Texts.size());
  Texts.append(Text);
  return offset;
}

std::string TXmlDocument::TagName(ElementId Element) const {
  return Element < Elements.size() ? Names[Elements[Element].Name] : std::string();
}

TXmlDocument::ElementId TXmlDocument::Child(ElementId Element, std::string_view Name) const {
  const uint32_t name = NameId(Name);
  if (Element >= Elements.size() || name == kNoName) return kNoElement;
  for (ElementId e = Elements[Element].FirstChild; e != kNoElement; e = Elements[e].NextSibling)
    if (Elements[e].Name == name) return e;
  return kNoElement;
}

bool TXmlDocument::HasChildren(ElementId Element) const {
  return Element < Elements.size() && Elements[Element].FirstChild != kNoElement;
}

bool TXmlDocument::Attribute(ElementId Element, std::string_view Name, std::string& Value) const {
  const uint32_t name = NameId(Name);
  if (Element >= Elements.size() || name == kNoName) return false;
  const Node& node = Elements[Element];
  for (uint32_t i = node.FirstAttr; i < node.FirstAttr + node.AttrCount; ++i)
    if (Attrs[i].Name == name) {
      Value.assign(Texts, Attrs[i].Offset, Attrs[i].Length);
      return true;
    }
  return false;
}

void TXmlDocument::SetAttribute(ElementId Element, std::string_view Name, std::string_view Value) {
  if (Element >= Elements.size()) return;
  const uint32_t name = AddName(Name);
  const uint32_t offset = AddText(Value);
  const Attr attr{name, offset, static_cast<uint32_t>(Value.size())};
  Node& node = Elements[Element];
  for (uint32_t i = node.FirstAttr; i < node.FirstAttr + node.AttrCount; ++i)
    if (Attrs[i].Name == name) {
      Attrs[i] = attr;
      return;
    }
  // A new attribute: the element's list moves to the end, where it can grow.
  const auto first = static_cast<uint32_t>(Attrs.size());
  for (uint32_t i = node.FirstAttr; i < node.FirstAttr + node.AttrCount; ++i) Attrs.push_back(Attrs[i]);
  Attrs.push_back(attr);
  node.FirstAttr = first;
  ++node.AttrCount;
}

const std::vector<TXmlDocument::ElementId>& TXmlDocument::Items(ElementId Element, std::string_view Tag) const {
  static const std::vector<ElementId> kNone;
  const uint32_t name = NameId(Tag);
  if (Element >= Elements.size() || name == kNoName) return kNone;
  const uint64_t key = (uint64_t{Element} << 32) | name;
  if (const auto it = ItemLists.find(key); it != ItemLists.end()) return it->second;
  std::vector<ElementId> items;
  for (ElementId e = Elements[Element].FirstChild; e != kNoElement; e = Elements[e].NextSibling)
    if (Elements[e].Name == name) items.push_back(e);
  return ItemLists.emplace(key, std::move(items)).first->second;
}

TXmlDocument::ElementId TXmlDocument::AppendChild(ElementId Element, std::string_view Name) {
  return InsertChild(Element, kNoElement, Name);
}

TXmlDocument::ElementId TXmlDocument::InsertChild(ElementId Element, ElementId Before, std::string_view Name) {
  if (Element >= Elements.size()) return kNoElement;
  const ElementId id = NewElement(AddName(Name));
  ElementId* link = &Elements[Element].FirstChild;
  while (*link != kNoElement && *link != Before) link = &Elements[*link].NextSibling;
  Elements[id].NextSibling = *link;
  *link = id;
  return id;
}

std::shared_ptr<TXmlDocument> ParseXmlDocument(const std::string& Bytes, const std::string& Source) {
  if (static_cast<int64_t>(Bytes.size()) > kXmlMaxBytes) throw TooLarge(Source, static_cast<int64_t>(Bytes.size()));
  size_t at = 0;
  return TXmlDocument::Builder::Parse(
      [&](std::string& chunk) {
        if (at >= Bytes.size()) return false;
        const size_t n = std::min(kChunkBytes, Bytes.size() - at);
        chunk.assign(Bytes, at, n);
        at += n;
        return true;
      },
      static_cast<int64_t>(Bytes.size()), Source);
}

std::shared_ptr<TXmlDocument> LoadXmlDocument(const std::string& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) throw EXmlError(FileName + ": the file cannot be opened");
  std::error_code ec;
  const auto size = std::filesystem::file_size(FileName, ec);
  if (!ec && size > static_cast<uintmax_t>(kXmlMaxBytes)) throw TooLarge(FileName, static_cast<int64_t>(size));
  // Counted as read too: the file may grow, or be no regular file.
  int64_t read = 0;
  return TXmlDocument::Builder::Parse(
      [&](std::string& chunk) {
        chunk.resize(kChunkBytes);
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.bad()) throw EXmlError(FileName + ": the file cannot be read");
        chunk.resize(static_cast<size_t>(in.gcount()));
        read += static_cast<int64_t>(chunk.size());
        if (read > kXmlMaxBytes) throw TooLarge(FileName, 0);
        return !chunk.empty();
      },
      ec ? 0 : static_cast<int64_t>(size), FileName);
}

std::shared_ptr<TXmlDocument> NewXmlDocument(const std::string& Root) { return std::make_shared<TXmlDocument>(Root); }

}  // namespace mavArc
