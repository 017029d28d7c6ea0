#pragma once
// The users dictionary (root "UsersDic", "UsersDic.xml"): pairs of client number and user name,
// each value a coded block written as hexadecimal text.
#include <string>

#include "catalogue/xml_node.h"

namespace mavArc::Uusersdic {

//! One pair; both values coded.
class TXMLUserPair : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLUserPair(const TXMLNode& Node) : TXMLNode(Node) {}
  std::string Get_Id() const { return AttrText("Id"); }
  std::string Get_Name() const { return AttrText("Name"); }
};

//! The root: a list of "UserPairs".
class TXMLUsersDic : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLUsersDic(const TXMLNode& Node) : TXMLNode(Node) {}
  int Count() const { return ItemCount("UserPairs"); }
  TXMLUserPair Get_UserPairs(int Index) const { return TXMLUserPair(Item("UserPairs", Index)); }
  TXMLUserPair Add() { return TXMLUserPair(AddItem("UserPairs")); }
  TXMLUserPair Insert(int Index) { return TXMLUserPair(InsertItem("UserPairs", Index)); }
};

using IXMLUsersDic = TXMLUsersDic;
using IXMLUserPair = TXMLUserPair;

//! Loads a file; raises EXmlError when it is missing, unreadable or not well-formed.
TXMLUsersDic LoadUsersDic(const std::string& FileName);
TXMLUsersDic GetUsersDic(const std::shared_ptr<TXmlDocument>& Doc);
TXMLUsersDic NewUsersDic();

}  // namespace mavArc::Uusersdic
