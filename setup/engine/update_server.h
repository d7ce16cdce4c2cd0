// Where the update engine fetches from: the update server's host and the CA
// bundle it trusts.
//
// The host comes from the setting "update_host" ("name" or "name:port"), the
// CA bundle from "update_ca_file" (empty: the system's trusted roots). The
// environment variables TALIQ_UPDATE_HOST and TALIQ_UPDATE_CA, when set and
// not empty, override them. The engine does not reach the settings store
// itself: the program passes a reader that fetches a setting's text.
//
// Thread safety: any thread, as far as the settings reader allows.
#ifndef TALIQ_SETUP_ENGINE_UPDATE_SERVER_H_
#define TALIQ_SETUP_ENGINE_UPDATE_SERVER_H_

#include <functional>
#include <string>
#include <string_view>

namespace taliq::setup {

// Answers the text of a setting by its name; empty when the setting is unset.
using SettingsReader = std::function<std::string(std::string_view name)>;

struct UpdateServer {
  std::string host;     // "name" or "name:port"; empty when none is configured
  std::string ca_file;  // empty: the system's trusted roots
};

// The server the settings and the environment name now.
UpdateServer ResolveUpdateServer(const SettingsReader& settings);

// Whether `host` is a host name, an IPv4 address or a bracketed IPv6
// address, optionally followed by ":" and a port of 1 to 65535. Nothing else
// may enter the request's address.
bool IsValidUpdateHost(std::string_view host);

// Whether `host` names the reserved top-level domain "invalid" (any case,
// with or without a final dot), which never resolves: the engine fails such
// a check at once instead of asking the system's resolver.
bool IsNeverResolvedHost(std::string_view host);

// IsValidUpdateHost(host) and not IsNeverResolvedHost(host): a host worth a
// request.
bool IsUsableUpdateHost(std::string_view host);

// "https://" + host + path.
std::string UpdateUrl(const UpdateServer& server, std::string_view path);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_ENGINE_UPDATE_SERVER_H_
