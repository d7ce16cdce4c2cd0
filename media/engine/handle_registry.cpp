/*
 * Keeps a mutex-guarded map from issued numbers to object pointers with their kinds, and reads
 * such numbers back from text. The lock covers only the lookup or change itself, so a pointer from
 * Find is used after it is released.
 */
#include "media/engine/handle_registry.h"

#include <charconv>
#include <map>
#include <mutex>

namespace taliq::media::engine {
namespace {

struct Entry {
  HandleKind kind;
  void* object;
};

struct Table {
  std::mutex lock;
  std::map<int32_t, Entry> entries;
  int32_t next = 1;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

int32_t HandleRegistry::Register(HandleKind kind, void* object) {
  Table& t = table();
  std::lock_guard lock(t.lock);
  // Handles are not reused until the counter wraps, so a stale name does not
  // reach a newer object.
  while (t.entries.contains(t.next)) t.next = t.next == INT32_MAX ? 1 : t.next + 1;
  const int32_t handle = t.next;
  // After INT32_MAX the count restarts at 1, so 0 and negative numbers are never issued.
  t.next = t.next == INT32_MAX ? 1 : t.next + 1;
  t.entries.emplace(handle, Entry{kind, object});
  return handle;
}

void HandleRegistry::Unregister(int32_t handle) {
  Table& t = table();
  std::lock_guard lock(t.lock);
  t.entries.erase(handle);
}

void* HandleRegistry::Find(HandleKind kind, int32_t handle) {
  Table& t = table();
  std::lock_guard lock(t.lock);
  auto it = t.entries.find(handle);
  // The kind check protects the typed Find, whose static_cast would accept any pointer.
  if (it == t.entries.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

std::optional<int32_t> ParseHandle(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, value, 10);
  // Parsing stops at the first character that is not a digit, so "12a" ends early and is refused,
  // while "-5" gives -5.
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace taliq::media::engine
