#pragma once
// Base of every program's settings object. A program's settings class derives from it and
// declares its settings as Qt properties (STORED, the default); they are kept under the current
// user's key root + "\" + section, one value per property, named like the property:
//   bool                           string "True" or "False"
//   int, uint, short, ushort, char integer; a uint keeps its 32 bits (0xFF00000F reads back)
//   long, qlonglong, ulong, ...    string, decimal
//   enum (Q_ENUM)                  string, the enumerator's name ("llCountRecord"); decimal when
//                                  the value has no name
//   flags (Q_FLAG)                 string, the names joined by "|" ("" for none); decimal when
//                                  the names do not give the value back
//   double, float                  string, the shortest decimal that reads back exactly
//                                  ("0.1", "1e+300", "-inf", "nan")
//   QString                        string
//   QByteArray                     binary
//   QDateTime                      string "yyyy-MM-ddTHH:mm:ss.zzz", local time; "" when invalid
//   QStringList                    sub-key named like the property: integer "Count", strings
//                                  "Item0" ... (the sub-key is written anew each time)
//   QObject* (not null)            sub-key named like the property, holding that object's
//                                  properties the same way (objectName is not stored)
// Read leaves a property unchanged when its value is missing, of another kind, or does not fit
// the property (no such enumerator, a number out of range). For bool it takes, besides "True" and
// "False" in any case, a decimal text or an integer value (non-zero is true). A stored property
// of any other type raises mav::Exception when Write, or Read of an existing key, comes to it;
// a failed Write saves nothing.
//
// The start entry is the string value named like the section under the current user's
// "Software\Microsoft\Windows\CurrentVersion\Run": the quoted executable path, a blank and
// AutoRunArguments, trimmed. It lives in the registry only.
#include <QObject>
#include <QString>

namespace mav {

//! Whether a settings object may enter its program into the start at logon.
enum class AutoRunPolicy : bool { NotAllowed = false, Allowed = true };

class TmavAppRegistryStorage : public QObject {
  Q_OBJECT

public:
  //! The settings of a program: root is the key of all programs' settings (for example
  //! "Software\MAV\ArcProgram"), section the program's sub-key and start entry name.
  TmavAppRegistryStorage(QString root, QString section, AutoRunPolicy autoRun);
  ~TmavAppRegistryStorage() override;

  //! Saves every stored property and, when start at logon is allowed, writes the start entry
  //! while AutoRun is set and deletes it otherwise; in one save of the user's registry.
  virtual void Write();
  //! Loads the stored properties found, then sets AutoRun when the start entry is not empty
  //! (whether or not start at logon is allowed).
  virtual void Read();

  //! The key of all programs' settings.
  const QString& Root() const { return root_; }
  //! The program's sub-key.
  const QString& Section() const { return section_; }
  //! The settings key: root + "\" + section.
  QString SettingsPath() const;
  //! The text of the start entry: the quoted executable path, a blank and the arguments, trimmed.
  QString AutoRunCommand() const;
  //! The desktop autostart entry kept with the start entry: "<dir>/<section>.desktop" in
  //! "$MAV_REGISTRY_DIR/autostart" when that is set, else "$XDG_CONFIG_HOME/autostart"
  //! (default ~/.config/autostart); "" when no folder is known.
  QString AutostartEntryPath() const;

  //! The program may start at logon; only then does Write touch the start entry.
  const bool IsAutoRunAllowed;
  //! The program starts at logon.
  bool AutoRun = false;
  //! Command-line arguments of the start at logon.
  QString AutoRunArguments;

private:
  QString root_;
  QString section_;
};

}  // namespace mav
