/*
 * Turns IPv4 addresses between dotted text and numbers, tests them for private ranges and keeps
 * the bans of a process. The number form is the common one: the overloads that take text first go
 * through dotstring_to_ipint, whose 0 for unreadable text then flows into the test or the
 * nickname. The octet-based functions read the number through Octet, so the byte order is settled
 * there. The two ban functions share a list that belongs to the process and take the same lock
 * around it.
 */
#include "overlay/address_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "foundation/process.h"
#include "foundation/socket_address.h"

namespace taliq::overlay {
namespace {

uint8_t Octet(uint32_t ip, int n) { return static_cast<uint8_t>(ip >> (8 * n)); }

// Guards tprocess::lista_banned_ip: the link, download and upload threads ban and test at once.
std::mutex& BanMutex() {
  // A local static is built on the first call, and C++ makes that safe when two threads arrive
  // together.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool ip_firewalled(uint32_t ip) {
  const uint8_t a = Octet(ip, 0);
  const uint8_t b = Octet(ip, 1);
  // The test for a first octet of 0 also catches the 0 that dotstring_to_ipint gives for
  // unreadable text.
  if (a == 0 || a == 10 || a >= 224) return true;
  if (ip == dotstring_to_ipint("127.0.0.1")) return true;
  if (a == 172 && b >= 16 && b <= 31) return true;
  return a == 192 && b == 168;
}

bool ip_firewalled(std::string_view dotted) { return ip_firewalled(dotstring_to_ipint(dotted)); }

void add_ban(tprocess& process, uint32_t ip) {
  std::lock_guard lock(BanMutex());
  if (!process.lista_banned_ip) process.lista_banned_ip = std::make_unique<TNapCmdList>();
  const int32_t id = static_cast<int32_t>(ip);
  // Search and insertion happen under one lock, so two threads banning the same address cannot
  // both add it. A last octet of 128 or more makes the id negative; that is harmless, because the
  // sign tested here is that of the position found, not of the id.
  if (process.lista_banned_ip->FindById(id) < 0) process.lista_banned_ip->AddCmd(id, {});
}

bool is_banned_ip(tprocess& process, uint32_t ip) {
  std::lock_guard lock(BanMutex());
  return process.lista_banned_ip &&
         process.lista_banned_ip->FindById(static_cast<int32_t>(ip)) >= 0;
}

bool is_ip(std::string_view text) {
  if (std::count(text.begin(), text.end(), '.') != 3) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

uint32_t dotstring_to_ipint(std::string_view dotted) {
  if (dotted.size() > 15) return 0;
  const std::string text(dotted);
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return 0;
  // s_addr holds the first octet in its first byte, which is the low byte on this platform.
  return address.s_addr;
}

std::string resolve_name_to_ip(const std::string& name) {
  std::vector<std::string> list;
  net::ResolveNameToIP(name, list);
  return list.empty() ? std::string() : list.front();
}

std::string ipint_to_dotstring(uint32_t ip) {
  return std::to_string(Octet(ip, 0)) + "." + std::to_string(Octet(ip, 1)) + "." +
         std::to_string(Octet(ip, 2)) + "." + std::to_string(Octet(ip, 3));
}

std::string ip_int_to_dotted_reverse(uint32_t ip) { return ipint_to_dotstring(ip); }

std::string ip_to_hex_str(uint32_t ip) {
  // Eight digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", Octet(ip, 0), Octet(ip, 1), Octet(ip, 2),
                Octet(ip, 3));
  return text;
}

std::string ipint_to_anonick(uint32_t ip) { return "taliq_" + ip_to_hex_str(ip); }

std::string ipdotstring_to_anonnick(std::string_view dotted) {
  return ipint_to_anonick(dotstring_to_ipint(dotted));
}

}  // namespace taliq::overlay
