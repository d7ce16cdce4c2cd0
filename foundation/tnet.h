// tnet: the network settings of the process.
//
// Holds the internet-connection flag and the transfer counters, and copies
// this device's SOCKS proxy settings into a connection object before it
// connects. The settings live in the identity store, which sits above this
// library: it fills `proxy_settings` at start-up (tests fill it directly);
// while the hook is empty every connection goes direct.
//
// Thread safety: the flag and counters are atomic; assign_proxy_settings may
// be called from any thread as long as the hook itself is safe to call there.
// The hook is set once at start-up, before the network threads run.
#ifndef TALIQ_FOUNDATION_TNET_H_
#define TALIQ_FOUNDATION_TNET_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace taliq::net {

class TTCPBlockSocket;

// This device's proxy values ("socks_type", "socks_ip", "socks_port",
// "socks_username", "socks_password"). socks_type 0: no proxy; 2: SOCKS5;
// any other value: SOCKS4.
struct ProxySettings {
  int32_t socks_type = 0;
  std::string socks_ip;
  int32_t socks_port = 0;
  std::string socks_username;
  std::string socks_password;
};

class tnet {
 public:
  // Sets the flag to false and both counters to 0.
  void init_vars();

  // Copies the proxy settings into `socket` and sets it up for a new
  // negotiation; with socks_type 0 the connection goes direct.
  void assign_proxy_settings(TTCPBlockSocket& socket) const;

  // IsConnectedToInternet with flags 7; true when that raises.
  bool isInternetConnectionOk();
  // Always true; `flags` stays as it is.
  bool IsConnectedToInternet(uint32_t& flags);

  // When `handle` is readable, receives and discards one byte; true when the
  // last code is 0 or 11.
  bool probe_socket(int32_t handle);

  std::atomic<bool> InternetConnectionOK{false};
  std::atomic<int32_t> mega_uploaded{0};
  std::atomic<int32_t> mega_downloaded{0};

  // Reads this device's proxy settings; filled by the identity store.
  std::function<ProxySettings()> proxy_settings;
};

}  // namespace taliq::net

#endif  // TALIQ_FOUNDATION_TNET_H_
