/*
 * Converts GUIDs to and from text at run time, using the same parser as the compile-time
 * constants.
 */
#include "guid.h"

#include <cstdio>

namespace mav::com {

std::optional<GUID> GuidFromString(std::string_view text) {
  GUID guid;
  if (!detail::ParseGuid(text, guid)) return std::nullopt;
  return guid;
}

// The temporary string lives until the full expression ends, so the view stays valid during the
// call.
std::optional<GUID> GuidFromString(const QString& text) {
  return GuidFromString(std::string_view(text.toStdString()));
}

std::string GuidToString(const GUID& g) {
  // The text takes 38 characters plus the terminator.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buffer;
}

QString GuidToQString(const GUID& guid) { return QString::fromStdString(GuidToString(guid)); }

}  // namespace mav::com
