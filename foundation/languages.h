// The process-wide registry of message languages.
//
// A language is a display name, a character set and a message table (messages.h). The
// first language registered becomes current and stays current; later registrations only
// append. English (US) is registered when the registry is first touched, so it is always
// the first language and current from the start, whatever the order of initialisation.
//
// Thread safety: every function takes the registry's lock; callable from any thread. The
// tables themselves are constant program data.
#ifndef TALIQ_FOUNDATION_LANGUAGES_H_
#define TALIQ_FOUNDATION_LANGUAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/messages.h"

namespace taliq {

// A registered language.
struct TZEMLocaleLanguageInfo {
  std::string LanguageName;                          // e.g. "English (US)"
  uint8_t Charset = 0;                               // font character set; 0 = Western
  const TZEMLocaleMessageTable* Messages = nullptr;  // not owned
};

// Appends a language; it becomes current only when no language is current.
void ZEMLocaleRegisterLanguage(std::string_view name, uint8_t charset,
                               const TZEMLocaleMessageTable& messages);

// Removes every registered language. The current index is kept, so a language registered
// afterwards at that position becomes current.
void ClearLanguages();

// Number of registered languages.
size_t LanguageCount();

// The language at `index`; nothing when there is none.
std::optional<TZEMLocaleLanguageInfo> LanguageAt(size_t index);

// Index of the current language (0 once English is registered).
int CurrentLanguageIndex();

// The current language; nothing when the registry holds none at the current index.
std::optional<TZEMLocaleLanguageInfo> CurrentLanguage();

// The current language's text for `id`; empty when no language is current.
std::string_view ZEMLocaleMessage(TZEMLocaleMessageID id);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_LANGUAGES_H_
