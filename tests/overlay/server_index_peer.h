// Drives a supernode server's index, hash-request and search handlers from the test's thread:
// the server is started (its sockets bound on 127.0.0.2) but runs no loop, users and linked
// supernodes are records the test adds, and what the server sends them is read back from their
// queues. Users are plain-text sessions, so their frames are read without a cipher.
#ifndef TALIQ_TESTS_OVERLAY_SERVER_INDEX_PEER_H_
#define TALIQ_TESTS_OVERLAY_SERVER_INDEX_PEER_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/checksums.h"
#include "overlay/address_policy.h"
#include "overlay/commands.h"
#include "overlay/packet.h"
#include "overlay/server/router.h"
#include "overlay/wire_fields.h"
#include "tests/support/temp_home.h"

namespace taliq::overlay::server {

struct SentFrame {
  uint8_t command = 0;
  std::string payload;
};

inline std::vector<SentFrame> SplitFrames(std::deque<std::string>& queue) {
  std::vector<SentFrame> frames;
  for (const std::string& frame : queue) {
    frames.push_back({static_cast<uint8_t>(frame[2]), frame.substr(kFrameHeaderSize)});
  }
  queue.clear();
  return frames;
}

class RouterTestPeer {
 public:
  RouterTestPeer() {
    RouterOptions options;
    options.bind_address = "127.0.0.2";
    options.start_delay = std::chrono::milliseconds(0);
    options.tick = [this] { return tick_; };
    options.profile_store_folder = folder_ / "profiles";
    router_ = std::make_unique<trouter>(std::move(options));
    EXPECT_TRUE(router_->StartUp());
    router_->tim_ = tick_;
  }

  trouter& router() { return *router_; }
  IndexTables& index() { return router_->index_; }
  uint32_t shared_count() const { return router_->shared_count_; }
  uint16_t port() const { return router_->my_tcp_port_; }
  // The server's tick, as its loop would have read it.
  void SetTick(uint32_t tick) {
    tick_ = tick;
    router_->tim_ = tick;
  }

  // Moves the tick on by at least `ms`, to a tick at which the server's yields do not wait;
  // returns it.
  uint32_t Advance(uint32_t ms) {
    uint32_t tick = tick_ + ms;
    while ((tick ^ 50) % 200 <= 150) ++tick;
    SetTick(tick);
    return tick;
  }

  // A logged-in plain-text user at `dotted`, with its slot and identities as the login makes.
  tlocal& AddUser(const std::string& dotted, const std::string& nick = "1a2b3c4d") {
    auto user = std::make_unique<tlocal>();
    user->ip = dotstring_to_ipint(dotted);
    user->port = 4000;
    user->noCrypt = true;
    user->logtime = 1;
    user->nick = nick;
    user->agent = "Taliq";
    router_->index_.assign_result_id(*user);
    router_->build_result_hash_str(*user);
    router_->get_user_result_string(*user);
    router_->user_list_.push_back(std::move(user));
    return *router_->user_list_.back();
  }
  void RemoveUser(const tlocal& user) {
    for (size_t i = 0; i < router_->user_list_.size(); ++i) {
      if (router_->user_list_[i].get() == &user) {
        router_->RemoveUser(i);
        return;
      }
    }
  }
  // Asks a tester for `tested`'s firewall, as a login does.
  void AskFirewallTest(const tlocal& tested) { router_->test_user_firewall_condition(tested); }

  Tsupernode& AddLink(const std::string& dotted, uint16_t port,
                      TSupernodeState state = TSupernodeState::SYNCHED) {
    auto link = std::make_unique<Tsupernode>();
    link->ip = dotstring_to_ipint(dotted);
    link->port = port;
    link->state = state;
    router_->LinkedSupernodes_.push_back(std::move(link));
    return *router_->LinkedSupernodes_.back();
  }

  void Command(tlocal& user, uint8_t command, std::string_view payload) {
    router_->process_command2(user, command, payload);
  }
  bool LinkCommand(Tsupernode& link, uint8_t command, std::string_view payload) {
    return router_->process_index_command(link, command, payload);
  }

  static std::vector<SentFrame> Sent(tlocal& user) { return SplitFrames(user.out_buffer); }
  static std::vector<SentFrame> Sent(Tsupernode& link) { return SplitFrames(link.outBuffer); }

 private:
  uint32_t tick_ = 100000;
  // The router's files (profile store, PIN keys).
  test::TempDir folder_;
  std::unique_ptr<trouter> router_;
};

// A shared file of the second form (105): `keywords` as (field, keyword) entries checked by the
// query-routing hash, then the fixed fields and a little metadata.
struct FileSpec {
  std::vector<std::pair<uint8_t, std::string>> keywords = {{1, "song"}};
  uint8_t type = 1;
  uint32_t size = 5000000;
  uint32_t param1 = 128, param2 = 0, param3 = 240;
  std::array<uint8_t, 20> sha1{};
  std::string metadata = std::string(".mp3\0\x01Song\0", 11);
};

inline std::array<uint8_t, 20> Sha1Of(uint32_t n) {
  std::array<uint8_t, 20> sha1{};
  for (size_t i = 0; i < sha1.size(); ++i) sha1[i] = static_cast<uint8_t>((n >> (8 * (i % 4))) + i * 31);
  return sha1;
}

// The keyword block entries of `spec`, in the first form (4 unread bytes) or the second.
inline std::string KeywordEntries(const FileSpec& spec, bool first_form) {
  std::string block;
  for (const auto& [field, keyword] : spec.keywords) {
    wire::PutU8(block, field);
    if (first_form) {
      block += "????";
    } else {
      wire::PutU16(block, QrpHash(keyword));
    }
    wire::PutU8(block, static_cast<uint8_t>(keyword.size()));
    block += keyword;
  }
  return block;
}

inline std::string SharedFilePayload(const FileSpec& spec, bool first_form = false) {
  const std::string block = KeywordEntries(spec, first_form);
  std::string out;
  wire::PutU16(out, static_cast<uint16_t>(block.size()));
  out += block;
  if (first_form) out += std::string(16, 's');
  wire::PutU32(out, spec.param1);
  wire::PutU32(out, spec.param2);
  wire::PutU32(out, spec.param3);
  wire::PutU8(out, spec.type);
  wire::PutU32(out, spec.size);
  out.append(spec.sha1.begin(), spec.sha1.end());
  out += spec.metadata;
  // Short files are padded with metadata so that they reach the 65 bytes a file needs.
  if (out.size() < 65) out += std::string(65 - out.size(), '\0');
  return out;
}

}  // namespace taliq::overlay::server

#endif  // TALIQ_TESTS_OVERLAY_SERVER_INDEX_PEER_H_
