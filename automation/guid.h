/*
 * Defines the GUID value type, its text parser, the well-known interface ids and a hash for
 * unordered containers. One constexpr parser serves both MakeGuid, which runs at compile time, and
 * GuidFromString, which runs on text met at run time. Malformed text therefore stops the build in
 * the first case and gives nullopt in the second.
 */
#pragma once
// Globally unique identifiers of classes, interfaces and libraries; their text is
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mav::com {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  constexpr bool operator==(const GUID&) const = default;
};
using IID = GUID;
using CLSID = GUID;

namespace detail {
// The value 0 to 15, or -1 for any other character, which ParseGuid detects by its sign.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
//! Parses "{8-4-4-4-12}" (braces optional); false on any other text.
constexpr bool ParseGuid(std::string_view text, GUID& out) {
  // 38 characters are the 36 of the bare form plus two braces; a single brace fails one of the
  // length or brace checks.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  uint8_t bytes[16] = {};
  int n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    // The groups have even lengths, so a pair never straddles a hyphen, and the last pair starts
    // at 34, which keeps i + 1 within the text.
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // Bytes are in text order, most significant first, whatever the machine's byte order: "00020400"
  // gives 00, 02, 04, 00 and so 0x00020400. out is written only after the whole text has passed.
  out.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
  return true;
}
}  // namespace detail

//! A GUID from its text at compile time; a malformed text does not compile.
consteval GUID MakeGuid(std::string_view text) {
  GUID guid;
  // A throw cannot be part of a constant expression, so reaching it makes the compiler reject the
  // call.
  if (!detail::ParseGuid(text, guid)) throw "malformed GUID text";
  return guid;
}

//! The GUID of a text with or without braces, any letter case; nullopt when malformed.
std::optional<GUID> GuidFromString(std::string_view text);
std::optional<GUID> GuidFromString(const QString& text);
//! "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(const GUID& guid);
QString GuidToQString(const GUID& guid);

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_IConnectionPointContainer = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnectionPoints = MakeGuid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IEnumConnections = MakeGuid("{B196B287-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IPropertyNotifySink = MakeGuid("{9BFBBC02-EFF1-101A-84ED-00AA00341D07}");
inline constexpr IID IID_IFontDisp = MakeGuid("{BEF6E003-A874-101A-8BBA-00AA00300CAB}");

// Packs the 16 bytes into two 64-bit halves. Multiplying one before the xor keeps GUIDs with two
// equal halves from all hashing the same value, 0.
struct GuidHash {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a = (uint64_t(g.Data1) << 32) | (uint64_t(g.Data2) << 16) | g.Data3;
    uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = (b << 8) | g.Data4[i];
    return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

}  // namespace mav::com
