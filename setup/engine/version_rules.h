// The version rule of the updater: whether a catalogue version counts as newer
// than an installed one.
//
// Versions are three dot-separated decimal numbers, "major.minor.build",
// compared as numbers: major first, minor when the majors are equal, and the
// build number, only for beta testers, when both are equal.
//
// Thread safety: pure functions.
#ifndef TALIQ_SETUP_ENGINE_VERSION_RULES_H_
#define TALIQ_SETUP_ENGINE_VERSION_RULES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "setup/engine/update_types.h"

namespace taliq::setup {

// The three numbers of `text`, or nothing unless it is exactly three
// non-empty runs of at most nine decimal digits joined by ".".
std::optional<std::array<uint32_t, 3>> ParseVersion(std::string_view text);

// Whether `remote` (the catalogue's version) is newer than `local` (the
// installed one). A repair takes everything; an empty `local` (not
// installed) counts as "0.0.0"; a version that does not parse is never newer.
bool NewVersion(TTaliqUpdateType type, bool beta_tester, std::string_view remote,
                std::string_view local);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_VERSION_RULES_H_
