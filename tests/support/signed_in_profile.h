// A real identity store in a temporary HOME, signed in to a real profile, for the tests and
// the UI gallery of the suite's widgets and windows.
//
// The profile holds:
//   - the own account ("ada.lovelace", alias "Ada Lovelace") with an avatar;
//   - eight contacts, covering every "auth" value (0 pending, 1 accepted, 2 declined,
//     3 blocked) and every "status" value (0 offline to 4 invisible) among the accepted ones;
//     four of them with avatars;
//   - the groups "Family", "Business" and "Travel", each with members;
//   - chat and system messages spread over the last ten days (today, yesterday, two days
//     ago, a week ago, ten days ago);
//   - the locations: this device (kDeviceId, online), an online device, an offline device and
//     a storage service;
//   - favourites: two files and a contact.
// Avatar files are OpenPGP messages encrypted with their "avatar_key" (the own avatar with the
// profile's key), in the sync folder under PINToAvatar(pin) + ".pgp", as the avatar control
// reads them.
//
// Two ways in:
//   - SignIn::kDirect opens the profile database and marks the store signed in at once (no
//     thread steps, no overlay);
//   - SignIn::kLocalSignIn builds the same profile, stores it at rest in sync/ (encrypted with
//     the account's key, as a sign-out leaves it) and signs in through the store's own local
//     sign-in (login, the identity thread's local search, the decryption, the completion), with
//     no overlay node; the applications sign in this way;
//   - SignIn::kAtRest stores the profile at rest the same way and leaves the store signed out,
//     for the account window to sign in.
// Either way the store is the process's identity service (process().uid) for the fixture's
// lifetime.
//
// Threads: construct, use and destroy on the main thread. A main-thread loop is used when one
// is installed (the gallery's Qt loop); otherwise the fixture installs a plain loop of its own.
#ifndef TALIQ_TESTS_SUPPORT_SIGNED_IN_PROFILE_H_
#define TALIQ_TESTS_SUPPORT_SIGNED_IN_PROFILE_H_

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/account_keys.h"
#include "identity/profile_at_rest.h"
#include "identity/tuid.h"
#include "platform/main_thread.h"
#include "platform/plain_loop.h"
#include "tests/support/temp_home.h"

namespace taliq::test {

struct ProfileContact {
  std::string pin;
  std::string alias;
  std::string text;
  int64_t auth = 1;
  int64_t status = 0;
  // Empty: the contact has no avatar.
  std::string avatar_key;
  // RGB of the avatar picture.
  uint32_t colour = 0;
};

struct ProfileLocation {
  std::string id;
  std::string type;
  std::string alias;
  std::string uri;
  bool online = false;
};

class SignedInProfile {
 public:
  enum class SignIn { kDirect, kLocalSignIn, kAtRest };

  static constexpr std::string_view kUser = "ada.lovelace";
  static constexpr std::string_view kPassword = "Analytical-Engine-1843";
  static constexpr std::string_view kAlias = "Ada Lovelace";
  static constexpr std::string_view kOwnAvatarKey = "N0te-G-Bernoulli";
  static constexpr std::string_view kDeviceId = "0A1B2C3D4E5F6071";
  static constexpr uint32_t kOwnColour = 0x7B61FF;

  static const std::vector<ProfileContact>& Contacts() {
    static const std::vector<ProfileContact> contacts = {
        {"1g2r3a4c", "Grace Hopper", "Debugging the Mark II", 1, 1, "Cobol-Moth-1947", 0x2FA35E},
        {"2a3l4a5n", "Alan Turing", "On computable numbers", 1, 2, "Enigma-Bombe-1939", 0x2F7FE0},
        {"3e4d5s6g", "Edsger Dijkstra", "Shortest paths first", 1, 3, "", 0},
        {"4b5a6r7b", "Barbara Liskov", "Substitutable types", 1, 4, "CLU-Argus-1974", 0xE8864A},
        {"5d6o7n8k", "Donald Knuth", "Literate programmer", 1, 0, "TeX-Metafont-78", 0xC0463D},
        {"6m7a8r9g", "Margaret Hamilton", "Would like to add you", 0, 0, "", 0},
        {"7k8e9n1t", "Ken Thompson", "Unix and Go", 2, 1, "", 0},
        {"8d9e1n2r", "Dennis Ritchie", "C and Unix", 3, 0, "", 0},
    };
    return contacts;
  }

