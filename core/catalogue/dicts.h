#pragma once
// The dictionary documents of the complex (root "GDB_Dictionaries"): "dicts.xml",
// "customDicts.xml" and "colors.xml" of a storage's directory. One accessor per element.
#include <string>

#include "catalogue/xml_node.h"

namespace mavArc::Dicts {

class TXMLParam : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLParam(const TXMLNode& Node) : TXMLNode(Node) {}
  std::string Get_Bit() const { return AttrText("bit"); }
  std::string Get_Text_1() const { return AttrText("text_1"); }
  std::string Get_Text_0() const { return AttrText("text_0"); }
  std::string Get_Color_1() const { return AttrText("color_1"); }
  std::string Get_Color_0() const { return AttrText("color_0"); }
  std::string Get_Value() const { return AttrText("value"); }
  std::string Get_Text() const { return AttrText("text"); }
  std::string Get_Color() const { return AttrText("color"); }
  bool Get_IsDiagnostic() const { return AttrBool("isDiagnostic"); }
  void Set_Bit(const std::string& V) { SetAttrText("bit", V); }
  void Set_Text_1(const std::string& V) { SetAttrText("text_1", V); }
  void Set_Text_0(const std::string& V) { SetAttrText("text_0", V); }
  void Set_Color_1(const std::string& V) { SetAttrText("color_1", V); }
  void Set_Color_0(const std::string& V) { SetAttrText("color_0", V); }
  void Set_Value(const std::string& V) { SetAttrText("value", V); }
  void Set_Text(const std::string& V) { SetAttrText("text", V); }
  void Set_Color(const std::string& V) { SetAttrText("color", V); }
  void Set_IsDiagnostic(bool V) { SetAttrBool("isDiagnostic", V); }
};

//! A dictionary: a list of "param".
class TXMLDict : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLDict(const TXMLNode& Node) : TXMLNode(Node) {}
  std::string Get_Id() const { return AttrText("id"); }
  std::string Get_Type_() const { return AttrText("type"); }
  std::string Get_Name() const { return AttrText("name"); }
  bool Get_HideUndefValue() const { return AttrBool("hideUndefValue"); }
  std::string Get_InheritsFrom() const { return AttrText("inheritsFrom"); }
  std::string Get_Ref() const { return AttrText("ref"); }
  std::string Get_DefaultColor() const { return AttrText("defaultColor"); }
  std::string Get_Pattern() const { return AttrText("pattern"); }
  int Count() const { return ItemCount("param"); }
  TXMLParam Get_Param(int Index) const { return TXMLParam(Item("param", Index)); }
  void Set_Id(const std::string& V) { SetAttrText("id", V); }
  void Set_Type_(const std::string& V) { SetAttrText("type", V); }
  void Set_Name(const std::string& V) { SetAttrText("name", V); }
  void Set_HideUndefValue(bool V) { SetAttrBool("hideUndefValue", V); }
  void Set_InheritsFrom(const std::string& V) { SetAttrText("inheritsFrom", V); }
  void Set_Ref(const std::string& V) { SetAttrText("ref", V); }
  void Set_DefaultColor(const std::string& V) { SetAttrText("defaultColor", V); }
  void Set_Pattern(const std::string& V) { SetAttrText("pattern", V); }
  TXMLParam Add() { return TXMLParam(AddItem("param")); }
  TXMLParam Insert(int Index) { return TXMLParam(InsertItem("param", Index)); }
};

//! A list element of like items: Count, Get (index), Add, Insert (index).
template <class ItemT, const char* Tag>
class TXMLList : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLList(const TXMLNode& Node) : TXMLNode(Node) {}
  int Count() const { return ItemCount(Tag); }
  ItemT Get(int Index) const { return ItemT(Item(Tag, Index)); }
  ItemT Add() { return ItemT(AddItem(Tag)); }
  ItemT Insert(int Index) { return ItemT(InsertItem(Tag, Index)); }
};

inline constexpr char kTagDict[] = "Dict";
inline constexpr char kTagConn[] = "Conn";
inline constexpr char kTagItem[] = "Item";
inline constexpr char kTagGLB[] = "GLB";
inline constexpr char kTagCfgParam[] = "CfgParam";
inline constexpr char kTagAParam[] = "AParam";
inline constexpr char kTagClient[] = "Client";

