// Fuzz target of the XML document reader: any bytes, parsed as a dictionary file is, and every
// element of a document it accepts walked by name. It must never crash, and a refusal is EXmlError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/xml_document.h"

// Only EXmlError is caught, so an exception of another type leaves the function and ends the run
// as a failure. The aborts turn a broken promise of an accepted document into a crash the fuzzer
// can see.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavArc;
  std::shared_ptr<TXmlDocument> doc;
  try {
    doc = ParseXmlDocument(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xml");
  } catch (const EXmlError&) {
    return 0;
  }
  // A parse that returns must give a document with at least one element; an input without one has
  // to be refused by exception instead.
  if (!doc || doc->ElementCount() == 0) std::abort();
  for (TXmlDocument::ElementId e = 0; e < doc->ElementCount(); ++e) {
    const std::string name = doc->TagName(e);
    if (name.empty()) std::abort();
    std::string value;
    (void)doc->Attribute(e, name, value);
    // The element's own name serves as the search key, so the lookup needs no name from outside
    // the input. Whatever it returns must be an existing element with exactly that name.
    for (const TXmlDocument::ElementId item : doc->Items(e, name))
      if (item >= doc->ElementCount() || doc->TagName(item) != name) std::abort();
    (void)doc->Child(e, name);
  }
  return 0;
}

// Starting inputs for mutation: two encodings, document type declarations with an attribute
// default and an entity, sixteen nested levels, a namespace, and a comment that is never closed.
extern "C" std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const char* const seeds[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GDB_Dictionaries Mode=\"1\"><DictsList><Dict id=\"a\">"
      "<param value=\"1\" text=\"&lt;x&gt;\"/><param bit=\"2\" text_1=\"b\"/></Dict></DictsList></GDB_Dictionaries>",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><UsersDic><UserPairs Id=\"00\" "
      "Name=\"\xcf\xf0\xe8\"/></UsersDic>",
      "<!DOCTYPE r [<!-- c --><?pi x?>]><r a='1' b=\"2\"><![CDATA[x]]><!-- y --><?z w?></r>\n<!-- tail -->",
      "<!DOCTYPE r [<!ATTLIST r a CDATA \"v\">]><r/>",
      "<!DOCTYPE r [<!ENTITY e \"ee\">]><r>&e;</r>",
      "<a><b><c><d><e><f><g><h><i><j><k><l><m><n><o><p></p></o></n></m></l></k></j></i></h></g></f></e></d></c>"
      "</b></a>",
      "<n1/>",
      "<r><n1/><n2/><n1/><x:y xmlns:x=\"u\" x:a=\"b\"/></r><!-- cut",
  };
  std::vector<std::vector<uint8_t>> out;
  // The terminating zero is left out of the seed.
  for (const char* seed : seeds) out.emplace_back(seed, seed + std::char_traits<char>::length(seed));
  return out;
}
