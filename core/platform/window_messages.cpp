#include "platform/window_messages.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace mav {
namespace {

std::string FoldCase(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<std::string> names;  // by id - kFirstRegisteredMessage
};

Table& GetTable() {
  static Table table;
  return table;
}

}  // namespace

uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  Table& table = GetTable();
  std::lock_guard lock(table.mutex);
  auto [it, added] = table.ids.try_emplace(FoldCase(name), 0);
  if (!added) return it->second;
  if (table.names.size() > kLastRegisteredMessage - kFirstRegisteredMessage) {
    table.ids.erase(it);
    return 0;
  }
  it->second = kFirstRegisteredMessage + static_cast<uint32_t>(table.names.size());
  table.names.emplace_back(name);
  return it->second;
}

std::string RegisteredMessageName(uint32_t msg) {
  Table& table = GetTable();
  std::lock_guard lock(table.mutex);
  if (msg < kFirstRegisteredMessage || msg - kFirstRegisteredMessage >= table.names.size()) return {};
  return table.names[msg - kFirstRegisteredMessage];
}

}  // namespace mav
