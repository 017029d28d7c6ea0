#pragma once
// Storage aliases: short names for a storage's database path and server computer, kept per user
// in the registry under "Software\MAV\ArcProgram\Aliases".
#include <memory>
#include <string>
#include <vector>

#include "storage/list_reload_base.h"
#include "storage/list_template2.h"

namespace mavArc {

class TmavArcIBStorage;
class TmavArcListAliases;

class TmavArcAlias {
public:
  TmavArcAlias(TmavArcListAliases* owner, std::string name, std::string databaseNamePath, std::string computerName);
  virtual ~TmavArcAlias() = default;

  //! Has the owning book write the alias; nothing for a free-standing one.
  void Save();
  const std::string& getName() const { return Name; }
  const std::string& getDatabaseNamePath() const { return DatabaseNamePath; }
  const std::string& getComputerName() const { return ComputerName; }
  //! Stores and saves a different path.
  void setDatabaseNamePath(const std::string& value);
  //! Stores and saves a different computer.
  void setComputerName(const std::string& value);

private:
  friend class TmavArcListAliases;
  TmavArcListAliases* Owner;
  std::string Name;
  std::string DatabaseNamePath;
  std::string ComputerName;
};

class TmavArcListAliases : public mavListTemplate2::TmavListTemplate2<TmavArcAlias>, public TmavArcListReloadBase {
public:
  explicit TmavArcListAliases(TmavArcIBStorage* storage);
  ~TmavArcListAliases() override;

  //! Reads the aliases from the registry in place: an alias whose name is still there keeps its
  //! object, one that went away stays alive (out of the list) until the book is destroyed.
  void Reload() override;
  void ClearItems() override;
  //! Writes one alias; raises "Имя псевдонима пустое" for an empty name.
  void Save(TmavArcAlias* alias);
  //! Saves the alias and adds it at its sorted place.
  int Add(TmavArcAlias* alias);
  //! Deletes the alias's registry key, then the alias.
  void Delete(int index);
  //! Deletes the alias's registry key, then the alias when the book holds it; its former index or -1.
  int Remove(TmavArcAlias* alias);
  //! Deletes the alias's registry key; raises "Невозможно удалить псевдоним \"<name>\"" when refused.
  void DeleteAliasFromRegistry(TmavArcAlias* alias);
  //! The alias of a name (Latin letters folded), or null.
  TmavArcAlias* GetAliasOverName(const std::string& name);
  TmavArcAlias* GetAliasOverName(const std::string& name, int& index);
  //! Compares alias names.
  static int SortCompare(TmavArcAlias* a, TmavArcAlias* b);
  //! The registry key of the aliases.
  static std::string AliasesKey();
  //! Raises "Имя псевдонима пустое" or "Недопустимое имя псевдонима \"<name>\"" for a name that
  //! cannot be a registry key.
  static void CheckAliasName(const std::string& name);

private:
  TmavArcIBStorage* Storage;
  bool Loading = false;
  // Aliases that left the registry while someone may still hold them.
  std::vector<std::unique_ptr<TmavArcAlias>> Retired;
};

}  // namespace mavArc
