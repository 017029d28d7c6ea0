#pragma once
// The task-module document (root "taskmodule", "taskmoduleMAV.xml" of the task directory): the
// result codes of the complex's task modules.
#include <string>

#include "catalogue/xml_node.h"

namespace mavArc::Taskmodulexml {

//! One result code.
class TXMLItem : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLItem(const TXMLNode& Node) : TXMLNode(Node) {}
  std::string Get_Name() const { return AttrText("Name"); }
  int32_t Get_Code() const { return AttrInt("Code"); }
  std::string Get_Arg() const { return AttrText("Arg"); }
  std::string Get_Comment() const { return AttrText("Comment"); }
  void Set_Name(const std::string& V) { SetAttrText("Name", V); }
  void Set_Code(int32_t V) { SetAttrInt("Code", V); }
  void Set_Arg(const std::string& V) { SetAttrText("Arg", V); }
  void Set_Comment(const std::string& V) { SetAttrText("Comment", V); }
};

//! The list of "item".
class TXMLResultsDic : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLResultsDic(const TXMLNode& Node) : TXMLNode(Node) {}
  int Count() const { return ItemCount("item"); }
  TXMLItem Get_Item(int Index) const { return TXMLItem(Item("item", Index)); }
  TXMLItem Add() { return TXMLItem(AddItem("item")); }
  TXMLItem Insert(int Index) { return TXMLItem(InsertItem("item", Index)); }
};

//! The root element.
class TXMLTaskmodule : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLTaskmodule(const TXMLNode& Node) : TXMLNode(Node) {}
  //! "verion", so spelled in the files.
  int32_t Get_Verion() const { return AttrInt("verion"); }
  TXMLResultsDic Get_ResultsDic() const { return TXMLResultsDic(Child("resultsDic")); }
  void Set_Verion(int32_t V) { SetAttrInt("verion", V); }
};

using IXMLTaskmodule = TXMLTaskmodule;
using IXMLResultsDic = TXMLResultsDic;
using IXMLItem = TXMLItem;

//! Loads a file; raises EXmlError when it is missing, unreadable or not well-formed.
TXMLTaskmodule Loadtaskmodule(const std::string& FileName);
TXMLTaskmodule Gettaskmodule(const std::shared_ptr<TXmlDocument>& Doc);
TXMLTaskmodule Newtaskmodule();

}  // namespace mavArc::Taskmodulexml
