/*
 * Saves and loads a settings object by walking its Qt properties and mapping each to a registry
 * value, or to a sub-key for lists and child objects. Write goes through WriteObject and
 * WriteProperty, Read through ReadObject and ReadValue, and both recurse into children with a
 * shared set of visited objects that ends cycles. The two directions must agree on the form of
 * each type, so a change to one switch needs the matching change in the other. AutoRun is no
 * property: it is derived from the start entry, which Write also mirrors to a desktop file after
 * the registry batch is committed.
 */
#include "app/app_registry_storage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QStringList>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "platform/exceptions.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace mav {
namespace {

constexpr RegistryRoot kRoot = RegistryRoot::CurrentUser;
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The quotes make the T a literal character. Writing and parsing share this format, so times keep
// milliseconds but no zone.
constexpr char kDateTimeFormat[] = "yyyy-MM-dd'T'HH:mm:ss.zzz";

std::string Utf8(const QString& text) { return text.toStdString(); }

// applicationFilePath needs an application object, so a program that has not made one takes the
// path from OwnProgramFile instead.
std::string ExecutablePath() {
  if (QCoreApplication::instance()) return Utf8(QCoreApplication::applicationFilePath());
  return OwnProgramFile();
}

// Drops blanks and control characters at both ends.
QString TrimControls(const QString& text) {
  qsizetype first = 0, last = text.size();
  while (first < last && text[first].unicode() <= ' ') ++first;
  while (last > first && text[last - 1].unicode() <= ' ') --last;
  return text.mid(first, last - first);
}

// T decides the digits: 0.1f formatted as float gives "0.1", while widened to double first it
// would give "0.10000000149011612". The shortest form of a double takes at most 24 characters, so
// the buffer cannot run out. The decimal point does not depend on the locale.
template <class T>
std::string NumberText(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <class T>
std::optional<T> ParseNumber(const std::string& text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12 " stops before the blank and is refused, as are an
  // empty text, a value too large for T, and "-1" for an unsigned T.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool IsQObjectPointer(const QMetaProperty& property) {
  return property.metaType().flags().testFlag(QMetaType::PointerToQObject);
}

// Being noreturn, it lets ReadValue end its default case without a return value.
[[noreturn]] void Unsupported(const QMetaProperty& property) {
  throw Exception(std::string("Settings property '") + property.name() + "' of type '" +
                  property.metaType().name() + "' cannot be stored");
}

std::string SubKeyPath(const RegistryKey& key, const char* name) { return key.Path() + "\\" + name; }

// The enumeration or flags text of a property's value.
std::string EnumText(const QMetaProperty& property, int value) {
  const QMetaEnum meta = property.enumerator();
  if (property.isFlagType()) {
    const QByteArray keys = meta.valueToKeys(value);
    bool ok = false;
    const int back = keys.isEmpty() ? 0 : meta.keysToValue(keys.constData(), &ok);
    // valueToKeys can drop bits that have no name, so the names count only if they convert back to
    // the same value. With A=1 and B=2, 3 passes as names, but 5 gives just "A", which converts
    // back to 1, so "5" is written. Zero without a named key passes as "".
    if ((keys.isEmpty() || ok) && back == value) return keys.toStdString();
  } else if (const char* key = meta.valueToKey(value)) {
    return key;
  }
  return std::to_string(value);
}

std::optional<int> EnumValue(const QMetaProperty& property, const std::string& text) {
  const QMetaEnum meta = property.enumerator();
  // Reads back the "" that EnumText writes for a zero without a name.
  if (property.isFlagType() && text.empty()) return 0;
  bool ok = false;
  const int value = property.isFlagType() ? meta.keysToValue(text.c_str(), &ok) : meta.keyToValue(text.c_str(), &ok);
  if (ok) return value;
  // Names are tried first, then the decimal text that EnumText falls back to. A text that is
  // neither gives nullopt, and the property keeps its value.
  return ParseNumber<int>(text);
}

// ReadValue has already turned away missing and binary values, so what is not an integer here is
// read as text. "TRUE", "2" and integer 1 all give true; "yes" gives nullopt.
std::optional<bool> BoolValue(const RegistryKey& key, const std::string& name) {
  if (key.GetDataType(name) == RegistryDataType::Integer) return key.ReadInteger(name) != 0;
  const QString text = QString::fromStdString(key.ReadString(name));
  if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  int number = 0;
  if (TryStrToInt(text.toStdString(), number)) return number != 0;
  return std::nullopt;
}

// The integer value if it fits the range [low, high].
std::optional<int> IntegerValue(const RegistryKey& key, const std::string& name, long long low, long long high) {
  if (key.GetDataType(name) != RegistryDataType::Integer) return std::nullopt;
  const int value = key.ReadInteger(name);
  // The bounds are long long so that the limits of each caller's type compare without conversion.
  // Out-of-range values are refused, not cut down: 70000 for a short would otherwise turn into
  // 4464.
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Declared ahead because WriteProperty and WriteObject call each other. firstProperty is the index
// to start from, which lets callers skip the properties of a base class.
void WriteObject(RegistryKey& key, const QObject& object, int firstProperty, std::set<const QObject*>& seen);
void ReadObject(const RegistryKey& key, QObject& object, int firstProperty, std::set<const QObject*>& seen);

void WriteProperty(RegistryKey& key, const QObject& object, const QMetaProperty& property,
                   std::set<const QObject*>& seen) {
  const std::string name = property.name();
  const QVariant value = property.read(&object);
  // Enumerations and object pointers are handled before the switch because their type ids are not
  // among its cases and would end in Unsupported.
  if (property.isEnumType()) {
    key.WriteString(name, EnumText(property, value.toInt()));
    return;
  }
  if (IsQObjectPointer(property)) {
    // A child already visited is skipped, so a child pointing back to its parent does not recurse
    // forever. An object reachable through two properties is stored only under the first one
    // reached.
    if (QObject* child = value.value<QObject*>(); child && !seen.count(child)) {
      auto sub = *Registry::OpenKey(kRoot, SubKeyPath(key, property.name()), true);
      // Starting after QObject's own properties leaves out objectName.
      WriteObject(sub, *child, QObject::staticMetaObject.propertyCount(), seen);
    }
    return;
  }
  switch (property.metaType().id()) {
    case QMetaType::Bool:
      key.WriteString(name, value.toBool() ? "True" : "False");
      break;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      key.WriteInteger(name, value.toInt());
      break;
    case QMetaType::UInt:
      // The registry integer is signed, so the same 32 bits are stored: 0xFF00000F goes in as
      // -16777201, and ReadValue casts it back to uint.
      key.WriteInteger(name, static_cast<int32_t>(value.toUInt()));
      break;
    case QMetaType::Long:
    // Registry integers are handled as 32 bits here, so the wider types go out as decimal text.
    case QMetaType::LongLong:
      key.WriteString(name, std::to_string(value.toLongLong()));
      break;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      key.WriteString(name, std::to_string(value.toULongLong()));
      break;
    case QMetaType::Double:
      key.WriteString(name, NumberText(value.toDouble()));
      break;
    case QMetaType::Float:
      key.WriteString(name, NumberText(value.toFloat()));
      break;
    case QMetaType::QString:
      key.WriteString(name, Utf8(value.toString()));
      break;
    case QMetaType::QByteArray: {
      // The named copy keeps the bytes alive while WriteBinary reads through the pointer.
      const QByteArray bytes = value.toByteArray();
      key.WriteBinary(name, {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())});
      break;
    }
    case QMetaType::QDateTime: {
      const QDateTime time = value.toDateTime();
      // An invalid time is written as "" rather than skipped, so that reading can tell "set to no
      // time" from "never saved".
      key.WriteString(name, time.isValid() ? Utf8(time.toLocalTime().toString(kDateTimeFormat)) : "");
      break;
    }
    case QMetaType::QStringList: {
      const QStringList items = value.toStringList();
      const std::string path = SubKeyPath(key, property.name());
      // Must come before the key is opened for writing: if a list shrinks from three items to one,
      // the old Item1 and Item2 would otherwise stay behind.
      Registry::DeleteKey(kRoot, path);
      auto sub = *Registry::OpenKey(kRoot, path, true);
      sub.WriteInteger("Count", static_cast<int32_t>(items.size()));
      for (qsizetype i = 0; i < items.size(); ++i) sub.WriteString("Item" + std::to_string(i), Utf8(items[i]));
      break;
    }
    default:
      Unsupported(property);
  }
}

// The value of a property read from the key; an invalid QVariant leaves the property as it is.
QVariant ReadValue(const RegistryKey& key, const QMetaProperty& property) {
  const std::string name = property.name();
  const auto type = key.GetDataType(name);
  const bool isString = type == RegistryDataType::String;
  if (property.isEnumType()) {
    // The empty braces give an invalid QVariant, which ReadObject takes as "keep the current
    // value".
    if (!isString) return {};
    const auto value = EnumValue(property, key.ReadString(name));
    return value ? QVariant(*value) : QVariant();
  }
  switch (property.metaType().id()) {
    case QMetaType::Bool: {
      if (type == RegistryDataType::None || type == RegistryDataType::Binary) return {};
      const auto value = BoolValue(key, name);
      return value ? QVariant(*value) : QVariant();
    }
    case QMetaType::Int:
    case QMetaType::UInt: {
      // A uint is checked against the range of int because it was stored as a signed number; a
      // stored -1 comes back as 4294967295.
      const auto value = IntegerValue(key, name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
      if (!value) return {};
      return property.metaType().id() == QMetaType::UInt ? QVariant(static_cast<uint>(*value)) : QVariant(*value);
    }
    case QMetaType::Short: {
      const auto value = IntegerValue(key, name, std::numeric_limits<short>::min(), std::numeric_limits<short>::max());
      return value ? QVariant::fromValue(static_cast<short>(*value)) : QVariant();
    }
    case QMetaType::UShort: {
      const auto value = IntegerValue(key, name, 0, std::numeric_limits<ushort>::max());
      return value ? QVariant::fromValue(static_cast<ushort>(*value)) : QVariant();
    }
    case QMetaType::Char:
    case QMetaType::SChar: {
      const auto value = IntegerValue(key, name, std::numeric_limits<signed char>::min(),
                                      std::numeric_limits<signed char>::max());
      if (!value) return {};
      return property.metaType().id() == QMetaType::Char ? QVariant::fromValue(static_cast<char>(*value))
                                                         : QVariant::fromValue(static_cast<signed char>(*value));
    }
    case QMetaType::UChar: {
      const auto value = IntegerValue(key, name, 0, std::numeric_limits<unsigned char>::max());
      return value ? QVariant::fromValue(static_cast<unsigned char>(*value)) : QVariant();
    }
    case QMetaType::Long:
    case QMetaType::LongLong: {
      const auto value = isString ? ParseNumber<long long>(key.ReadString(name)) : std::nullopt;
      return value ? QVariant(*value) : QVariant();
    }
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const auto value = isString ? ParseNumber<unsigned long long>(key.ReadString(name)) : std::nullopt;
      return value ? QVariant(*value) : QVariant();
    }
    case QMetaType::Double: {
      const auto value = isString ? ParseNumber<double>(key.ReadString(name)) : std::nullopt;
      return value ? QVariant(*value) : QVariant();
    }
    case QMetaType::Float: {
      const auto value = isString ? ParseNumber<float>(key.ReadString(name)) : std::nullopt;
      return value ? QVariant(*value) : QVariant();
    }
    case QMetaType::QString:
      return isString ? QVariant(QString::fromStdString(key.ReadString(name))) : QVariant();
    case QMetaType::QByteArray: {
      if (type != RegistryDataType::Binary) return {};
      const auto bytes = key.ReadBinary(name);
      // This constructor copies the bytes, so the result does not depend on the local buffer.
      return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    case QMetaType::QDateTime: {
      if (!isString) return {};
      const std::string text = key.ReadString(name);
      // The QVariant made from this is itself valid although the time in it is not, so the
      // property is reset to an invalid time. Text that cannot be parsed gives an invalid QVariant
      // instead and changes nothing.
      if (text.empty()) return QDateTime();
      const QDateTime time = QDateTime::fromString(QString::fromStdString(text), kDateTimeFormat);
      return time.isValid() ? QVariant(time) : QVariant();
    }
    case QMetaType::QStringList: {
      // A list has no value of its own, so the type fetched above says nothing about it; the
      // sub-key's Count decides. A Count of 0 gives an empty list that replaces the current one,
      // while a missing or negative Count leaves the property alone.
      const auto sub = Registry::OpenKeyReadOnly(kRoot, SubKeyPath(key, property.name()));
      if (!sub || sub->GetDataType("Count") != RegistryDataType::Integer || sub->ReadInteger("Count") < 0) return {};
      QStringList items;
      for (int i = 0, count = sub->ReadInteger("Count"); i < count; ++i) {
        const std::string item = "Item" + std::to_string(i);
        // An item that is missing or not a string becomes a null string, so later items keep their
        // positions: Count 3 without Item1 still gives three entries.
        items << (sub->GetDataType(item) == RegistryDataType::String ? QString::fromStdString(sub->ReadString(item))
                                                                     : QString());
      }
      return items;
    }
    default:
      Unsupported(property);
  }
}

void WriteObject(RegistryKey& key, const QObject& object, int firstProperty, std::set<const QObject*>& seen) {
  // Marked before its properties are visited, so a child's pointer back to this object is already
  // recognised.
  seen.insert(&object);
  const QMetaObject* meta = object.metaObject();
  for (int i = firstProperty; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (property.isStored() && property.isReadable()) WriteProperty(key, object, property, seen);
  }
}

void ReadObject(const RegistryKey& key, QObject& object, int firstProperty, std::set<const QObject*>& seen) {
  seen.insert(&object);
  const QMetaObject* meta = object.metaObject();
  for (int i = firstProperty; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (!property.isStored() || !property.isReadable()) continue;
    if (IsQObjectPointer(property)) {
      // Reading never creates children: it fills the object the property already points to, so the
      // owner must have made it beforehand. The pointer property itself need not be writable.
      QObject* child = property.read(&object).value<QObject*>();
      if (!child || seen.count(child)) continue;
      // A child without a sub-key keeps its values and is not marked as visited, so another
      // property that points to it can still load it.
      if (const auto sub = Registry::OpenKeyReadOnly(kRoot, SubKeyPath(key, property.name())))
        ReadObject(*sub, *child, QObject::staticMetaObject.propertyCount(), seen);
      continue;
    }
    const QVariant value = ReadValue(key, property);
    // Writability is checked only after ReadValue, so a stored read-only property of an
    // unsupported type still throws.
    if (value.isValid() && property.isWritable()) property.write(&object, value);
  }
}

}  // namespace

TmavAppRegistryStorage::TmavAppRegistryStorage(QString root, QString section, AutoRunPolicy autoRun)
    : IsAutoRunAllowed(autoRun == AutoRunPolicy::Allowed), root_(std::move(root)), section_(std::move(section)) {}

TmavAppRegistryStorage::~TmavAppRegistryStorage() = default;

QString TmavAppRegistryStorage::SettingsPath() const { return root_ + QLatin1Char('\\') + section_; }

QString TmavAppRegistryStorage::AutoRunCommand() const {
  // The quotes keep a path with blanks together as one argument. Trimming removes the blank left
  // over when there are no arguments: /opt/arc gives "/opt/arc" in quotes, and with -min it gives
  // "/opt/arc" -min.
  return TrimControls(QLatin1Char('"') + QString::fromStdString(ExecutablePath()) + QLatin1String("\" ") +
                      AutoRunArguments);
}

// The first usable variable wins, and an empty one counts as unset. XDG_CONFIG_HOME must be an
// absolute path: with the value "cfg", HOME=/home/u and section Arc the result is
// /home/u/.config/autostart/Arc.desktop.
QString TmavAppRegistryStorage::AutostartEntryPath() const {
  QString dir;
  if (const char* over = std::getenv("MAV_REGISTRY_DIR"); over && *over)
    dir = QString::fromLocal8Bit(over) + QLatin1String("/autostart");
  else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    dir = QString::fromLocal8Bit(xdg) + QLatin1String("/autostart");
  else if (const char* home = std::getenv("HOME"); home && *home)
    dir = QString::fromLocal8Bit(home) + QLatin1String("/.config/autostart");
  return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + section_ + QLatin1String(".desktop");
}

namespace {

// Writes or removes the desktop autostart entry; a failure leaves the registry's entry alone.
void SyncAutostartEntry(const QString& path, const QString& name, const QString& command, bool on) {
  if (path.isEmpty()) return;
  if (!on) {
    QFile::remove(path);
    return;
  }
  // QSaveFile does not create folders, so the directory has to exist before open.
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The text goes to a temporary file that replaces the entry only on commit, so a failed write
  // leaves the previous entry whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  const QString text = QLatin1String("[Desktop Entry]\nType=Application\nName=") + name +
                       QLatin1String("\nExec=") + command + QLatin1String("\nTerminal=false\n");
  file.write(text.toUtf8());
  file.commit();
}

}  // namespace

// The batch is opened before the first change and committed after the last one, so an exception
// from an unsupported property leaves before Commit and before the desktop entry is touched.
void TmavAppRegistryStorage::Write() {
  RegistryBatch batch(kRoot);
  std::set<const QObject*> seen;
  auto key = *Registry::OpenKey(kRoot, Utf8(SettingsPath()), true);
  // Starts after the properties of this base class and QObject, so only those declared by derived
  // classes are stored.
  WriteObject(key, *this, TmavAppRegistryStorage::staticMetaObject.propertyCount(), seen);
  if (IsAutoRunAllowed) {
    // Setting the entry may create the Run key; removing it opens the key without creating it, as
    // a missing key has nothing to delete.
    if (AutoRun)
      Registry::OpenKey(kRoot, kRunKey, true)->WriteString(Utf8(section_), Utf8(AutoRunCommand()));
    else if (auto run = Registry::OpenKey(kRoot, kRunKey, false))
      run->DeleteValue(Utf8(section_));
  }
  batch.Commit();
  if (IsAutoRunAllowed) SyncAutostartEntry(AutostartEntryPath(), section_, AutoRunCommand(), AutoRun);
}

// A missing settings key leaves the properties at their current values, which therefore serve as
// defaults. AutoRun is assigned either way, so without a start entry it becomes false even if it
// was true before.
void TmavAppRegistryStorage::Read() {
  std::set<const QObject*> seen;
  if (const auto key = Registry::OpenKeyReadOnly(kRoot, Utf8(SettingsPath())))
    ReadObject(*key, *this, TmavAppRegistryStorage::staticMetaObject.propertyCount(), seen);
  const auto run = Registry::OpenKeyReadOnly(kRoot, kRunKey);
  const std::string section = Utf8(section_);
  // The order matters: run is tested before it is used, and the type before the text is read. An
  // entry that is empty or not a string counts as off.
  AutoRun = run && run->GetDataType(section) == RegistryDataType::String && !run->ReadString(section).empty();
}

}  // namespace mav
