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
//! the Cyrillic code page; DTD declarations are refused and entity expansion is bounded.
std::shared_ptr<TXmlDocument> ParseXmlDocument(const std::string& Bytes, const std::string& Source = "");
//! Reads and parses a file in one pass; raises EXmlError when it cannot.
std::shared_ptr<TXmlDocument> LoadXmlDocument(const std::string& FileName);
//! A new document with the root element Root.
std::shared_ptr<TXmlDocument> NewXmlDocument(const std::string& Root);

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
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view Text) const { return std::hash<std::string_view>()(Text); }
  };

  uint32_t NameId(std::string_view Name) const;
  uint32_t AddName(std::string_view Name);
  ElementId NewElement(uint32_t Name);
  uint32_t AddText(std::string_view Text);

  // Deques, and texts reserved for the whole source: a large document grows without copying
  // what it holds.
  std::deque<Node> Elements;
  std::deque<Attr> Attrs;
  std::string Texts;
  std::deque<std::string> Names;
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> NameIds;
  mutable std::unordered_map<uint64_t, std::vector<ElementId>> ItemLists;
};

}  // namespace mavArc