class TXMLDictsList : public TXMLList<TXMLDict, kTagDict> {
public:
  using TXMLList::TXMLList;
  TXMLDict Get_Dict(int Index) const { return Get(Index); }
};

class TXMLConn : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLConn(const TXMLNode& Node) : TXMLNode(Node) {}
  uint32_t Get_ID() const { return AttrUInt("ID"); }
  std::string Get_Subst() const { return AttrText("Subst"); }
  std::string Get_DispName() const { return AttrText("DispName"); }
  std::string Get_U() const { return AttrText("U"); }
  void Set_ID(uint32_t V) { SetAttrInt("ID", V); }
  void Set_Subst(const std::string& V) { SetAttrText("Subst", V); }
  void Set_DispName(const std::string& V) { SetAttrText("DispName", V); }
  void Set_U(const std::string& V) { SetAttrText("U", V); }
};

class TXMLConnections : public TXMLList<TXMLConn, kTagConn> {
public:
  using TXMLList::TXMLList;
  TXMLConn Get_Conn(int Index) const { return Get(Index); }
};

class TXMLItem : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLItem(const TXMLNode& Node) : TXMLNode(Node) {}
  uint32_t Get_Num() const { return AttrUInt("Num"); }
  std::string Get_DictId() const { return AttrText("dictId"); }
  std::string Get_Suffix() const { return AttrText("suffix"); }
  void Set_Num(uint32_t V) { SetAttrInt("Num", V); }
  void Set_DictId(const std::string& V) { SetAttrText("dictId", V); }
  void Set_Suffix(const std::string& V) { SetAttrText("suffix", V); }
};

class TXMLObjectItems : public TXMLList<TXMLItem, kTagItem> {
public:
  using TXMLList::TXMLList;
  TXMLItem Get_Item(int Index) const { return Get(Index); }
};

class TXMLGLB : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLGLB(const TXMLNode& Node) : TXMLNode(Node) {}
  uint32_t Get_No() const { return AttrUInt("No"); }
  uint32_t Get_ConnID() const { return AttrUInt("ConnID"); }
  std::string Get_SubGroup() const { return AttrText("SubGroup"); }
  std::string Get_Name() const { return AttrText("Name"); }
  std::string Get_AlarmClass() const { return AttrText("alarmClass"); }
  void Set_No(uint32_t V) { SetAttrInt("No", V); }
  void Set_ConnID(uint32_t V) { SetAttrInt("ConnID", V); }
  void Set_SubGroup(const std::string& V) { SetAttrText("SubGroup", V); }
  void Set_Name(const std::string& V) { SetAttrText("Name", V); }
  void Set_AlarmClass(const std::string& V) { SetAttrText("alarmClass", V); }
};

class TXMLObjectsList : public TXMLList<TXMLGLB, kTagGLB> {
public:
  using TXMLList::TXMLList;
  TXMLGLB Get_GLB(int Index) const { return Get(Index); }
};

class TXMLASUTP_Objects : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLASUTP_Objects(const TXMLNode& Node) : TXMLNode(Node) {}
  uint32_t Get_StartNum() const { return AttrUInt("StartNum"); }
  uint32_t Get_ObjectSize() const { return AttrUInt("ObjectSize"); }
  TXMLObjectItems Get_ObjectItems() const { return TXMLObjectItems(Child("ObjectItems")); }
  TXMLObjectsList Get_ObjectsList() const { return TXMLObjectsList(Child("ObjectsList")); }
  void Set_StartNum(uint32_t V) { SetAttrInt("StartNum", V); }
  void Set_ObjectSize(uint32_t V) { SetAttrInt("ObjectSize", V); }
};

class TXMLCfgParam : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLCfgParam(const TXMLNode& Node) : TXMLNode(Node) {}
  std::string Get_No() const { return AttrText("No"); }
  std::string Get_DictId() const { return AttrText("dictId"); }
  std::string Get_Prefix() const { return AttrText("prefix"); }
  std::string Get_Prefix_mask() const { return AttrText("prefix_mask"); }
  std::string Get_AlarmClass() const { return AttrText("alarmClass"); }
  void Set_No(const std::string& V) { SetAttrText("No", V); }
  void Set_DictId(const std::string& V) { SetAttrText("dictId", V); }
  void Set_Prefix(const std::string& V) { SetAttrText("prefix", V); }
  void Set_Prefix_mask(const std::string& V) { SetAttrText("prefix_mask", V); }
  void Set_AlarmClass(const std::string& V) { SetAttrText("alarmClass", V); }
};

