// Test world of the session dispatcher suites: account A on two devices (A and A2) and account
// B, each a real signed-in identity store on its own settings and profile files in a temporary
// home, with its own session registry, send port and dispatcher. A relay fake stands in for the
// supernodes: it carries each 181 text to every other node signed in with the target PIN (and
// each 180 row text to the sender's other devices), stamping the sender's PIN as a supernode
// does, and delivers on the main thread's plain loop. Every other command is only recorded.
#ifndef TALIQ_TESTS_OVERLAY_SESSION_WORLD_H_
#define TALIQ_TESTS_OVERLAY_SESSION_WORLD_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "identity/account_keys.h"
#include "identity/tuid.h"
#include "overlay/commands.h"
#include "overlay/identity_link.h"
#include "overlay/send_interface.h"
#include "overlay/session_dispatcher.h"
#include "overlay/sessions.h"
#include "overlay/text_payloads.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

inline constexpr char kPinA[] = "1a2b3c4d";
inline constexpr char kPinB[] = "5e6f7g8h";
inline constexpr char kDeviceA[] = "AAAA000000000001";
inline constexpr char kDeviceA2[] = "AAAA000000000002";
inline constexpr char kDeviceB[] = "BBBB000000000001";
inline constexpr int64_t kStartTime = 1'800'000'000;

struct RelayedCommand {
  std::string from;  // the sending node's name
  uint8_t command;
  std::string payload;
};

class SessionWorld;

// One device: a signed-in store and the overlay pieces that serve it.
struct WorldNode : overlay::SupernodeSender {
  WorldNode(SessionWorld& world, std::string name, std::string pin, std::string device_id,
            std::string remote_uid);
  ~WorldNode() override;
  bool sendback(overlay::tkorv_node* link, uint8_t command, std::string_view payload) override;
  // The world's relay stands in for a link that never drops.
  bool linked() const override { return true; }

  // Builds the dispatcher (after a test filled `options`); idempotent.
  overlay::SessionDispatcher& Dispatcher();

  // A contact row straight into the store's table, as rows of other devices arrive.
  int64_t PutContact(const std::string& pin, int64_t auth, int64_t status = 1,
                     int64_t deleted = 0) {
    return store->store().AppendRow("contact", {{"pin", Value(pin)},
                                                {"alias", Value("alias " + pin)},
                                                {"auth", Value(auth)},
                                                {"status", Value(status)},
                                                {"ocp", Value(false)},
                                                {"_del_", Value(deleted)}});
  }
  int64_t PutLocation(const std::string& id, bool online) {
    return store->store().AppendRow("location", {{"location_id", Value(id)},
                                                 {"location_type", Value("Lin")},
                                                 {"online", Value(online)},
                                                 {"_del_", Value(int64_t{0})}});
  }
  // Every row of a table, deleted ones included, as "column=value" lines.
  std::vector<std::string> Dump(std::string_view table);
  // The session text this node sends toward `to` (Incoming its own PIN).
  std::string SessionTo(const std::string& to, const std::string& guid = "") const;

  SessionWorld& world;
  std::string name;
  std::string pin;
  std::string device_id;
  std::string remote_uid;
  std::unique_ptr<tuid> store;
  overlay::tsessions sessions;
  overlay::SendPort port;
  std::shared_ptr<overlay::OwnDeviceSeal> seal;
  std::shared_ptr<overlay::ContactSeal> contact_seal;
  std::shared_ptr<TZEMNetworkSession> own_session;
  overlay::DispatcherOptions options;
  std::unique_ptr<overlay::SessionDispatcher> dispatcher;
  // What the tests record of the dispatcher's events.
  std::vector<std::string> events;
};

class SessionWorld : public TempHomeTest {
 public:
  void SetUp() override {
    TempHomeTest::SetUp();
    MakeNodes();
  }
  // Fresh stores on fresh files for all three devices.
  void MakeNodes() {
    DropNodes();
    ClearRelayed();
    ++generation;
    const std::string uid_a = identity::KeyToUID("account A");
    a = std::make_unique<WorldNode>(*this, "A", kPinA, kDeviceA, uid_a);
    a2 = std::make_unique<WorldNode>(*this, "A2", kPinA, kDeviceA2, uid_a);
    b = std::make_unique<WorldNode>(*this, "B", kPinB, kDeviceB, identity::KeyToUID("account B"));
  }
  void TearDown() override {
    DropNodes();
    TempHomeTest::TearDown();
  }
  // The dispatchers go first: their frame threads still reach every node through the relay.
  void DropNodes() {
    for (WorldNode* node : Nodes()) {
      if (node != nullptr) node->dispatcher.reset();
    }
    a.reset();
    a2.reset();
    b.reset();
  }

