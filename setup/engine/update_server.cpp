/*
 * Picks the update host and CA file, checks the host's text and joins it into an https address.
 * Resolving and joining check nothing themselves, so the host has to pass IsUsableUpdateHost
 * between the two.
 */
#include "setup/engine/update_server.h"

#include <cstdlib>

namespace taliq::setup {

namespace {

std::string Choose(const char* variable, const SettingsReader& settings, std::string_view name) {
  const char* value = std::getenv(variable);
  // A variable set to the empty string counts as unset, so it cannot blank out a setting.
  if (value != nullptr && *value != '\0') return value;
  // Calling an empty std::function throws, so without a reader the answer is an empty string.
  return settings ? settings(name) : std::string();
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

UpdateServer ResolveUpdateServer(const SettingsReader& settings) {
  return {Choose("TALIQ_UPDATE_HOST", settings, "update_host"),
          Choose("TALIQ_UPDATE_CA", settings, "update_ca_file")};
}

bool IsValidUpdateHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    // At least two characters must stand between the brackets: "[::]" has close 3 and passes,
    // "[:]" has 2 and fails.
    if (close == std::string_view::npos || close < 3) return false;
    for (const char c : host.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // The first colon splits, so an unbracketed "fe80::1" leaves ":1" as its port and fails the
    // digit test below.
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || name.size() > 253 || name.front() == '-' || name.front() == '.') {
      return false;
    }
    for (const char c : name) {
      if (!IsHostNameChar(c)) return false;
    }
  }
  if (!port.empty()) {
    // Five digits keep value at 99999 or less, so it cannot overflow before the range test.
    if (port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
  }
  return true;
}

bool IsNeverResolvedHost(std::string_view host) {
  if (host.empty() || host.front() == '[') return false;
  std::string name(host.substr(0, host.find(':')));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "Invalid.:443" has become "invalid." by now and matches once the dot is gone.
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name == "invalid" || name.ends_with(".invalid");
}

bool IsUsableUpdateHost(std::string_view host) {
  return IsValidUpdateHost(host) && !IsNeverResolvedHost(host);
}

std::string UpdateUrl(const UpdateServer& server, std::string_view path) {
  return "https://" + server.host + std::string(path);
}

}  // namespace taliq::setup
