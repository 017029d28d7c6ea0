#!/usr/bin/env python3
"""Writes the C++ declarations and metadata tables of mavArc's type library from mavArc.idl.txt.

    python3 generate_typelib.py            (writes mavarc_tlb.h, mavarc_tlb_info.h, mavarc_tlb_info.cpp)
    python3 generate_typelib.py --check    (exit status 1 when a written file differs)

The consistency test of the type library reads the description again and compares it with the
compiled tables, so an edit of the description without a new run fails the tests.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "mavArc.idl.txt")

SCALARS = {
    # type: (C++ in, C++ out element, VARTYPE)
    "BSTR": ("const QString&", "QString", "VT_BSTR"),
    "I4": ("int32_t", "int32_t", "VT_I4"),
    "I2": ("int16_t", "int16_t", "VT_I2"),
    "BOOL": ("VARIANT_BOOL", "VARIANT_BOOL", "VT_BOOL"),
    "DATE": ("double", "double", "VT_DATE"),
    "R8": ("double", "double", "VT_R8"),
    "VARIANT": ("const Variant&", "Variant", "VT_VARIANT"),
    "IUnknown": ("IUnknown*", "IUnknown*", "VT_UNKNOWN"),
    "IDispatch": ("IDispatch*", "IDispatch*", "VT_DISPATCH"),
    "IFontDisp": ("IFontDisp*", "IFontDisp*", "VT_DISPATCH"),
}
FIELD_TYPES = {"BSTR": "QString", "I4": "int32_t", "I2": "int16_t", "BOOL": "VARIANT_BOOL", "DATE": "double",
               "R8": "double"}


def unquote(text):
    text = text.strip()
    if text == "-":
        return None
    if not (text.startswith('"') and text.endswith('"')):
        raise SystemExit("expected a quoted text: " + text)
    return text[1:-1]


def parse(path):
    lib = {}
    aliases, enums, records, interfaces, coclasses, pages, descriptions = [], [], [], [], [], [], {}
    current = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("  "):
                body = line.strip()
                kind = current[0]
                if kind == "enum":
                    name, value = body.split()
                    current[1]["values"].append((name, int(value)))
                elif kind == "record":
                    offset, name, type_ = body.split()
                    current[1]["fields"].append((int(offset), name, type_))
                elif kind == "interface":
                    head, _, params = body.partition(" : ")
                    dispid, mkind, name = head.split()
                    plist = []
                    if params:
                        for p in params.split(", "):
                            d, t, n = p.split()
                            plist.append((d, t, n))
                    current[1]["members"].append((int(dispid), mkind, name, plist))
                continue
            word, _, rest = line.partition(" ")
            if word == "library":
                name, guid, version, locale, help_ = rest.split(" ", 4)
                major, minor = version.split(".")
                lib = dict(name=name, guid=guid, major=int(major), minor=int(minor), locale=locale,
                           help=unquote(help_))
            elif word == "alias":
                name, guid, type_ = rest.split()
                aliases.append(dict(name=name, guid=guid, type=type_))
            elif word == "enum":
                name, guid = rest.split()
                current = ("enum", dict(name=name, guid=guid, values=[]))
                enums.append(current[1])
            elif word == "record":
                name, guid, size = rest.split()
                current = ("record", dict(name=name, guid=guid, size=int(size), fields=[]))
                records.append(current[1])
            elif word == "interface":
                name, guid, kind, count, help_ = rest.split(" ", 4)
                current = ("interface", dict(name=name, guid=guid, dual=kind == "dual", count=int(count),
                                             help=unquote(help_), members=[]))
                interfaces.append(current[1])
            elif word == "coclass":
                name, guid, progid, default, events, flags, help_ = rest.split(" ", 6)
                coclasses.append(dict(name=name, guid=guid, progid=progid, default=default,
                                      events=None if events == "-" else events, flags=flags.split(","),
                                      help=unquote(help_)))
            elif word == "description":
                name, text = rest.split(" ", 1)
                descriptions[name] = unquote(text)
            elif word == "page":
                name, guid, progid, text = rest.split(" ", 3)
                pages.append(dict(name=name, guid=guid, progid=progid, description=unquote(text)))
            else:
                raise SystemExit("unknown line: " + line)
    return dict(lib=lib, aliases=aliases, enums=enums, records=records, interfaces=interfaces,
                coclasses=coclasses, pages=pages, descriptions=descriptions)


class Types:
    def __init__(self, tl):
        self.aliases = {a["name"]: a["type"] for a in tl["aliases"]}
        self.enums = {e["name"] for e in tl["enums"]}
        self.records = {r["name"] for r in tl["records"]}
        self.duals = {i["name"] for i in tl["interfaces"] if i["dual"]}
        self.coclasses = {c["name"]: c["default"] for c in tl["coclasses"]}

    def resolve(self, t):
        if t in self.coclasses:
            return self.coclasses[t]
        return t

    def vartype(self, t):
        t = self.resolve(t)
        if t.endswith("*") and t[:-1] in self.records:
            return "VT_EMPTY"
        m = re.fullmatch(r"SAFEARRAY\((\w+)\)", t)
        if m:
            return "VT_ARRAY | " + self.vartype(m.group(1))
        if t in self.aliases:
            return self.vartype(self.aliases[t])
        if t in SCALARS:
            return SCALARS[t][2]
        if t in self.enums:
            return "VT_I4"
        if t in self.duals:
            return "VT_DISPATCH"
        if t in self.records:
            return "VT_EMPTY"
        raise SystemExit("unknown type " + t)

    def is_record(self, t):
        t = self.resolve(t)
        return t in self.records or (t.endswith("*") and t[:-1] in self.records)

    def cpp(self, direction, t):
        t = self.resolve(t)
        if t.endswith("*") and t[:-1] in self.records:
            return t if direction == "in" else t + "*"
        array = re.fullmatch(r"SAFEARRAY\((\w+)\)", t)
        if array:
            return "const SafeArray&" if direction == "in" else "SafeArray*"
        if t in SCALARS:
            cin, cout, _ = SCALARS[t]
            return cin if direction == "in" else cout + "*"
        if t in self.aliases or t in self.enums:
            return t if direction == "in" else t + "*"
        if t in self.records:
            return t + "*" if direction in ("in", "inout") else t + "**"
        if t in self.duals:
            return t + "*" if direction == "in" else t + "**"
        raise SystemExit("unknown type " + t)

    def field(self, t):
        if t.endswith("*"):
            return t
        if t in FIELD_TYPES:
            return FIELD_TYPES[t]
        if t in self.aliases or t in self.enums:
            return t
        if t in self.duals:
            return "mav::com::ComPtr<%s>" % t
        raise SystemExit("unknown field type " + t)

    def pointer_free(self, record):
        return all(t not in ("BSTR",) and t not in self.duals and not t.endswith("*") for _, _, t in record["fields"])

    def has_pointer_field(self, record):
        return any(t.endswith("*") for _, _, t in record["fields"])


def method_name(kind, name):
    return {"get": "get_", "put": "put_", "putref": "putref_", "method": ""}[kind] + name


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


HEADER = "// Generated by generate_typelib.py from mavArc.idl.txt: edit the description and run it again.\n"


def write_tlb(tl, types):
    out = [HEADER, "#pragma once\n",
           "// The type library of mavArc: identifiers, enumerations, aliases, the dual interfaces in member\n"
           "// order and the records that cross the automation boundary.\n",
           "#include <QString>\n\n#include <cstddef>\n#include <cstdint>\n\n",
           '#include "automation/dispatch.h"\n#include "automation/font.h"\n#include "automation/task_allocator.h"\n#include "automation/variant.h"\n\n',
           "namespace Mavarc_tlb {\n\n",
           "using mav::com::CLSID;\nusing mav::com::GUID;\nusing mav::com::HRESULT;\nusing mav::com::IDispatch;\n"
           "using mav::com::IFontDisp;\nusing mav::com::IID;\nusing mav::com::IUnknown;\nusing mav::com::SafeArray;\nusing mav::com::Variant;\n"
           "using mav::com::VARIANT_BOOL;\n\n"]
    lib = tl["lib"]
    out.append('inline constexpr GUID LIBID_mavArc = mav::com::MakeGuid("%s");\n' % lib["guid"])
    out.append("inline constexpr int LibraryVersionMajor = %d;\ninline constexpr int LibraryVersionMinor = %d;\n"
               % (lib["major"], lib["minor"]))
    out.append("inline constexpr uint32_t LibraryLocale = %s;\n" % lib["locale"])
    out.append("inline constexpr char LibraryHelpString[] = %s;\n\n" % cpp_string(lib["help"]))
    out.append("// Interfaces.\n")
    for i in tl["interfaces"]:
        out.append('inline constexpr IID IID_%s = mav::com::MakeGuid("%s");\n' % (i["name"], i["guid"]))
    out.append("\n// Classes.\n")
    for c in tl["coclasses"]:
        out.append('inline constexpr CLSID CLASS_%s = mav::com::MakeGuid("%s");\n' % (c["name"], c["guid"]))
    out.append("\n// Property pages of the view control.\n")
    for p in tl["pages"]:
        out.append('inline constexpr CLSID CLASS_%s = mav::com::MakeGuid("%s");\n' % (p["name"], p["guid"]))
    out.append("\n// Aliases.\n")
    for a in tl["aliases"]:
        out.append("using %s = %s;\n" % (a["name"], FIELD_TYPES[a["type"]]))
        out.append('inline constexpr GUID GUID_%s = mav::com::MakeGuid("%s");\n' % (a["name"], a["guid"]))
    out.append("\n// Enumerations.\n")
    for e in tl["enums"]:
        out.append('inline constexpr GUID GUID_%s = mav::com::MakeGuid("%s");\n' % (e["name"], e["guid"]))
        values = ", ".join("%s = %d" % v for v in e["values"])
        out.append("enum %s : int32_t { %s };\n" % (e["name"], values))
    out.append("\n// Records (declared after the interfaces, which they may hold).\n")
    for r in tl["records"]:
        out.append('inline constexpr GUID GUID_%s = mav::com::MakeGuid("%s");\n' % (r["name"], r["guid"]))
        out.append("struct %s;\n" % r["name"])
    out.append("\n")
    for i in tl["interfaces"]:
        if i["dual"]:
            out.append("struct %s;\n" % i["name"])
    out.append("\n")
    for i in tl["interfaces"]:
        if not i["dual"]:
            continue
        if i["help"]:
            out.append("//! %s\n" % i["help"])
        out.append("struct %s : IDispatch {\n" % i["name"])
        out.append("  static constexpr const IID& Iid = IID_%s;\n" % i["name"])
        for dispid, kind, name, params in i["members"]:
            args = ", ".join("%s %s" % (types.cpp(d, t), n) for d, t, n in params)
            out.append("  virtual HRESULT %s(%s) = 0;\n" % (method_name(kind, name), args))
        out.append("\nprotected:\n  ~%s() = default;\n};\n\n" % i["name"])
    for r in tl["records"]:
        out.append("struct %s {\n" % r["name"])
        for offset, name, t in r["fields"]:
            init = "" if types.field(t).startswith(("QString", "mav::com::ComPtr")) else (
                " = nullptr" if t.endswith("*") else "{}")
            out.append("  %s %s%s;\n" % (types.field(t), name, init))
        out.append("};\n")
        if types.pointer_free(r) or types.has_pointer_field(r):
            out.append("static_assert(sizeof(%s) == %d);\n" % (r["name"], r["size"]))
            for offset, name, t in r["fields"]:
                if t.endswith("*"):
                    continue
                out.append("static_assert(offsetof(%s, %s) == %d);\n" % (r["name"], name, offset))
        out.append("\n")
    out.append("// Free helpers: a record handed out by a member goes back with its strings, interfaces and\n"
               "// element arrays.\n")
    for r in tl["records"]:
        out.append("inline void Free%s(%s* record) {\n" % (r["name"], r["name"]))
        for offset, name, t in r["fields"]:
            if t.endswith("*"):
                out.append("  if (record) mav::com::TaskMemFree(record->%s);\n" % name)
        out.append("  mav::com::TaskDelete(record);\n}\n")
    out.append("\n}  // namespace Mavarc_tlb\n")
    return "".join(out)


def write_info_header(tl, types):
    out = [HEADER, "#pragma once\n",
           "// The dispatch metadata of mavArc's interfaces and the tables of its classes, pages and\n"
           "// enumerations; the member defaults that objects override as their members land.\n",
           "#include <span>\n#include <string_view>\n#include <type_traits>\n\n",
           '#include "automation/dispatch.h"\n#include "automation/typelib/mavarc_tlb.h"\n\n',
           "namespace mav::com::detail {\n\n",
           "// Arguments of the library's own types.\n",
           "template <class T>\n  requires std::is_enum_v<T>\nstruct Arg<T> {\n"
           "  static T Get(CallFrame::Slot& s) { return static_cast<T>(s.in.AsI4()); }\n};\n",
           "template <class T>\n  requires std::is_enum_v<T>\nstruct Arg<T*> {\n"
           "  static T* Get(CallFrame::Slot& s) { return reinterpret_cast<T*>(&s.i4); }\n};\n",
           "//! An interface argument: the object asked for that interface; null when it has none.\n"
           "template <class T>\n  requires(std::is_base_of_v<IDispatch, T> && !std::is_same_v<IDispatch, T>)\n"
           "struct Arg<T*> {\n  static T* Get(CallFrame::Slot& s) {\n    IDispatch* object = s.in.AsDispatch();\n"
           "    void* typed = nullptr;\n    if (!object || Failed(object->QueryInterface(T::Iid, &typed)) || !typed) return nullptr;\n"
           "    s.unknown = static_cast<T*>(typed);  // released with the frame\n    return static_cast<T*>(typed);\n  }\n};\n",
           "template <class T>\n  requires(std::is_base_of_v<IDispatch, T> && !std::is_same_v<IDispatch, T>)\n"
           "struct Arg<T**> {\n  static T** Get(CallFrame::Slot& s) { return reinterpret_cast<T**>(&s.dispatch); }\n};\n\n",
           "}  // namespace mav::com::detail\n\n",
           "namespace Mavarc_tlb {\n\n",
           "//! A class of the library.\nstruct CoClassInfo {\n  std::string_view Name;\n  CLSID Clsid;\n"
           "  std::string_view ProgId;\n  IID DefaultIid;\n  //! GUID_NULL when the class raises no events.\n"
           "  IID EventIid;\n  bool Creatable;\n  bool Hidden;\n  bool Control;\n"
           "  //! The help string of the class; empty when it has none.\n  std::string_view HelpString;\n"
           "  //! The registry description.\n  std::string_view Description;\n};\n\n",
           "//! A property page of the view control.\nstruct PageInfo {\n  std::string_view Name;\n  CLSID Clsid;\n"
           "  std::string_view ProgId;\n  std::string_view Description;\n};\n\n",
           "//! An interface of the library: its members as the description declares them (none yet for an\n"
           "//! interface whose members come later) and the count it declares.\nstruct InterfaceSummary {\n"
           "  std::string_view Name;\n  IID Iid;\n  bool Dual;\n  size_t DeclaredMembers;\n"
           "  std::string_view HelpString;\n  const mav::com::InterfaceInfo* Info;\n};\n\n",
           "struct EnumValue {\n  std::string_view Enum;\n  std::string_view Name;\n  int32_t Value;\n};\n\n",
           "struct RecordSummary {\n  std::string_view Name;\n  GUID Guid;\n  //! Under 32-bit pointers.\n"
           "  size_t Size32;\n  //! sizeof in this build.\n  size_t Size;\n};\n\n",
           "namespace info {\n"]
    for i in tl["interfaces"]:
        out.append("extern const mav::com::InterfaceInfo %s;\n" % i["name"])
    out.append("}  // namespace info\n\n")
    out.append("extern const std::span<const CoClassInfo> CoClasses;\nextern const std::span<const PageInfo> Pages;\n"
               "extern const std::span<const InterfaceSummary> Interfaces;\n"
               "extern const std::span<const EnumValue> EnumValues;\nextern const std::span<const RecordSummary> Records;\n"
               "//! The class of a CLSID; nullptr when the library has none.\nconst CoClassInfo* FindCoClass(const CLSID& clsid);\n\n")
    for i in tl["interfaces"]:
        if not i["dual"]:
            continue
        out.append("//! %s with every member answering Missing(); objects override what they implement.\n" % i["name"])
        out.append("class %sDefaults : public mav::com::DispatchImpl<%s, info::%s> {\npublic:\n"
                   % (i["name"], i["name"], i["name"]))
        for dispid, kind, name, params in i["members"]:
            args = ", ".join(types.cpp(d, t) for d, t, n in params)
            out.append("  HRESULT %s(%s) override { return Missing(); }\n" % (method_name(kind, name), args))
        out.append("\nprotected:\n  ~%sDefaults() = default;\n"
                   "  //! The answer of a member the object does not implement yet.\n"
                   "  virtual HRESULT Missing() = 0;\n};\n\n" % i["name"])
    out.append("}  // namespace Mavarc_tlb\n")
    return "".join(out)


def write_info_source(tl, types):
    out = [HEADER, '#include "automation/typelib/mavarc_tlb_info.h"\n\n', "namespace Mavarc_tlb {\n",
           "namespace {\n\nusing namespace mav::com;\n\n"]
    dirs = {"in": "ParamDir::In", "out": "ParamDir::Out", "inout": "ParamDir::InOut", "retval": "ParamDir::RetVal"}
    kinds = {"get": "MemberKind::Get", "put": "MemberKind::Put", "putref": "MemberKind::PutRef",
             "method": "MemberKind::Method"}
    for i in tl["interfaces"]:
        for index, (dispid, kind, name, params) in enumerate(i["members"]):
            if params:
                plist = ", ".join('{"%s", %s, %s}' % (n, types.vartype(t), dirs[d]) for d, t, n in params)
                out.append("constexpr ParamInfo k%s_%d[] = {%s};\n" % (i["name"], index, plist))
        if i["members"]:
            out.append("constexpr MemberInfo k%sMembers[] = {\n" % i["name"])
            for index, (dispid, kind, name, params) in enumerate(i["members"]):
                plist = "k%s_%d" % (i["name"], index) if params else "{}"
                thunk = "nullptr"
                if i["dual"] and not any(types.is_record(t) for _, t, _ in params):
                    thunk = "&Thunk<&%s::%s>" % (i["name"], method_name(kind, name))
                out.append('    {"%s", %d, %s, %s, %s},\n' % (name, dispid, kinds[kind], plist, thunk))
            out.append("};\n\n")
    out.append("constexpr CoClassInfo kCoClasses[] = {\n")
    for c in tl["coclasses"]:
        help_ = c["help"] or ""
        description = tl["descriptions"].get(c["name"], help_)
        event = "IID_%s" % c["events"] if c["events"] else "GUID_NULL"
        out.append('    {"%s", CLASS_%s, "%s", IID_%s, %s, %s, %s, %s, %s, %s},\n'
                   % (c["name"], c["name"], c["progid"], c["default"], event,
                      "true" if "creatable" in c["flags"] else "false",
                      "true" if "hidden" in c["flags"] else "false",
                      "true" if "control" in c["flags"] else "false", cpp_string(help_), cpp_string(description)))
    out.append("};\n\nconstexpr PageInfo kPages[] = {\n")
    for p in tl["pages"]:
        out.append('    {"%s", CLASS_%s, "%s", %s},\n' % (p["name"], p["name"], p["progid"], cpp_string(p["description"])))
    out.append("};\n\nconstexpr EnumValue kEnumValues[] = {\n")
    for e in tl["enums"]:
        for name, value in e["values"]:
            out.append('    {"%s", "%s", %s},\n' % (e["name"], name, name))
    out.append("};\n\nconstexpr RecordSummary kRecords[] = {\n")
    for r in tl["records"]:
        out.append('    {"%s", GUID_%s, %d, sizeof(%s)},\n' % (r["name"], r["name"], r["size"], r["name"]))
    out.append("};\n\n}  // namespace\n\nnamespace info {\n")
    for i in tl["interfaces"]:
        members = "k%sMembers" % i["name"] if i["members"] else "{}"
        out.append('const InterfaceInfo %s{IID_%s, "%s", %s};\n' % (i["name"], i["name"], i["name"], members))
    out.append("}  // namespace info\n\nnamespace {\nconstexpr InterfaceSummary kInterfaces[] = {\n")
    for i in tl["interfaces"]:
        out.append('    {"%s", IID_%s, %s, %d, %s, &info::%s},\n'
                   % (i["name"], i["name"], "true" if i["dual"] else "false", i["count"], cpp_string(i["help"] or ""),
                      i["name"]))
    out.append("};\n}  // namespace\n\n")
    out.append("const std::span<const CoClassInfo> CoClasses{kCoClasses};\nconst std::span<const PageInfo> Pages{kPages};\n"
               "const std::span<const InterfaceSummary> Interfaces{kInterfaces};\n"
               "const std::span<const EnumValue> EnumValues{kEnumValues};\n"
               "const std::span<const RecordSummary> Records{kRecords};\n\n"
               "const CoClassInfo* FindCoClass(const CLSID& clsid) {\n  for (const auto& c : kCoClasses)\n"
               "    if (c.Clsid == clsid) return &c;\n  return nullptr;\n}\n\n}  // namespace Mavarc_tlb\n")
    return "".join(out)


def main():
    tl = parse(SOURCE)
    types = Types(tl)
    files = {
        "mavarc_tlb.h": write_tlb(tl, types),
        "mavarc_tlb_info.h": write_info_header(tl, types),
        "mavarc_tlb_info.cpp": write_info_source(tl, types),
    }
    check = "--check" in sys.argv
    stale = []
    for name, text in files.items():
        path = os.path.join(HERE, name)
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old != text:
            stale.append(name)
            if not check:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
    if check and stale:
        print("stale: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