  // Delivers until nothing is in flight.
  bool Drain() {
    return loop.RunUntil([&] { return in_flight.load() == 0; }, std::chrono::seconds(30));
  }
  // Hands `text` to `to` as if the supernode relayed it from `stamped`.
  void Inject(WorldNode& to, const std::string& stamped, const std::string& text) {
    to.store->contact_ReceiveMessage(stamped, text);
    Drain();
  }
  std::vector<RelayedCommand> Relayed() {
    std::lock_guard<std::mutex> lock(mutex);
    return relayed;
  }
  // Payloads `from` sent with `command`.
  std::vector<std::string> SentBy(const std::string& from, uint8_t command) {
    std::vector<std::string> out;
    for (const RelayedCommand& c : Relayed()) {
      if (c.from == from && c.command == command) out.push_back(c.payload);
    }
    return out;
  }
  void ClearRelayed() {
    std::lock_guard<std::mutex> lock(mutex);
    relayed.clear();
  }

  void Carry(WorldNode& from, uint8_t command, std::string_view payload);
  std::filesystem::path Home() const { return home() / std::to_string(generation); }
  int generation = 0;
  std::vector<WorldNode*> Nodes() { return {a.get(), a2.get(), b.get()}; }

  platform::PlainLoop loop;
  platform::ScopedMainThread main_thread{loop};
  std::atomic<int64_t> now{kStartTime};
  std::atomic<int> in_flight{0};
  std::mutex mutex;
  std::vector<RelayedCommand> relayed;
  std::unique_ptr<WorldNode> a;
  std::unique_ptr<WorldNode> a2;
  std::unique_ptr<WorldNode> b;
};

inline WorldNode::WorldNode(SessionWorld& world, std::string name, std::string pin,
                            std::string device_id, std::string remote_uid)
    : world(world),
      name(std::move(name)),
      pin(std::move(pin)),
      device_id(std::move(device_id)),
      remote_uid(std::move(remote_uid)) {
  const std::filesystem::path folder = world.Home() / this->name;
  std::filesystem::create_directories(folder / "sync");
  store = std::make_unique<tuid>(
      IdentityOptions{.settings_file = (folder / "settings.vfs").string(),
                      .application_id = 1,
                      .device_id = this->device_id,
                      .sync_folder = (folder / "sync").string() + "/"});
  store->OpenProfileDatabase((folder / "profile.vfs").string());
  store->login_elevation_state = 9;
  store->set_fauth(true);
  {
    const auto lock = store->store().Lock();
    store->fPersonalPIN = this->pin;
  }
  own_session = std::make_shared<TZEMNetworkSession>(store->session.GUID());
  const std::string uid = this->remote_uid;
  overlay::LinkSeals seals = overlay::AttachIdentityStore(
      *store, sessions, port, own_session,
      overlay::SealOptions{.remote_uid = [uid] { return uid; },
                           .replay_file = (folder / "own-device-nonces").string(),
                           .device_id = this->device_id,
                           .clock = [&world] { return world.now.load(); }});
  seal = seals.own_device;
  contact_seal = seals.contact;
  port.Attach(this);
  options.store = store.get();
  options.sessions = &sessions;
  options.seal = seal;
  options.contact_seal = contact_seal;
  options.device_id = this->device_id;
  options.manual_ticks = true;
  options.hooks.pause = [] {};
}

inline WorldNode::~WorldNode() {
  dispatcher.reset();
  port.Detach();
  overlay::DetachIdentityStore(*store, sessions);
  store.reset();
}

inline overlay::SessionDispatcher& WorldNode::Dispatcher() {
  if (!dispatcher) {
    dispatcher = std::make_unique<overlay::SessionDispatcher>(options);
    dispatcher->Hook();
  }
  return *dispatcher;
}

inline bool WorldNode::sendback(overlay::tkorv_node*, uint8_t command, std::string_view payload) {
  world.Carry(*this, command, payload);
  return true;
}

inline std::vector<std::string> WorldNode::Dump(std::string_view table) {
  std::vector<std::string> lines;
  for (int64_t id : store->store().FindRows(table, {}, identity::RowFilter::kAny)) {
    std::string line;
    for (const auto& [column, value] : store->store().ReadRow(table, id)) {
      line += column + "=" + value.AsText() + ";";
    }
    lines.push_back(line);
  }
  return lines;
}

inline std::string WorldNode::SessionTo(const std::string& to, const std::string& guid) const {
  TZEMNetworkSession s(guid.empty() ? "G-" + name : guid);
  s.Incoming.PIN = pin;
  s.Outgoing.PIN = to;
  return s.GetSerialized();
}

inline void SessionWorld::Carry(WorldNode& from, uint8_t command, std::string_view payload) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    relayed.push_back({from.name, command, std::string(payload)});
  }
  if (command != overlay::CMD_CLIENT_SYNC && command != overlay::CMD_SYNC) return;
  overlay::PinText pin_text;
  if (overlay::ReadPinText(payload, &pin_text) != overlay::WireError::kOk) return;
  const std::string target = command == overlay::CMD_SYNC ? from.pin : pin_text.pin;
  for (WorldNode* node : Nodes()) {
    if (node == nullptr || node == &from || node->pin != target) continue;
    ++in_flight;
    loop.Post([this, node, stamped = from.pin, text = pin_text.text] {
      node->store->contact_ReceiveMessage(stamped, text);
      --in_flight;
    });
  }
}

}  // namespace taliq::test

#endif  // TALIQ_TESTS_OVERLAY_SESSION_WORLD_H_
