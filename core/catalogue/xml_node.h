#pragma once
// Typed read access to the complex's XML documents: a node wraps one element of a loaded
// document. Reading never changes what the document holds (it indexes an element's items at their
// first walk, so one thread reads a document at a time): an absent element reads as an empty one, an
// absent text attribute as "", an absent boolean as false; an absent or non-numeric integer
// attribute raises EConvertError.
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/xml_document.h"

namespace mavArc {

//! The integer of a text as the class library converts it: leading blanks, a sign, decimal
//! digits, or hexadecimal digits after "$", "x" or "0x"; Default for any other text.
int XmlStrToIntDef(const std::string& Text, int Default);
//! As XmlStrToIntDef; false for a text that is not an integer.
bool XmlTryStrToInt(const std::string& Text, int& Value);

//! One element of a document (possibly absent: then it reads as empty and setters do nothing).
class TXMLNode {
public:
  TXMLNode() = default;
  TXMLNode(std::shared_ptr<TXmlDocument> Doc, TXmlDocument::ElementId Element)
      : Doc(std::move(Doc)), Element(Element) {}

  //! Whether the element is in the document.
  bool Exists() const { return Doc && Element != TXmlDocument::kNoElement; }
  const std::shared_ptr<TXmlDocument>& document() const { return Doc; }
  //! The element's name ("" when it is absent).
  std::string TagName() const;
  //! Whether the element has child elements.
  bool HasChildNodes() const;
  //! Whether the attribute is present.
  bool HasAttribute(const char* Name) const;
  //! Appends a new empty child element of that name (nothing to an absent element).
  TXMLNode AppendChild(const char* Name);

protected:
  std::string AttrText(const char* Name) const;
  //! True only when the text in lower case is "true".
  bool AttrBool(const char* Name) const;
  int32_t AttrInt(const char* Name) const;
  uint32_t AttrUInt(const char* Name) const;
  void SetAttrText(const char* Name, const std::string& Value);
  void SetAttrBool(const char* Name, bool Value);
  void SetAttrInt(const char* Name, long long Value);
  //! The first child element of that name (absent when there is none).
  TXMLNode Child(const char* Name) const;
  //! Items of a list: the child elements with the item tag, in document order (each reached at
  //! once, however long the list).
  int ItemCount(const char* Tag) const;
  TXMLNode Item(const char* Tag, int Index) const;
  TXMLNode AddItem(const char* Tag);
  TXMLNode InsertItem(const char* Tag, int Index);

  std::shared_ptr<TXmlDocument> Doc;
  TXmlDocument::ElementId Element = TXmlDocument::kNoElement;
};

}  // namespace mavArc
