#include "identity/config_keys.h"

namespace taliq::identity::config_keys {

std::string AppKey(std::string_view prefix, uint8_t application_id) {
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

}  // namespace taliq::identity::config_keys
