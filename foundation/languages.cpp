/*
 * Holds one process-wide list of languages and serves texts from the current one. TheRegistry
 * builds the list on first use, and the public functions reach it under its mutex. Entries are
 * returned as copies, so a caller's result survives a later ClearLanguages, though its message
 * table is still only pointed to.
 */
#include "foundation/languages.h"

#include <mutex>
#include <vector>

namespace taliq {
namespace {

struct Registry {
  // English goes in first, before anyone else can reach the registry.
  Registry() { Register("English (US)", 0, EnglishMessages()); }

  // Requires `mutex` held (or the registry still under construction).
  void Register(std::string_view name, uint8_t charset, const TZEMLocaleMessageTable& messages) {
    // Only the table's address is kept, so the table must outlive the registry and the copies
    // handed out.
    languages.push_back({std::string(name), charset, &messages});
    // English sets this to 0 during construction, and nothing resets it, so later registrations
    // leave it alone.
    if (current < 0) current = static_cast<int>(languages.size()) - 1;
  }

  std::mutex mutex;
  std::vector<TZEMLocaleLanguageInfo> languages;
  int current = -1;
};

// Made on first use, so no initialisation order between translation units matters.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::optional<TZEMLocaleLanguageInfo> AtLocked(const Registry& registry, int64_t index) {
  // After ClearLanguages the current index 0 lies past the end of the list, so the lookup gives
  // nothing until a language is registered again.
  if (index < 0 || index >= static_cast<int64_t>(registry.languages.size())) return std::nullopt;
  return registry.languages[static_cast<size_t>(index)];
}

}  // namespace

void ZEMLocaleRegisterLanguage(std::string_view name, uint8_t charset,
                               const TZEMLocaleMessageTable& messages) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.Register(name, charset, messages);
}

void ClearLanguages() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.languages.clear();
}

size_t LanguageCount() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.languages.size();
}

std::optional<TZEMLocaleLanguageInfo> LanguageAt(size_t index) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return AtLocked(registry, static_cast<int64_t>(index));
}

int CurrentLanguageIndex() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.current;
}

std::optional<TZEMLocaleLanguageInfo> CurrentLanguage() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return AtLocked(registry, registry.current);
}

std::string_view ZEMLocaleMessage(TZEMLocaleMessageID id) {
  // CurrentLanguage takes and releases the mutex itself; holding it here as well would deadlock,
  // as std::mutex is not recursive.
  const std::optional<TZEMLocaleLanguageInfo> language = CurrentLanguage();
  if (!language || id >= kLocaleMessageCount) return {};
  return (*language->Messages)[id];
}

}  // namespace taliq
