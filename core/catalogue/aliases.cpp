#include "catalogue/aliases.h"

#include "platform/exceptions.h"
#include "platform/registry.h"
#include "platform/text_compare.h"
#include "storage/arc_common.h"

namespace mavArc {
namespace {

using mav::Registry;
using mav::RegistryRoot;

}  // namespace

TmavArcAlias::TmavArcAlias(TmavArcListAliases* owner, std::string name, std::string databaseNamePath,
                           std::string computerName)
    : Owner(owner), Name(std::move(name)), DatabaseNamePath(std::move(databaseNamePath)),
      ComputerName(std::move(computerName)) {}

void TmavArcAlias::Save() {
  if (Owner) Owner->Save(this);
}

void TmavArcAlias::setDatabaseNamePath(const std::string& value) {
  if (value == DatabaseNamePath) return;
  DatabaseNamePath = value;
  Save();
}

void TmavArcAlias::setComputerName(const std::string& value) {
  if (value == ComputerName) return;
  ComputerName = value;
  Save();
}

TmavArcListAliases::TmavArcListAliases(TmavArcIBStorage* storage)
    : TmavListTemplate2(true, SortCompare, true), TmavArcListReloadBase(""), Storage(storage) {}

TmavArcListAliases::~TmavArcListAliases() = default;

void TmavArcListAliases::CheckAliasName(const std::string& name) {
  if (name.empty()) throw mav::Exception("Имя псевдонима пустое");
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/')
      throw mav::Exception("Недопустимое имя псевдонима \"" + name + "\"");
}

std::string TmavArcListAliases::AliasesKey() { return std::string(mavArcRegistryKey) + "\\Aliases"; }

int TmavArcListAliases::SortCompare(TmavArcAlias* a, TmavArcAlias* b) { return mav::CompareText(a->Name, b->Name); }

void TmavArcListAliases::ClearItems() {
  // Items may be held by callers: retire them instead of freeing.
  while (getCount() > 0) {
    TmavArcAlias* alias = Get(getCount() - 1);
    setOwnsItems(false);
    TmavListTemplate2::Delete(getCount() - 1);
    setOwnsItems(true);
    if (alias) Retired.emplace_back(alias);
  }
}

void TmavArcListAliases::Reload() {
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> found;
  if (auto key = Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, AliasesKey())) {
    for (const std::string& name : key->GetKeyNames()) {
      if (name.empty()) continue;
      auto sub = Registry::OpenKeyReadOnly(RegistryRoot::CurrentUser, AliasesKey() + "\\" + name);
      if (!sub) continue;
      found.push_back({name, {sub->ReadString("DatabaseNamePath"), sub->ReadString("ComputerName")}});
    }
  }
  Loading = true;
  // Aliases no longer in the registry leave the list but stay alive.
  for (int i = getCount() - 1; i >= 0; --i) {
    TmavArcAlias* alias = Get(i);
    bool present = false;
    for (const auto& f : found)
      if (mav::SameText(f.first, alias->Name)) present = true;
    if (present) continue;
    setOwnsItems(false);
    TmavListTemplate2::Delete(i);
    setOwnsItems(true);
    Retired.emplace_back(alias);
  }
  SetSorted(false);
  for (const auto& [name, values] : found) {
    TmavArcAlias* existing = nullptr;
    for (int i = 0; i < getCount(); ++i)
      if (mav::SameText(Get(i)->Name, name)) existing = Get(i);
    if (existing) {
      existing->Name = name;
      existing->DatabaseNamePath = values.first;
      existing->ComputerName = values.second;
    } else {
      Add(new TmavArcAlias(this, name, values.first, values.second));
    }
  }
  Loading = false;
  SetSorted(true);
}

void TmavArcListAliases::Save(TmavArcAlias* alias) {
  if (Loading || !alias) return;
  CheckAliasName(alias->Name);
  mav::RegistryBatch batch(RegistryRoot::CurrentUser);
  auto key = Registry::OpenKey(RegistryRoot::CurrentUser, AliasesKey() + "\\" + alias->Name, true);
  if (!key) return;
  key->WriteString("DatabaseNamePath", alias->DatabaseNamePath);
  key->WriteString("ComputerName", alias->ComputerName);
  batch.Commit();
}

int TmavArcListAliases::Add(TmavArcAlias* alias) {
  Save(alias);
  if (alias) alias->Owner = this;
  return TmavListTemplate2::Add(alias);
}

void TmavArcListAliases::DeleteAliasFromRegistry(TmavArcAlias* alias) {
  if (!alias) return;
  bool deleted = false;
  try {
    deleted = !alias->Name.empty() && Registry::DeleteKey(RegistryRoot::CurrentUser, AliasesKey() + "\\" + alias->Name);
  } catch (const mav::Exception&) {
    deleted = false;
  }
  if (!deleted) throw mav::Exception("Невозможно удалить псевдоним \"" + alias->Name + "\"");
}

void TmavArcListAliases::Delete(int index) {
  TmavArcAlias* alias = Get(index);
  DeleteAliasFromRegistry(alias);
  setOwnsItems(false);
  TmavListTemplate2::Delete(index);
  setOwnsItems(true);
  if (alias) Retired.emplace_back(alias);
}

int TmavArcListAliases::Remove(TmavArcAlias* alias) {
  DeleteAliasFromRegistry(alias);
  const int index = IndexOf(alias);
  if (index >= 0) {
    setOwnsItems(false);
    TmavListTemplate2::Delete(index);
    setOwnsItems(true);
    Retired.emplace_back(alias);
  }
  return index;
}

TmavArcAlias* TmavArcListAliases::GetAliasOverName(const std::string& name, int& index) {
  TmavArcAlias key(nullptr, name, "", "");
  return Find(&key, index) ? Get(index) : nullptr;
}

TmavArcAlias* TmavArcListAliases::GetAliasOverName(const std::string& name) {
  int index = 0;
  return GetAliasOverName(name, index);
}

}  // namespace mavArc
