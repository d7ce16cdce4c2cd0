// The supernodes' answers to the store's profile commands, and the PIN and user-name lookups
// whose answers they carry. Everything here runs on the main thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "foundation/text_clean.h"
#include "identity/private_files.h"
#include "identity/profile_at_rest.h"
#include "identity/tuid.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace taliq {
namespace {

constexpr std::string_view kNotFound = "NOT_FOUND";
constexpr std::string_view kProfileSynced = "profile_sync";
// Where a file grows until it is whole; only then does it take its name.
constexpr std::string_view kPartSuffix = ".part";

// The text before the next ";" of `rest`, which is then cut after it; nullopt without one.
std::optional<std::string_view> Field(std::string_view& rest) {
  const size_t semicolon = rest.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  std::string_view field = rest.substr(0, semicolon);
  rest.remove_prefix(semicolon + 1);
  return field;
}

std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  // The largest 64-bit value has 20 digits. A 20-digit number above it is caught by from_chars,
  // which also refuses a sign for an unsigned type.
  if (text.empty() || text.size() > 20) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A plain name of a file in one folder: no folder part, no "." or "..", no NUL.
bool PlainName(std::string_view name) {
  // The length 2 is spelled out because a view made from the literal alone would end at the NUL
  // and search for "/" only.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// `data` is a view into the payload it was read from, so a Piece must not outlive that payload.
// The name is a copy.
struct Piece {
  std::string name;
  uint64_t offset = 0;
  uint64_t total = 0;
  std::string_view data;
};

// Cuts "name;offset;total;" from the front and takes the rest as data, which may therefore contain
// ";" itself. "a.pgp;0;5;hello" gives offset 0, total 5 and data "hello". A missing separator, a
// bad number or a name that is not plain gives nullopt.
std::optional<Piece> ReadPiece(std::string_view payload) {
  std::string_view rest = payload;
  std::optional<std::string_view> name = Field(rest);
  std::optional<std::string_view> offset = name ? Field(rest) : std::nullopt;
  std::optional<std::string_view> total = offset ? Field(rest) : std::nullopt;
  if (!total) return std::nullopt;
  std::optional<uint64_t> at = Number(*offset);
  std::optional<uint64_t> size = Number(*total);
  if (!at || !size || !PlainName(*name)) return std::nullopt;
  return Piece{std::string(*name), *at, *size, rest};
}

// Where file `name` grows. The transactions folder is shared by every program that holds the
// profile, so each assembles its remote copy under a name of its own.
std::string PartName(const std::string& name, bool remote_copy) {
  if (!remote_copy) return name + std::string(kPartSuffix);
  return name + "." + std::to_string(::getpid()) + std::string(kPartSuffix);
}

}  // namespace

// Decides which names StorePiece may write: the user's own profile, the requested files, and the
// files that the pending PIN and user-name lookups would bring. The lookup tables hold PINs and
// lower-case names, so each entry is turned into its file name before it is compared. The empty
// base is ruled out first, or a file named just ".pgp" would pass as the own profile.
bool tuid::AskedFor(const std::string& name) const {
  const std::string base = ProfileBase();
  if (!base.empty() && name == base + ".pgp") return true;
  if (requested_files_.contains(name)) return true;
  for (const std::string& pin : pin_lookup_table) {
    if (identity::PINToPIN(pin) + ".pgp" == name) return true;
  }
  for (const std::string& user : username_lookup_table) {
    if (identity::PINToProfile(user) + ".pgp" == name) return true;
  }
  return false;
}

// Writes one piece at its offset, then either asks for the next or gives the finished file its
// name. `receiving_` holds how many bytes of each file have come in, and a piece counts only if it
// starts there or at 0, which begins the file anew. For 10 bytes sent as 6 and 4, the first piece
// returns kPartial and sends a ping ending in ";6"; the second, at offset 6, completes the file.
tuid::PieceResult tuid::StorePiece(const std::string& name, uint64_t offset, uint64_t total,
                                   std::string_view data, uint8_t ping_command, bool remote_copy) {
  // `offset > total` is tested before the subtraction, which would otherwise wrap around in
  // unsigned arithmetic and let an oversized piece through.
  if (!PlainName(name) || !AskedFor(name) || total > kMaxReceivedFileBytes || offset > total ||
      data.size() > total - offset) {
    return PieceResult::kIgnored;
  }
  auto entry = receiving_.find(name);
  const uint64_t expected = entry == receiving_.end() ? 0 : entry->second.received;
  if (offset != 0 && offset != expected) return PieceResult::kIgnored;
  // An empty piece short of the total would make no progress and only ask for the same offset
  // again. An empty file, 0 of 0, still passes.
  if (data.empty() && offset < total) return PieceResult::kIgnored;

  const std::string folder = remote_copy ? TransactionsFolder() : SyncFolder();
  // The part file is opened, renamed and, on failure, unlinked relative to this one descriptor,
  // which also serves for the folder sync.
  platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return PieceResult::kIgnored;
  const std::string part = PartName(name, remote_copy);
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  // Starting over truncates the part file, so a longer leftover cannot leave its tail behind the
  // new content.
  if (offset == 0) flags |= O_TRUNC;
  platform::UniqueFd fd(::openat(dir.get(), part.c_str(), flags, 0600));
  if (fd.get() < 0 || !platform::PwriteAll(fd.get(), data, offset)) return PieceResult::kIgnored;
  // A non-zero offset that gets this far equals `expected`, which is non-zero only when there is
  // an entry, so `entry` is valid on the next line in both cases.
  if (offset == 0) entry = receiving_.insert_or_assign(name, Receiving{0}).first;
  entry->second.received = offset + data.size();

  std::string pin;
  {
    auto lock = store_->Lock();
    pin = fPersonalPIN;
  }
  if (entry->second.received < total) {
    if (SendToSupernodes) {
      SendToSupernodes(ping_command,
                       pin + ";" + name + ";" + std::to_string(entry->second.received));
    }
    return PieceResult::kPartial;
  }
  // Forgotten before the steps that can still fail, so after a failed sync, check or rename the
  // file can only be received again from offset 0.
  receiving_.erase(entry);
  if (::fsync(fd.get()) != 0 || fd.Close() != 0) {
    ::unlinkat(dir.get(), part.c_str(), 0);
    return PieceResult::kIgnored;
  }
  // A copy of the profile that does not open must never take the place of one that does. A
  // remote copy replaces nothing: the merge decrypts it and drops it either way.
  if (!remote_copy && name == ProfileBase() + ".pgp") {
    std::string passphrase;
    {
      // The passphrase is copied under the lock so that the check of the file runs without holding
      // it.
      std::lock_guard lock(account_mutex_);
      passphrase = account_.keys ? account_.keys->remote_sync_lock[0].Key : std::string();
    }
    if (identity::CheckProfileAtRest(folder + part, passphrase) != identity::ProfileCodecStatus::kOk) {
      ::unlinkat(dir.get(), part.c_str(), 0);
      return PieceResult::kRejected;
    }
  }
  if (::renameat(dir.get(), part.c_str(), dir.get(), name.c_str()) != 0) {
    ::unlinkat(dir.get(), part.c_str(), 0);
    return PieceResult::kIgnored;
  }
  ::fsync(dir.get());
  return PieceResult::kWhole;
}

// Removes the count together with the part file. If the count stayed, a later piece could continue
// a file whose beginning is gone.
void tuid::DropRemoteCopy() {
  const std::string base = ProfileBase();
  if (base.empty()) return;
  receiving_.erase(base + ".pgp");
  ::unlink((TransactionsFolder() + PartName(base + ".pgp", true)).c_str());
}

// Merges the received copy of the profile: reads it into memory, removes the file, decrypts it and
// passes the plain bytes to SynchronizeProfiles. The file goes before the decryption, so a copy
// that does not open is not tried a second time.
void tuid::DoOnRemoteProfileSync() {
  if (!authorised_.load()) return;
  std::string base;
  std::string passphrase;
  {
    // The base name and the passphrase are read under one lock, so they belong to the same
    // account.
    std::lock_guard lock(account_mutex_);
    if (!account_.keys) return;
    base = account_.keys->remote_sync_lock[0].PGP;
    passphrase = account_.keys->remote_sync_lock[0].Key;
  }
  const std::string path = TransactionsFolder() + base + ".pgp";
  std::optional<std::string> message;
  {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0) {
      // A link in the copy's place is removed, never followed.
      if (errno == ELOOP) ::unlink(path.c_str());
      return;
    }
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) <= kMaxReceivedFileBytes) {
      message = identity::ReadRest(fd.get());
    }
  }
  ::unlink(path.c_str());
  // `message` is empty when the file was not a regular one, was too large or could not be read;
  // the file has been removed in those cases too.
  if (!message || Terminated()) return;
  identity::ProfileCodecResult plain = identity::DecryptProfile(*message, passphrase);
  if (!plain.ok() || Terminated()) return;
  SynchronizeProfiles(plain.bytes);
}

