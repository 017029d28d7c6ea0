/*
 * Carries out the typed reads and writes of a node by forwarding them to the shared document with
 * the element's identifier. Every write and numeric or boolean read goes through the attribute's
 * text, so the document itself holds strings alone. Each call tests Exists() before touching the
 * document, which lets a chain of lookups run through an absent element. List access rests on the
 * document's item index.
 */
#include "catalogue/xml_node.h"

#include <QString>

#include <cctype>

namespace mavArc {

namespace {

// The cast to unsigned char matters: bytes of UTF-8 text above 127 may be negative as char, and
// tolower is undefined for those.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool XmlTryStrToInt(const std::string& Text, int& Value) {
  // "x" alone also introduces hexadecimal digits.
  std::string text = Text;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Only an "x" straight after the blanks and sign is rewritten, so "-x1F" goes on as "-$1F" while
  // "0x1F" passes unchanged.
  if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) text[i] = '$';
  return mav::TryStrToInt(text, Value);
}

int XmlStrToIntDef(const std::string& Text, int Default) {
  int value = 0;
  return XmlTryStrToInt(Text, value) ? value : Default;
}

std::string TXMLNode::TagName() const { return Exists() ? Doc->TagName(Element) : std::string(); }

bool TXMLNode::HasChildNodes() const { return Exists() && Doc->HasChildren(Element); }

bool TXMLNode::HasAttribute(const char* Name) const {
  std::string value;
  return Exists() && Doc->Attribute(Element, Name, value);
}

TXMLNode TXMLNode::AppendChild(const char* Name) {
  if (!Exists()) return {};
  return TXMLNode(Doc, Doc->AppendChild(Element, Name));
}

std::string TXMLNode::AttrText(const char* Name) const {
  std::string value;
  if (Exists()) Doc->Attribute(Element, Name, value);
  return value;
}

bool TXMLNode::AttrBool(const char* Name) const { return Lower(AttrText(Name)) == "true"; }

namespace {
// Tries plain decimal in 64 bits first, so that values above INT32_MAX can reach the unsigned
// caller, then the class library's conversion for other notations. The range is checked before the
// callers narrow the result; text that fails either test raises with the attribute's name.
long long AttrInteger(const std::string& text, const char* name, long long min, long long max) {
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
  return static_cast<int32_t>(AttrInteger(AttrText(Name), Name, INT32_MIN, INT32_MAX));
}

// Accepts -2147483648 to 4294967295; "-1" comes back as 4294967295.
uint32_t TXMLNode::AttrUInt(const char* Name) const {
  // A negative number wraps as the variant layer does.
  return static_cast<uint32_t>(AttrInteger(AttrText(Name), Name, INT32_MIN, UINT32_MAX));
}

void TXMLNode::SetAttrText(const char* Name, const std::string& Value) {
  if (Exists()) Doc->SetAttribute(Element, Name, Value);
}

void TXMLNode::SetAttrBool(const char* Name, bool Value) { SetAttrText(Name, Value ? "true" : "false"); }

void TXMLNode::SetAttrInt(const char* Name, long long Value) { SetAttrText(Name, std::to_string(Value)); }

// An absent result still carries the document, and asking it for a further child is again absent.
TXMLNode TXMLNode::Child(const char* Name) const {
  return TXMLNode(Doc, Exists() ? Doc->Child(Element, Name) : TXmlDocument::kNoElement);
}

int TXMLNode::ItemCount(const char* Tag) const {
  return Exists() ? static_cast<int>(Doc->Items(Element, Tag).size()) : 0;
}

TXMLNode TXMLNode::Item(const char* Tag, int Index) const {
  if (Exists() && Index >= 0) {
    const auto& items = Doc->Items(Element, Tag);
    if (static_cast<size_t>(Index) < items.size()) return TXMLNode(Doc, items[static_cast<size_t>(Index)]);
  }
  throw mav::EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

TXMLNode TXMLNode::AddItem(const char* Tag) { return AppendChild(Tag); }

// Index counts only children with this tag. With three such items, Index 1 inserts before the
// second, and 3 or more appends after all children of the element, whatever their tags.
TXMLNode TXMLNode::InsertItem(const char* Tag, int Index) {
  if (!Exists()) return {};
  if (Index >= ItemCount(Tag)) return AddItem(Tag);
  const TXmlDocument::ElementId before = Item(Tag, Index < 0 ? 0 : Index).Element;
  return TXMLNode(Doc, Doc->InsertChild(Element, before, Tag));
}

}  // namespace mavArc
