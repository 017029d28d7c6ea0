#include "catalogue/dicts.h"

#include "catalogue/taskmodule_xml.h"
#include "catalogue/users_dic.h"

namespace mavArc {

namespace {
TXMLNode RootOf(const std::shared_ptr<TXmlDocument>& Doc) { return Doc ? TXMLNode(Doc, Doc->Root()) : TXMLNode(); }
}  // namespace

namespace Dicts {
TXMLGDB_Dictionaries LoadGDB_Dictionaries(const std::string& FileName) {
  return TXMLGDB_Dictionaries(RootOf(LoadXmlDocument(FileName)));
}
TXMLGDB_Dictionaries GetGDB_Dictionaries(const std::shared_ptr<TXmlDocument>& Doc) {
  return TXMLGDB_Dictionaries(RootOf(Doc));
}
TXMLGDB_Dictionaries NewGDB_Dictionaries() { return TXMLGDB_Dictionaries(RootOf(NewXmlDocument("GDB_Dictionaries"))); }
}  // namespace Dicts

namespace Taskmodulexml {
TXMLTaskmodule Loadtaskmodule(const std::string& FileName) { return TXMLTaskmodule(RootOf(LoadXmlDocument(FileName))); }
TXMLTaskmodule Gettaskmodule(const std::shared_ptr<TXmlDocument>& Doc) { return TXMLTaskmodule(RootOf(Doc)); }
TXMLTaskmodule Newtaskmodule() { return TXMLTaskmodule(RootOf(NewXmlDocument("taskmodule"))); }
}  // namespace Taskmodulexml

namespace Uusersdic {
TXMLUsersDic LoadUsersDic(const std::string& FileName) { return TXMLUsersDic(RootOf(LoadXmlDocument(FileName))); }
TXMLUsersDic GetUsersDic(const std::shared_ptr<TXmlDocument>& Doc) { return TXMLUsersDic(RootOf(Doc)); }
TXMLUsersDic NewUsersDic() { return TXMLUsersDic(RootOf(NewXmlDocument("UsersDic"))); }
}  // namespace Uusersdic

}  // namespace mavArc