class TXMLConfig : public TXMLList<TXMLCfgParam, kTagCfgParam> {
public:
  using TXMLList::TXMLList;
  TXMLCfgParam Get_CfgParam(int Index) const { return Get(Index); }
};

class TXMLAParam : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLAParam(const TXMLNode& Node) : TXMLNode(Node) {}
  std::string Get_No() const { return AttrText("No"); }
  std::string Get_Units() const { return AttrText("units"); }
  void Set_No(const std::string& V) { SetAttrText("No", V); }
  void Set_Units(const std::string& V) { SetAttrText("units", V); }
};

class TXMLAnalogsConfig : public TXMLList<TXMLAParam, kTagAParam> {
public:
  using TXMLList::TXMLList;
  TXMLAParam Get_AParam(int Index) const { return Get(Index); }
};

class TXMLClient : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLClient(const TXMLNode& Node) : TXMLNode(Node) {}
  int32_t Get_Id() const { return AttrInt("id"); }
  std::string Get_Name() const { return AttrText("name"); }
  void Set_Id(int32_t V) { SetAttrInt("id", V); }
  void Set_Name(const std::string& V) { SetAttrText("name", V); }
};

class TXMLClientsList : public TXMLList<TXMLClient, kTagClient> {
public:
  using TXMLList::TXMLList;
  TXMLClient Get_Client(int Index) const { return Get(Index); }
};

//! The root element.
class TXMLGDB_Dictionaries : public TXMLNode {
public:
  using TXMLNode::TXMLNode;
  explicit TXMLGDB_Dictionaries(const TXMLNode& Node) : TXMLNode(Node) {}
  std::string Get_ServerPath() const { return AttrText("ServerPath"); }
  std::string Get_GlobalPrefix() const { return AttrText("GlobalPrefix"); }
  int32_t Get_Mode() const { return AttrInt("Mode"); }
  TXMLDictsList Get_DictsList() const { return TXMLDictsList(Child("DictsList")); }
  TXMLConnections Get_Connections() const { return TXMLConnections(Child("Connections")); }
  TXMLASUTP_Objects Get_ASUTP_Objects() const { return TXMLASUTP_Objects(Child("ASUTP_Objects")); }
  TXMLConfig Get_Config() const { return TXMLConfig(Child("Config")); }
  TXMLAnalogsConfig Get_AnalogsConfig() const { return TXMLAnalogsConfig(Child("AnalogsConfig")); }
  TXMLClientsList Get_ClientsList() const { return TXMLClientsList(Child("ClientsList")); }
  void Set_ServerPath(const std::string& V) { SetAttrText("ServerPath", V); }
  void Set_GlobalPrefix(const std::string& V) { SetAttrText("GlobalPrefix", V); }
  void Set_Mode(int32_t V) { SetAttrInt("Mode", V); }
};

// The interface names the complex's code uses.
using IXMLGDB_Dictionaries = TXMLGDB_Dictionaries;
using IXMLDictsList = TXMLDictsList;
using IXMLDict = TXMLDict;
using IXMLParam = TXMLParam;
using IXMLConnections = TXMLConnections;
using IXMLConn = TXMLConn;
using IXMLASUTP_Objects = TXMLASUTP_Objects;
using IXMLObjectItems = TXMLObjectItems;
using IXMLItem = TXMLItem;
using IXMLObjectsList = TXMLObjectsList;
using IXMLGLB = TXMLGLB;
using IXMLConfig = TXMLConfig;
using IXMLCfgParam = TXMLCfgParam;
using IXMLAnalogsConfig = TXMLAnalogsConfig;
using IXMLAParam = TXMLAParam;
using IXMLClientsList = TXMLClientsList;
using IXMLClient = TXMLClient;

//! Loads a file; raises EXmlError when it is missing, unreadable or not well-formed.
TXMLGDB_Dictionaries LoadGDB_Dictionaries(const std::string& FileName);
//! The root of a loaded document.
TXMLGDB_Dictionaries GetGDB_Dictionaries(const std::shared_ptr<TXmlDocument>& Doc);
//! A new document with the root "GDB_Dictionaries".
TXMLGDB_Dictionaries NewGDB_Dictionaries();

}  // namespace mavArc::Dicts