// Sorts an answer by sign-in and login state. A signed-in user's answers are pieces of files to
// store, except for NOT_FOUND and answers during the sign-out (state 10), which go to the switch
// below with the answers that come before sign-in.
void tuid::OnProfileReceive(std::string_view payload) {
  const uint8_t state = login_elevation_state.load();
  const bool not_found = payload == kNotFound;
  const bool synced = payload == kProfileSynced;
  const std::optional<Piece> piece = not_found || synced ? std::nullopt : ReadPiece(payload);

  if (authorised_.load() && !not_found && state != 10) {
    if (!piece) return;
    // The signed-in user's own profile arrives as a remote copy: it goes to the transactions
    // folder and is merged, and does not replace the local file. Other files go to the sync
    // folder.
    const bool profile_copy = piece->name == ProfileBase() + ".pgp";
    const PieceResult result = StorePiece(piece->name, piece->offset, piece->total, piece->data,
                                          CMD_PROFILE_PING_REMOTE, profile_copy);
    if (result != PieceResult::kWhole) return;
    if (profile_copy) DoOnRemoteProfileSync();
    if (state == 9) {
      OverlayNodeService* node = Node();
      std::string pin;
      {
        auto lock = store_->Lock();
        pin = fPersonalPIN;
      }
      struct stat st {};
      // The avatar is marked available only when the node is connected, a key for it exists, it is
      // not marked yet, and its file is already in the sync folder.
      if (node != nullptr && node->fconnected.load() &&
          !GetProfileValue("avatar_key").AsText().empty() &&
          !GetProfileValue("avatar_available").AsBool() &&
          ::stat((SyncFolder() + identity::PINToAvatar(pin) + ".pgp").c_str(), &st) == 0) {
        SetProfileValue("avatar_available", Value(true));
      }
      if (OnContactsChanged) OnContactsChanged();
    }
    // Once whole, the file no longer counts as requested, so further pieces are ignored unless
    // another rule in AskedFor still covers the name.
    requested_files_.erase(piece->name);
    for (const std::string& pin : pin_lookup_table) {
      if (identity::PINToPIN(pin) + ".pgp" == piece->name) {
        PinAvailable(pin);
        return;
      }
    }
    // A user-name lookup made while signed in is answered here too.
    if (state == 6 &&
        piece->name == identity::PINToProfile(AsciiLower(LookingForUsername)) + ".pgp") {
      // Copied because a handler may start another lookup, which overwrites LookingForUsername.
      const std::string name = LookingForUsername;
      FinishLookup();
      if (OnUsernameTaken) OnUsernameTaken(name);
    }
    return;
  }

  switch (state) {
    // Only the user's own profile is accepted here. A whole one leads to state 1, while a copy
    // that does not open leads to state 8, just as NOT_FOUND does. A partial or ignored piece
    // leaves the state at 4, so the next piece arrives here again.
    case 4:
      if (not_found) {
        SetState(8);
      } else if (piece && piece->name == ProfileBase() + ".pgp") {
        const PieceResult result = StorePiece(piece->name, piece->offset, piece->total, piece->data,
                                              CMD_PROFILE_PING, false);
        if (result == PieceResult::kWhole) {
          network_copy_tried_.store(true);
          SetState(1);
        } else if (result == PieceResult::kRejected) {
          SetState(8);
        }
      }
      break;
    // A piece reaches this case only when nobody is signed in. Its name alone answers the lookup,
    // and its data is not stored.
    case 5: {
      if (!not_found && (!piece || piece->name != identity::PINToPIN(LookingForPIN) + ".pgp")) {
        break;
      }
      const std::string pin = LookingForPIN;
      if (not_found) {
        FinishLookup();
        if (OnPinNotFound) OnPinNotFound(pin);
      } else {
        PinAvailable(pin);
      }
      break;
    }
    // The answer reads the other way round from a PIN lookup: NOT_FOUND means that the name is
    // free, and a piece of the profile means that it is taken. The lookup is finished before the
    // handler runs, so a lookup started by the handler is not ended by this one.
    case 6: {
      const std::string name = LookingForUsername;
      if (not_found) {
        FinishLookup();
        if (OnUsernameAvailable) OnUsernameAvailable(name);
      } else if (piece && piece->name == identity::PINToProfile(AsciiLower(name)) + ".pgp") {
        FinishLookup();
        if (OnUsernameTaken) OnUsernameTaken(name);
      }
      break;
    }
    case 10:
      // The sign-out ends once a supernode holds its whole upload; the reset then takes the
      // node offline, which would cut a transfer still under way.
      if ((synced || piece) && authorised_.load() && LogoutUploadStored(payload)) {
        logout_upload_.reset();
        if (OnLogoutComplete) OnLogoutComplete();
        reset();
      }
      break;
    default:
      break;
  }
}