  // The groups with their members (by position in Contacts()).
  struct ProfileGroup {
    std::string name;
    std::vector<size_t> members;
  };
  static const std::vector<ProfileGroup>& Groups() {
    static const std::vector<ProfileGroup> groups = {
        {"Family", {0, 1}}, {"Business", {2, 4}}, {"Travel", {3}}};
    return groups;
  }

  static const std::vector<ProfileLocation>& Locations() {
    static const std::vector<ProfileLocation> locations = {
        {std::string(kDeviceId), "Lin", "This computer", "/", true},
        {"1F2E3D4C5B6A7988", "Win", "Study desktop", "zelk://1F2E3D4C5B6A7988/", true},
        {"99AABBCCDDEEFF00", "Mac", "Travel laptop", "zelk://99AABBCCDDEEFF00/", false},
        {"A1B2C3D4E5", "WebDAV", "Team files", "https://dav.example.invalid/team/", false},
    };
    return locations;
  }

  // The messages' days before today (0 is today), each with a few lines.
  static constexpr std::array<int, 5> kMessageDays = {0, 1, 2, 7, 10};

  explicit SignedInProfile(SignIn how = SignIn::kDirect, uint8_t application_id = 2)
      : application_id_(application_id) {
    if (process().uid) throw std::runtime_error("the process already has an identity store");
    if (platform::InstalledMainThread() == nullptr) {
      own_loop_ = std::make_unique<platform::PlainLoop>();
      scoped_loop_ = std::make_unique<platform::ScopedMainThread>(*own_loop_);
    }
    keys_ = *identity::CalculateKeys(kUser, kPassword, false);
    const std::string database = folders::GetTransactionsFolder() + keys_.remote_sync_lock[0].PGP +
                                 std::string(identity::kDatabaseExtension);
    {
      std::unique_ptr<tuid> builder = MakeStore();
      builder->OpenProfileDatabase(database);
      MarkSignedIn(*builder);
      Fill(*builder);
      if (how == SignIn::kDirect) {
        Install(std::move(builder));
        WriteAvatars();
        return;
      }
      builder->SyncLocalTimer();
      builder->CloseProfileDatabase();
      builder->set_fauth(false);
    }
    const identity::ProfileCodecResult stored = identity::StoreProfileFile(
        database, folders::GetSyncFolder() + keys_.remote_sync_lock[0].PGP + ".pgp",
        keys_.remote_sync_lock[0].Key, keys_.remote_sync_lock[0].PGP + ".pgp", "",
        static_cast<uint32_t>(std::time(nullptr)), 0);
    if (!stored.ok()) throw std::runtime_error("cannot store the profile at rest");
    std::filesystem::remove(database);
    WriteAvatars();
    std::unique_ptr<tuid> store = MakeStore();
    tuid& uid = *store;
    Install(std::move(store));
    if (how == SignIn::kAtRest) return;
    uid.login(kUser, kPassword);
    if (!Pump([&] { return uid.login_elevation_state.load() == 9; })) {
      throw std::runtime_error("the local sign-in did not complete");
    }
    // The sign-in marks everybody offline until the network says otherwise; the fixture
    // shows every status, and its online device, again.
    for (const ProfileContact& c : Contacts())
      uid.SetContactValue(c.pin, "status", Value(c.status));
    for (const ProfileLocation& l : Locations())
      uid.SetLocationValue(l.id, "online", Value(l.online));
  }

  ~SignedInProfile() {
    process().uid.reset();
    scoped_loop_.reset();
    own_loop_.reset();
  }

  SignedInProfile(const SignedInProfile&) = delete;
  SignedInProfile& operator=(const SignedInProfile&) = delete;

