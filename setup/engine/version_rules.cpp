/*
 * Turns version texts into numbers and compares those, so "1.10.0" beats "1.9.0", which a text
 * comparison would get wrong.
 */
#include "setup/engine/version_rules.h"

namespace taliq::setup {

std::optional<std::array<uint32_t, 3>> ParseVersion(std::string_view text) {
  std::array<uint32_t, 3> parts{};
  size_t part = 0;
  size_t digits = 0;
  uint32_t value = 0;
  for (const char c : text) {
    if (c == '.') {
      // Refusing a third dot also keeps part inside the array.
      if (digits == 0 || part == 2) return std::nullopt;
      parts[part++] = value;
      value = 0;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Nine digits reach 999999999 at most, which fits uint32_t.
      if (++digits > 9) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || part != 2) return std::nullopt;
  parts[2] = value;
  return parts;
}

bool NewVersion(TTaliqUpdateType type, bool beta_tester, std::string_view remote,
                std::string_view local) {
  // Answered before parsing, so a repair goes ahead even when a version is unreadable.
  if (type == TTaliqUpdateType::upRepair) return true;
  if (local.empty()) local = "0.0.0";
  const auto r = ParseVersion(remote);
  const auto l = ParseVersion(local);
  if (!r || !l) return false;
  if ((*r)[0] != (*l)[0]) return (*r)[0] > (*l)[0];
  if ((*r)[1] != (*l)[1]) return (*r)[1] > (*l)[1];
  return beta_tester && (*r)[2] > (*l)[2];
}

}  // namespace taliq::setup