// In state 10 the answer is passed on to OnProfileReceive, so the test for a finished upload
// stands in one place.
void tuid::OnProfileSynced(std::string_view payload) {
  switch (login_elevation_state.load()) {
    case 11:
      if (OnRegistered) OnRegistered();
      reset();
      break;
    case 10:
      OnProfileReceive(payload);
      break;
    default:
      break;
  }
}

// Answers a request of the form "name;offset" with the chunk that starts there, at most
// kProfileChunkBytes long. An offset equal to the file's size is valid and gives an empty chunk;
// one beyond it gets no answer.
void tuid::OnProfileSend(std::string_view payload) {
  std::string_view rest = payload;
  std::optional<std::string_view> name = Field(rest);
  if (!name) return;
  // Without a second ";" `end` is npos, and substr then takes the whole rest as the offset.
  const size_t end = rest.find(';');
  std::optional<uint64_t> offset = Number(rest.substr(0, end));
  if (!offset || !PlainName(*name)) return;
  std::string pin;
  {
    auto lock = store_->Lock();
    pin = fPersonalPIN;
  }
  // Only the files this device uploads: its profile and its avatar.
  const std::string base = ProfileBase();
  if (base.empty() || (*name != base + ".pgp" && *name != identity::PINToAvatar(pin) + ".pgp")) {
    return;
  }
  const std::string path = SyncFolder() + std::string(*name);
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (*offset > size) return;
  std::string data(static_cast<size_t>(std::min<uint64_t>(size - *offset, kProfileChunkBytes)),
                   '\0');
  size_t done = 0;
  // pread may return less than was asked for, so it is repeated until the chunk is full. A return
  // of 0 means that the file has shrunk since fstat; nothing is sent then, because the rest of
  // `data` would still be the zero bytes it was filled with.
  while (done < data.size()) {
    const ssize_t n = ::pread(fd.get(), data.data() + done, data.size() - done,
                              static_cast<off_t>(*offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  if (SendToSupernodes) {
    SendToSupernodes(CMD_PROFILE_SYNCUP, pin + ";" + std::to_string(*offset) + ";" +
                                             std::to_string(size) + ";" + std::string(*name) + ";" +
                                             data);
    // The supernode answers a ping in order, so its answer to one after the sign-out's last
    // chunk tells whether it holds the whole upload.
    if (login_elevation_state.load() == 10 && logout_upload_ && *name == logout_upload_->name &&
        *offset + data.size() >= size) {
      // Reached only when the chunk ends at the file's size: with 10 bytes and a chunk size of 4,
      // that is the chunk at offset 8, which carries 2 bytes.
      SendToSupernodes(CMD_PROFILE_PING, pin + ";" + std::string(*name) + ";" + std::to_string(size));
    }
  }
}

void tuid::pin_lookup(std::string_view pin, std::string_view msg) {
  LookingForPIN = std::string(pin);
  LookingForMsg = std::string(msg);
  const uint8_t state = login_elevation_state.load();
  // A lookup started during another keeps the state saved by the first. Saving 5 or 6 here would
  // make FinishLookup return to a lookup state.
  if (state != 5 && state != 6) lookup_return_state_ = state;
  // Stored before the state changes, so that LookupExpired does not measure this lookup against
  // the start of an earlier one.
  lookup_started_.store(Clock().time_since_epoch().count());
  SetState(5);
  std::string own;
  {
    auto lock = store_->Lock();
    own = fPersonalPIN;
  }
  if (SendToSupernodes) {
    SendToSupernodes(CMD_PIN_LOOKUP, own + ";" + identity::PINToPIN(pin) + ".pgp");
  }
  pin_lookup_table.push_back(std::string(pin));
}

// The table holds names in lower case, so "ANNA" is ignored while "Anna" is still listed.
// LookingForUsername keeps the spelling as given, for the handlers.
void tuid::username_lookup(std::string_view username) {
  const std::string lower = AsciiLower(username);
  if (username.empty() || std::find(username_lookup_table.begin(), username_lookup_table.end(),
                                    lower) != username_lookup_table.end()) {
    return;
  }
  LookingForUsername = std::string(username);
  const uint8_t state = login_elevation_state.load();
  if (state != 5 && state != 6) lookup_return_state_ = state;
  lookup_started_.store(Clock().time_since_epoch().count());
  SetState(6);
  std::string own;
  {
    auto lock = store_->Lock();
    own = fPersonalPIN;
  }
  if (SendToSupernodes) {
    SendToSupernodes(CMD_PROFILE_LOOKUP, own + ";" + identity::PINToProfile(lower) + ".pgp");
  }
  username_lookup_table.push_back(lower);
}

// Takes the oldest entry, since username_lookup appends. An empty result means that none is
// pending, because empty names are not let into the table.
std::string tuid::TakeFirstUsernameLookup() {
  if (username_lookup_table.empty()) return {};
  std::string first = std::move(username_lookup_table.front());
  username_lookup_table.erase(username_lookup_table.begin());
  return first;
}

// The state tells which table the entry is in, so this must run while it is still 5 or 6; in other
// states it does nothing.
void tuid::FinishLookup() {
  const uint8_t state = login_elevation_state.load();
  if (state == 5) {
    // Removes each equal entry, as pin_lookup adds one per call even for a PIN that is already
    // listed.
    std::erase(pin_lookup_table, LookingForPIN);
  } else if (state == 6) {
    std::erase(username_lookup_table, AsciiLower(LookingForUsername));
  }
  if (state == 5 || state == 6) SetState(lookup_return_state_);
}

void tuid::PinAvailable(const std::string& pin) {
  std::erase(pin_lookup_table, pin);
  if (login_elevation_state.load() == 5 && pin == LookingForPIN) SetState(lookup_return_state_);
  if (OnPinAvailable) OnPinAvailable(pin, pin);
}

// Ends a lookup that has waited kLookupLimit or longer. The limit is converted to steady_clock
// ticks to compare with the raw count stored at the start. No found or not-found handler is called
// from here; the entry is dropped and the saved state comes back.
void tuid::LookupExpired() {
  const uint8_t state = login_elevation_state.load();
  if ((state != 5 && state != 6) ||
      Clock().time_since_epoch().count() - lookup_started_.load() <
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLookupLimit).count()) {
    return;
  }
  FinishLookup();
}

}  // namespace taliq