  tuid& uid() const { return *dynamic_cast<tuid*>(process().uid.get()); }
  const std::string& own_pin() const { return keys_.personal_pin; }
  // The account's keys (the profile at rest is sync/<remote_sync_lock[0].PGP>.pgp).
  const identity::AccountKeys& keys() const { return keys_; }
  const std::filesystem::path& home() const { return home_.home(); }
  uint8_t application_id() const { return application_id_; }

  // The avatar file of `pin` in the sync folder.
  static std::string AvatarFile(std::string_view pin) {
    return folders::GetSyncFolder() + identity::PINToAvatar(pin) + ".pgp";
  }

  // The PNG picture that the avatar file of a contact (or of the own account, `colour`
  // kOwnColour) holds.
  static std::string AvatarPicture(uint32_t colour) { return PortraitPng(64, colour); }

  // Runs the installed main-thread loop until `done` or `limit`; whether `done` became true.
  static bool Pump(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      platform::InstalledMainThread()->ProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::unique_ptr<tuid> MakeStore() const {
    return std::make_unique<tuid>(
        IdentityOptions{.settings_file = identity::SettingsFilePath(
                            folders::GetApplicationCacheFolder(), std::string(kDeviceId)),
                        .application_id = application_id_,
                        .device_id = std::string(kDeviceId),
                        .transactions_folder = folders::GetTransactionsFolder(),
                        .sync_folder = folders::GetSyncFolder()});
  }

  void MarkSignedIn(tuid& uid) const {
    uid.login_elevation_state = 9;
    uid.set_fauth(true);
    auto lock = uid.store().Lock();
    uid.fPersonalPIN = keys_.personal_pin;
  }

  void Install(std::unique_ptr<tuid> store) {
    store->InstallHooks(process());
    process().uid = std::move(store);
  }

  void Fill(tuid& uid) const {
    const int64_t now = std::time(nullptr);
    uid.SetProfileValue("alias", Value(std::string(kAlias)));
    uid.SetProfileValue("text", Value(std::string("Poetical science")));
    uid.SetProfileValue("avatar_key", Value(std::string(kOwnAvatarKey)));
    uid.SetProfileValue("avatar_available", Value(true));
    uid.SetProfileValue("created", Value(now - 400 * 86400));
    for (const ProfileContact& c : Contacts()) {
      uid.contact_add(c.pin, c.alias, c.text, static_cast<uint8_t>(c.auth), true);
      uid.SetContactValue(c.pin, "status", Value(c.status));
      uid.SetContactValue(c.pin, "avatar_key", Value(c.avatar_key));
      uid.SetContactValue(c.pin, "notes",
                          Value("Met at the " + c.alias.substr(0, c.alias.find(' ')) + " lecture"));
    }
    for (const ProfileGroup& g : Groups()) {
      uid.group_add(g.name, false);
      const std::string id = uid.GetGroupValue(g.name, "group_id").AsText();
      for (size_t m : g.members) uid.group_map(id, Contacts()[m].pin);
    }
    for (const ProfileLocation& l : Locations()) {
      uid.SetLocationValue(l.id, "location_type", Value(l.type));
      uid.SetLocationValue(l.id, "alias", Value(l.alias));
      uid.SetLocationValue(l.id, "uri", Value(l.uri));
      uid.SetLocationValue(l.id, "online", Value(l.online));
      uid.SetLocationValue(l.id, "total_size", Value(int64_t{512} << 30));
      uid.SetLocationValue(l.id, "free_size", Value(int64_t{187} << 30));
    }
    const std::string docs = folders::GetDocumentsFolder();
    uid.favorite_add(docs + "Notes on the Analytical Engine.txt",
                     "Notes on the Analytical Engine.txt", 48213,
                     static_cast<uint32_t>(now - 3 * 86400));
    uid.favorite_add(docs + "Bernoulli numbers.pdf", "Bernoulli numbers.pdf", 1 << 20,
                     static_cast<uint32_t>(now - 86400));
    uid.favorite_add(Contacts()[0].pin, Contacts()[0].alias, 0, static_cast<uint32_t>(now));
    LogMessages(uid, now);
  }

  void LogMessages(tuid& uid, int64_t now) const {
    const std::string& own = keys_.personal_pin;
    const std::array<std::string_view, 4> lines = {
        "Have you seen the new punched cards?", "Yes, they arrived this morning.",
        "Shall we meet at the workshop?", "See you there at ten."};
    uint32_t unique = 1;
    // Oldest first, as a conversation is logged: the store reads its log newest first by
    // position.
    for (auto it = kMessageDays.rbegin(); it != kMessageDays.rend(); ++it) {
      const int day = *it;
      const int64_t base = MessageTime(day, now);
      for (size_t k = 0; k < lines.size(); ++k) {
        const ProfileContact& contact = Contacts()[(static_cast<size_t>(day) + k / 2) % 5];
        const bool mine = k % 2 == 1;
        uid.log_message(application_id_, mine ? own : contact.pin, mine ? contact.pin : own,
                        lines[k], static_cast<uint32_t>(base + 60 * static_cast<int64_t>(k)),
                        mtChat, day > 0, "fixture" + std::to_string(unique++));
      }
      uid.log_message(application_id_, "", own, "Profile synchronised with Study desktop",
                      static_cast<uint32_t>(base + 600), mtLocation, true,
                      "fixture" + std::to_string(unique++));
    }
  }

  // Today's lines half an hour ago; an earlier day's at ten in the morning (local time), so
  // each day's lines stay on their day.
  static int64_t MessageTime(int day, int64_t now) {
    if (day == 0) return now - 1800;
    const auto t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday -= day;
    tm.tm_hour = 10;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
  }

  void WriteAvatars() const {
    WriteAvatar(keys_.personal_pin, kOwnAvatarKey, kOwnColour);
    for (const ProfileContact& c : Contacts()) {
      if (!c.avatar_key.empty()) WriteAvatar(c.pin, c.avatar_key, c.colour);
    }
  }

  static void WriteAvatar(std::string_view pin, std::string_view key, uint32_t colour) {
    const std::string name = identity::PINToAvatar(pin) + ".pgp";
    const identity::ProfileCodecResult message = identity::EncryptProfile(
        AvatarPicture(colour), key, name, "", static_cast<uint32_t>(std::time(nullptr)));
    if (!message.ok()) throw std::runtime_error("cannot encrypt an avatar");
    std::ofstream out(AvatarFile(pin), std::ios::binary | std::ios::trunc);
    out << message.bytes;
    if (!out.good()) throw std::runtime_error("cannot write an avatar");
  }

  // A small portrait: a soft background in `colour`, a lighter head and shoulders.
  static std::string PortraitPng(int side, uint32_t colour) {
    const double r = (colour >> 16) & 0xFF;
    const double g = (colour >> 8) & 0xFF;
    const double b = colour & 0xFF;
    std::string raw;
    for (int y = 0; y < side; ++y) {
      raw.push_back('\0');  // no filter
      for (int x = 0; x < side; ++x) {
        const double u = (x + 0.5) / side - 0.5;
        const double v = (y + 0.5) / side;
        const double head = (u * u + (v - 0.38) * (v - 0.38)) < 0.035 ? 1.0 : 0.0;
        const double body = (v > 0.7 && u * u * 2.2 + (v - 1.05) * (v - 1.05) < 0.14) ? 1.0 : 0.0;
        const double light = std::max(head, body) * 0.72 + (1.0 - v) * 0.18;
        auto channel = [&](double c) {
          return static_cast<char>(static_cast<uint8_t>(c + (255.0 - c) * light));
        };
        raw.push_back(channel(r));
        raw.push_back(channel(g));
        raw.push_back(channel(b));
      }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
              reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);
    auto be32 = [](uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto chunk = [&](std::string_view type, const std::string& data) {
      std::string body = std::string(type) + data;
      const uint32_t crc = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
      return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
    };
    const std::string header = be32(static_cast<uint32_t>(side)) +
                               be32(static_cast<uint32_t>(side)) +
                               std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
           chunk("IEND", "");
  }

  TempHome home_;
  const uint8_t application_id_;
  std::unique_ptr<platform::PlainLoop> own_loop_;
  std::unique_ptr<platform::ScopedMainThread> scoped_loop_;
  identity::AccountKeys keys_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_SIGNED_IN_PROFILE_H_
