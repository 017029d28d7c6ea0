#include "catalogue/xml_document.h"

#include <QIODevice>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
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

// The source's bytes as the parser pulls them, a "windows-1251" text decoded to UTF-8 on the way.
// The parser so knows where the source ends, and judges what follows the root element alike
// wherever a chunk of the source ends.
class SourceDevice : public QIODevice {
public:
  //! Next fills its argument with the source's next bytes; false at the end. First is told, at
  //! the first chunk, whether the text is decoded from the Cyrillic code page.
  SourceDevice(const std::function<bool(std::string&)>& Next, std::function<void(bool)> First)
      : next(Next), first(std::move(First)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return true; }
  //! Whether the source gave its last byte (or failed).
  bool Ended() const { return ended; }
  //! Bytes handed to the parser so far.
  int64_t Served() const { return served; }
  //! Raises what reading the source raised, if anything.
  void RaiseFailure() const {
    if (failure) std::rethrow_exception(failure);
  }

protected:
  qint64 readData(char* data, qint64 max) override {
    // Nothing raises through the parser: a failure ends the source and is raised by its caller.
    try {
      while (at == chunk.size()) {
        if (ended || !Pull()) return 0;
      }
    } catch (...) {
      failure = std::current_exception();
      ended = true;
      return 0;
    }
    const size_t n = std::min(static_cast<size_t>(max), chunk.size() - at);
    std::memcpy(data, chunk.data() + at, n);
    at += n;
    served += static_cast<int64_t>(n);
    return static_cast<qint64>(n);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  bool Pull() {
    chunk.clear();
    at = 0;
    if (!next(chunk)) {
      ended = true;
      return false;
    }
    if (!started) {
      started = true;
      size_t length = 0;
      const size_t pos = FindDeclaredEncoding(chunk, length);
      if (pos != std::string::npos && Lower(chunk.substr(pos, length)) == "windows-1251") {
        // The parser does not know the code page: decode here and declare the result.
        cp1251 = true;
        const size_t end = chunk.find("?>");
        chunk = chunk.substr(0, pos) + "UTF-8" + chunk.substr(pos + length, end - (pos + length)) +
                mav::cp1251::ToUtf8(std::string_view(chunk).substr(end));
      }
      first(cp1251);
    } else if (cp1251) {
      chunk = mav::cp1251::ToUtf8(chunk);
    }
    return true;
  }

  const std::function<bool(std::string&)>& next;
  std::function<void(bool)> first;
  std::string chunk;
  size_t at = 0;
  int64_t served = 0;
  bool started = false, cp1251 = false, ended = false;
  std::exception_ptr failure;
};

// Whether a DTD (its whole text, as the parser read it) declares anything in its internal subset:
// elements, attributes, entities, notations or parameter entities; comments and instructions
// declare nothing.
bool DeclaresAnything(QStringView Dtd) {
  // The subset begins at the first "[" outside the quoted identifiers.
  qsizetype at = 0;
  QChar quote;
  for (; at < Dtd.size(); ++at) {
    const QChar c = Dtd[at];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'[') {
      break;
    }
  }
  for (++at; at < Dtd.size();) {
    const QStringView rest = Dtd.sliced(at);
    if (rest.front().isSpace()) {
      ++at;
    } else if (rest.front() == u']') {
      return false;
    } else if (rest.startsWith(u"<!--") || rest.startsWith(u"<?")) {
      const bool comment = rest.startsWith(u"<!--");
      const qsizetype end = rest.indexOf(comment ? u"-->" : u"?>", 2);
      if (end < 0) return true;
      at += end + (comment ? 3 : 2);
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

// The parser's side of the document: elements and attributes as they stream by.
struct TXmlDocument::Builder {
  //! Next fills its argument with the source's next bytes; false at the end. SizeHint: the
  //! source's size, or 0 when unknown.
  static std::shared_ptr<TXmlDocument> Parse(const std::function<bool(std::string&)>& Next, int64_t SizeHint,
                                             const std::string& Source);

  explicit Builder(TXmlDocument& Doc) : doc(Doc) {}
  //! The name's identifier; its text is held once, in the document's texts.
  uint32_t Name(QStringView text) { return doc.TakeName(AddText(text)); }
  //! Appends the text in UTF-8 to the document's texts, a piece at a time (so that no copy of a
  //! long text is made); its offset there.
  uint32_t AddText(QStringView text) {
    const size_t start = doc.Texts.size();
    for (qsizetype at = 0; at < text.size();) {
      qsizetype n = std::min<qsizetype>(text.size() - at, kPiece);
      if (at + n < text.size() && text[at + n - 1].isHighSurrogate()) ++n;
      const size_t end = doc.Texts.size();
      if (end + 3 * static_cast<size_t>(n) > UINT32_MAX) throw EXmlError("the document's texts are too long");
      doc.Texts.resize(end + 3 * static_cast<size_t>(n));
      char* last = encoder.appendToBuffer(doc.Texts.data() + end, text.sliced(at, n));
      doc.Texts.resize(static_cast<size_t>(last - doc.Texts.data()));
      at += n;
    }
    return static_cast<uint32_t>(start);
  }

  // UTF-16 units converted at a time.
  static constexpr qsizetype kPiece = 4096;
  TXmlDocument& doc;
  QStringEncoder encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};

std::shared_ptr<TXmlDocument> TXmlDocument::Builder::Parse(const std::function<bool(std::string&)>& Next,
                                                           int64_t SizeHint, const std::string& Source) {
  std::shared_ptr<TXmlDocument> doc(new TXmlDocument());
  Builder builder(*doc);
  SourceDevice source(Next, [&](bool cp1251) {
    // Every text of the document fits, so that the texts are never copied.
    doc->Texts.reserve(static_cast<size_t>(std::max<int64_t>(SizeHint, 0)) * (cp1251 ? 2 : 1) +
                       kEntityExpansionLimit * 4);
  });
  QXmlStreamReader reader(&source);
  reader.setNamespaceProcessing(false);
  reader.setEntityExpansionLimit(kEntityExpansionLimit);

  std::vector<ElementId> open, lastChild;
  int64_t resumedAt = -1;
  for (;;) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    source.RaiseFailure();
    if (token == QXmlStreamReader::Invalid) {
      // The parser reached the end of what it was given: it goes on while the source has more
      // (each time with more of it).
      if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && !source.Ended() &&
          source.Served() != resumedAt) {
        resumedAt = source.Served();
        continue;
      }
      throw EXmlError(Prefixed(Source, reader.errorString().toStdString() + " (" + std::to_string(reader.lineNumber()) +
                                           ":" + std::to_string(reader.columnNumber()) + ")"));
    }
    if (token == QXmlStreamReader::EndDocument) break;
    switch (token) {
      case QXmlStreamReader::DTD:
        // Documents of the complex carry no DTD: one that declares anything is refused (an
        // attribute default would be taken by every element, entities expand).
        if (DeclaresAnything(reader.text()) || !reader.entityDeclarations().isEmpty() ||
            !reader.notationDeclarations().isEmpty())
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
        break;
      default: break;
    }
  }
  if (doc->Elements.empty()) throw EXmlError(Prefixed(Source, "no root element"));
  return doc;
}

TXmlDocument::TXmlDocument(std::string_view Root) { NewElement(AddName(Root)); }

std::string_view TXmlDocument::NameText(uint32_t Name) const {
  return std::string_view(Texts).substr(Names[Name].Offset, Names[Name].Length);
}

namespace {
// A slot of the names' table: the name's identifier plus one in the low 24 bits (0: free), 8 bits
// of its hash above, so that a probe rarely looks at another name's text.
constexpr uint32_t kSlotIds = (1u << 24) - 1;
uint32_t SlotTag(size_t Hash) { return static_cast<uint32_t>(Hash >> (sizeof(size_t) * 8 - 8)) << 24; }
}  // namespace

uint32_t TXmlDocument::FindName(std::string_view Name, size_t Hash) const {
  if (NameSlots.empty()) return kNoName;
  const size_t mask = NameSlots.size() - 1;
  const uint32_t tag = SlotTag(Hash);
  for (size_t i = Hash & mask; NameSlots[i] != 0; i = (i + 1) & mask) {
    const uint32_t slot = NameSlots[i];
    if ((slot & ~kSlotIds) == tag && NameText((slot & kSlotIds) - 1) == Name) return (slot & kSlotIds) - 1;
  }
  return kNoName;
}

uint32_t TXmlDocument::NameId(std::string_view Name) const {
  return FindName(Name, std::hash<std::string_view>()(Name));
}

uint32_t TXmlDocument::TakeName(uint32_t Offset) {
  const std::string_view name = std::string_view(Texts).substr(Offset);
  const size_t hash = std::hash<std::string_view>()(name);
  if (const uint32_t id = FindName(name, hash); id != kNoName) {
    Texts.resize(Offset);
    return id;
  }
  // More names than a document within the size bound can hold.
  if (Names.size() >= kSlotIds - 1) throw EXmlError("too many names");
  Names.push_back(NameRef{Offset, static_cast<uint32_t>(name.size())});
  const auto id = static_cast<uint32_t>(Names.size() - 1);
  // Open addressing, at most three quarters full.
  if (Names.size() * 4 > NameSlots.size() * 3) {
    NameSlots.assign(std::max<size_t>(64, NameSlots.size() * 2), 0);
    for (uint32_t each = 0; each < id; ++each) PlaceName(each, std::hash<std::string_view>()(NameText(each)));
  }
  PlaceName(id, hash);
  return id;
}

void TXmlDocument::PlaceName(uint32_t Name, size_t Hash) {
  const size_t mask = NameSlots.size() - 1;
  size_t i = Hash & mask;
  while (NameSlots[i] != 0) i = (i + 1) & mask;
  NameSlots[i] = SlotTag(Hash) | (Name + 1);
}

uint32_t TXmlDocument::AddName(std::string_view Name) {
  if (const uint32_t id = NameId(Name); id != kNoName) return id;
  return TakeName(AddText(Name));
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
  return Element < Elements.size() ? std::string(NameText(Elements[Element].Name)) : std::string();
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

std::string XmlFailureText(const std::string& FileName, const std::exception& Failure) {
  const std::string text = Failure.what();
  return text.rfind(FileName + ": ", 0) == 0 ? text : FileName + ": " + text;
}

}  // namespace mavArc
