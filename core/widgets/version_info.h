#pragma once
// The running program's version texts: a table that the build generates for each program
// (cmake/MavVersionInfo.cmake), read under "StringFileInfo\\041904E3\\<key>".
#include <QObject>
#include <QString>
#include <array>

namespace mav {

//! The block of the Russian language and the Windows Cyrillic code page: 26 characters, every
//! separator two backslashes.
inline constexpr char kVersionBlockPrefix[] = "StringFileInfo\\\\041904E3\\\\";
static_assert(sizeof(kVersionBlockPrefix) == 27);

//! One value of a version table: its path ("StringFileInfo\\<language and code page>\\<key>") and text.
struct VersionResourceEntry {
  const char* Path;
  const char* Value;
};

//! A program's version table.
struct VersionResource {
  const VersionResourceEntry* Entries;
  int Count;
};

//! The table of the running program, or null for a program built without one.
const VersionResource* ProgramVersionResource();

//! The value at a path of a table; false when the table has none.
bool VerQueryValue(const VersionResource* Resource, const char* Path, QString& Value);

enum TVersionType {
  vtCompanyName,
  vtFileDescription,
  vtFileVersion,
  vtInternalName,
  vtLegalCopyright,
  vtLegalTradeMark,
  vtOriginalFileName,
  vtProductName,
  vtProductVersion,
  vtComments
};

class TmavVersionInfo : public QObject {
  Q_OBJECT
public:
  //! Reads the running program's texts.
  explicit TmavVersionInfo(QObject* owner = nullptr);
  //! Reads the texts of a table (none for null).
  TmavVersionInfo(QObject* owner, const VersionResource* Resource);

  //! Reads the ten values of the Russian, Windows-Cyrillic block; a missing one stays empty.
  void SetVersionInfo(const VersionResource* Resource);
  QString GetVersionInfo(TVersionType Type) const { return Values[Type]; }
  QString GetCompanyName() const { return Values[vtCompanyName]; }
  QString GetFileDescription() const { return Values[vtFileDescription]; }
  QString GetFileVersion() const { return Values[vtFileVersion]; }
  QString GetInternalName() const { return Values[vtInternalName]; }
  QString GetLegalCopyright() const { return Values[vtLegalCopyright]; }
  QString GetLegalTradeMark() const { return Values[vtLegalTradeMark]; }
  QString GetOriginalFileName() const { return Values[vtOriginalFileName]; }
  QString GetProductName() const { return Values[vtProductName]; }
  QString GetProductVersion() const { return Values[vtProductVersion]; }
  QString GetComments() const { return Values[vtComments]; }

private:
  std::array<QString, 10> Values;
};

}  // namespace mav
