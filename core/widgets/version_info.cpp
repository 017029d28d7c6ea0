/*
 * Looks up the program's version texts in a table linked into the executable and keeps copies of
 * them by type. The constructor without a table takes the weak symbol's address; from either
 * constructor the lookup goes key by key, each a linear search of the table.
 */
#include "widgets/version_info.h"

#include <cstring>

// Defined by the version table the build generates into a program; absent in others.
extern "C" const mav::VersionResource mavProgramVersionResource __attribute__((weak));

namespace mav {

const VersionResource* ProgramVersionResource() {
  // An undefined weak symbol has the address null, which the lookup takes as no table.
  const VersionResource* resource = &mavProgramVersionResource;
  return resource;
}

bool VerQueryValue(const VersionResource* Resource, const char* Path, QString& Value) {
  if (!Resource || !Resource->Entries) return false;
  for (int i = 0; i < Resource->Count; ++i) {
    if (std::strcmp(Resource->Entries[i].Path, Path) != 0) continue;
    Value = QString::fromUtf8(Resource->Entries[i].Value);
    return true;
  }
  return false;
}

TmavVersionInfo::TmavVersionInfo(QObject* owner) : TmavVersionInfo(owner, ProgramVersionResource()) {}

TmavVersionInfo::TmavVersionInfo(QObject* owner, const VersionResource* Resource) : QObject(owner) {
  SetVersionInfo(Resource);
}

void TmavVersionInfo::SetVersionInfo(const VersionResource* Resource) {
  // The order must match TVersionType, which indexes Values: key 2, FileVersion, lands where
  // vtFileVersion reads.
  static const char* const kKeys[] = {"CompanyName",      "FileDescription", "FileVersion", "InternalName",
                                      "LegalCopyright",   "LegalTradeMark",  "OriginalFileName",
                                      "ProductName",      "ProductVersion",  "Comments"};
  for (QString& value : Values) value.clear();
  if (!Resource || Resource->Count <= 0) return;
  for (int i = 0; i < 10; ++i) {
    const std::string path = std::string(kVersionBlockPrefix) + kKeys[i];
    QString value;
    if (VerQueryValue(Resource, path.c_str(), value)) Values[i] = value;
  }
}

}  // namespace mav
