/*
 * Builds settings keys from a fixed text and an application id, and recognises the two forms the
 * setup program writes. The check reuses the builders, so a change to their spelling carries over
 * to it.
 */
#include "identity/config_keys.h"

#include <charconv>
#include <system_error>

namespace taliq::identity::config_keys {

std::string AppKey(std::string_view prefix, uint8_t application_id) {
  // to_string widens the id to int, so 7 gives "port_7" and not a character with code 7.
  return std::string(prefix) + std::to_string(application_id);
}

std::string PortKey(uint8_t application_id) { return AppKey("port_", application_id); }

std::string DhtPortKey(uint8_t application_id) { return AppKey("dhtport_", application_id); }

std::string DefaultAppKey(uint8_t application_id) {
  return "id" + std::to_string(application_id) + "_default";
}

std::string FirewalledKey(uint8_t application_id) {
  return "id" + std::to_string(application_id) + "_firewalled";
}

bool IsSetupWrittenKey(std::string_view key) {
  if (!key.starts_with("id")) return false;
  unsigned id = 0;
  const char* begin = key.data() + 2;
  const char* end = key.data() + key.size();
  auto [next, ec] = std::from_chars(begin, end, id);
  // Overlong numbers fail through ec, and the limit of 255 keeps the cast below from changing the
  // value.
  if (ec != std::errc() || next == begin || id > 255) return false;
  // Rebuilt from the number, so "id01_default" or "id+1_default" never pass.
  const auto app = static_cast<uint8_t>(id);
  return key == DefaultAppKey(app) || key == FirewalledKey(app);
}

}  // namespace taliq::identity::config_keys
