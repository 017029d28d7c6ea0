#pragma once
// A parsed XML document of the complex, held compactly: its elements and their attributes (text,
// comments and processing instructions are not kept), read in one pass from a file of a bounded
// size and nesting. The typed accessors of xml_node.h read it. A document is read from one thread at
// a time: the first walk over an element's items indexes them.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/exceptions.h"

namespace mavArc {

//! A file that is missing, unreadable, not well-formed, refused (a DTD that declares anything) or
//! beyond the bounds below.
class EXmlError : public mav::Exception {
public:
  using mav::Exception::Exception;
};

//! The largest document read, 64 MB: far more than any plant's.
inline constexpr int64_t kXmlMaxBytes = int64_t{64} << 20;
//! The deepest nesting of elements read, the root being level 1 (the documents go 4 levels deep).
inline constexpr int kXmlMaxDepth = 16;

class TXmlDocument;

//! Parses an XML text (bytes as read from a file). A "windows-1251" declaration is decoded with
//! the Cyrillic code page; a DTD that declares anything is refused. What follows the root element
//! may be blanks, comments and processing instructions only, whole.
std::shared_ptr<TXmlDocument> ParseXmlDocument(const std::string& Bytes, const std::string& Source = "");
//! Reads and parses a file in one pass; raises EXmlError when it cannot.
std::shared_ptr<TXmlDocument> LoadXmlDocument(const std::string& FileName);
//! A new document with the root element Root.
std::shared_ptr<TXmlDocument> NewXmlDocument(const std::string& Root);
//! "<file>: <reason>" for a failure to load FileName: the failure's own text where it names the
//! file already (as LoadXmlDocument's do), so that the file is named once.
std::string XmlFailureText(const std::string& FileName, const std::exception& Failure);

class TXmlDocument {
public:
  using ElementId = uint32_t;
  static constexpr ElementId kNoElement = UINT32_MAX;

  //! A document of its root element alone.
  explicit TXmlDocument(std::string_view Root);
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  //! The root element.
  ElementId Root() const { return 0; }
  //! How many elements the document holds.
  size_t ElementCount() const { return Elements.size(); }
  std::string TagName(ElementId Element) const;
  //! The first child element of that name, or kNoElement.
  ElementId Child(ElementId Element, std::string_view Name) const;
  //! Whether the element has child elements.
  bool HasChildren(ElementId Element) const;
  //! Puts the attribute's value into Value; false, Value untouched, when it is absent.
  bool Attribute(ElementId Element, std::string_view Name, std::string& Value) const;
  //! Sets (adds) the attribute's value.
  void SetAttribute(ElementId Element, std::string_view Name, std::string_view Value);
  //! The child elements with the tag, in document order; made at the first call and kept until
  //! the document's elements change.
  const std::vector<ElementId>& Items(ElementId Element, std::string_view Tag) const;
  //! Appends a new empty child element and returns it.
  ElementId AppendChild(ElementId Element, std::string_view Name);
  //! Inserts a new empty child element before the child Before and returns it.
  ElementId InsertChild(ElementId Element, ElementId Before, std::string_view Name);

private:
  struct Builder;
  friend std::shared_ptr<TXmlDocument> ParseXmlDocument(const std::string&, const std::string&);
  friend std::shared_ptr<TXmlDocument> LoadXmlDocument(const std::string&);
  TXmlDocument() = default;

  static constexpr uint32_t kNoName = UINT32_MAX;
  //! A name's UTF-8 bytes in Texts.
  struct NameRef {
    uint32_t Offset;
    uint32_t Length;
  };
  struct Node {
    uint32_t Name;
    ElementId FirstChild = kNoElement;
    ElementId NextSibling = kNoElement;
    //! The element's attributes are Attrs[FirstAttr, FirstAttr + AttrCount).
    uint32_t FirstAttr = 0;
    uint32_t AttrCount = 0;
  };
  struct Attr {
    uint32_t Name;
    //! The value's UTF-8 bytes in Texts.
    uint32_t Offset;
    uint32_t Length;
  };
  std::string_view NameText(uint32_t Name) const;
  uint32_t FindName(std::string_view Name, size_t Hash) const;
  //! The name's identifier, or kNoName.
  uint32_t NameId(std::string_view Name) const;
  uint32_t AddName(std::string_view Name);
  //! Takes the text at the end of Texts from Offset as a name: the one held already (the text
  //! then goes) or a new one.
  uint32_t TakeName(uint32_t Offset);
  void PlaceName(uint32_t Name, size_t Hash);
  ElementId NewElement(uint32_t Name);
  uint32_t AddText(std::string_view Text);

  // Deques, and texts reserved for the whole source: a large document grows without copying
  // what it holds.
  std::deque<Node> Elements;
  std::deque<Attr> Attrs;
  //! Attribute values and names, each name once.
  std::string Texts;
  std::deque<NameRef> Names;
  //! The names by their text: open addressing of identifiers plus one (0 for a free slot) beside
  //! a few bits of their hashes.
  std::vector<uint32_t> NameSlots;
  mutable std::unordered_map<uint64_t, std::vector<ElementId>> ItemLists;
};

}  // namespace mavArc
