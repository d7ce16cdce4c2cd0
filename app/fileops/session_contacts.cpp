// The shared content's contact handlers: presence, avatars, alias and
// status text, synchronisation, locations coming online, chat messages and
// the profile tables a device changed.
//
// Everything a contact sends is outside input: names, keys and avatar files
// are bounded before they are stored or written, and an avatar file is taken
// only from an accepted contact for its own PIN.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "app/fileops/shared_content.h"
#include "foundation/application_table.h"
#include "foundation/enum_names.h"
#include "foundation/text_cut.h"
#include "fs/tfs.h"
#include "identity/account_keys.h"
#include "identity/tuid.h"

namespace taliq::fileops {
namespace {

constexpr uint8_t kContactsApplication = 2;
// The largest avatar file taken from a contact.
constexpr size_t kMaxAvatarBytes = size_t{8} << 20;
// The longest avatar key, alias and status text taken from a contact.
constexpr size_t kMaxKeyBytes = 256;
constexpr size_t kMaxAliasBytes = 256;
constexpr size_t kMaxTextBytes = 4096;

template <class Hook, class... Args>
void Call(const Hook& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

// An avatar key names a file's key in texts and rows: printable, no "|".
bool ValidKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (const unsigned char c : key) {
    if (c < 0x20 || c == 0x7F || c == '|') return false;
  }
  return true;
}

// Another device of the user changed the profile's `key`: this one follows.
void FollowOwnProfile(tuid& store, const char* key, const std::string& value) {
  if (store.GetProfileValue(key).AsText() == value) return;
  store.SetProfileValue(key, Value(value));
  Call(store.OnContactsChanged);
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes `bytes` as `path`: into a new file beside it, then renamed over it,
// so a reader never sees half a file and no link at `path` is followed.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  std::random_device random;
  const std::string part = path + ".part" + std::to_string(random());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool whole = written == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!whole || std::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

}  // namespace

void TZEMSharedContent::OnContactStatusChanged(const TZEMNetworkSession& session,
                                               const std::string& status) {
  tuid* store = services_.store;
  if (store == nullptr || !store->fauth()) return;
  const std::string own = OwnPin();
  const std::string& contact = session.Outgoing.PIN;
  const TZEMContactsOnlineStatus named = StrToContactStatus(status);
  if (contact != own) {
    if (store->contact_exists(contact, false)) {
      const int64_t stored = store->GetContactValue(contact, "status").AsInt();
      if (stored != named) {
        // A contact that comes online hears this user's own status at once.
        if (stored == 0 && store->GetContactValue(contact, "auth").AsInt() == 1) {
          const std::string to = store->GetContactValue(contact, "pin").AsText();
          store->session.Incoming.PIN = own;
          store->session.Outgoing.PIN = to;
          std::string word;
          ContactStatusToStr(store->Status(), word);
          std::string text = "status|" + store->session.GetSerialized() + "|" + word;
          for (const char* key : {"avatar_key", "alias", "text"}) {
            text += '|';
            text += store->GetProfileValue(key).AsText();
          }
          store->send_messages(to, text);
        }
        store->SetContactValue(contact, "status", Value(static_cast<int64_t>(named)));
        store->SetContactValue(contact, "sync", Value(UnixNow()));
      }
    }
  } else {
    // Another device of the user: the status change announces itself to
    // the contacts and to the own devices (with this device's id).
    if (named != store->Status()) store->SetStatus(named);
    if (OnUpdateHeader) OnUpdateHeader();
  }
  Call(Session.reload_remote_services);
  Call(Session.contacts_icon_size, ContactsIconSize);
  Call(Session.update_avatars, contact);
}

void TZEMSharedContent::OnContactAvatarKeyChanged(const TZEMNetworkSession& session,
                                                  const std::string& key) {
  tuid* store = services_.store;
  if (store == nullptr || !store->fauth() || key.size() > kMaxKeyBytes) return;
  const std::string own = OwnPin();
  const std::string& contact = session.Outgoing.PIN;
  if (contact == own) {
    if (key != store->GetProfileValue("avatar_key").AsText()) Call(store->OnContactsChanged);
    return;
  }
  if (!store->contact_exists(contact, false)) return;
  const std::filesystem::path file = store->SyncFolder() + identity::PINToAvatar(contact) + ".pgp";
  std::error_code error;
  if (store->GetContactValue(contact, "avatar_key").AsText() == key &&
      std::filesystem::exists(file, error)) {
    return;
  }
  store->SetContactValue(contact, "avatar_key", Value(key));
  TZEMNetworkSession request = session;
  request.Incoming.PIN = own;
  request.Outgoing.PIN = store->GetContactValue(contact, "pin").AsText();
  store->send_messages(request.Outgoing.PIN,
                       "avatar_request|" + request.GetSerialized() + "|" + key);
}

void TZEMSharedContent::OnContactAvatarData(const TZEMNetworkSession& session,
                                            const std::string& data) {
  tuid* store = services_.store;
  if (store == nullptr || !store->fauth()) return;
  std::string rest = data;
  const std::string pin = Fetch(rest, '|');
  const std::string key = Fetch(rest, '|');
  const std::string& contact = session.Outgoing.PIN;
  // Only an accepted contact's own avatar, of a bounded size.
  if (pin.empty() || pin != contact || pin == OwnPin() || !store->contact_exists(pin, false) ||
      store->GetContactValue(pin, "auth").AsInt() != 1 || !ValidKey(key) ||
      rest.size() > kMaxAvatarBytes) {
    return;
  }
  // A file that cannot be written leaves the old one; the key is stored
  // all the same.
  ReplaceFile(store->SyncFolder() + identity::PINToAvatar(pin) + ".pgp", rest);
  store->SetContactValue(pin, "avatar_key", Value(key));
  Call(Session.update_avatars, std::string());
}

void TZEMSharedContent::OnContactNicknameChanged(const TZEMNetworkSession& session,
                                                 const std::string& alias) {
  tuid* store = services_.store;
  if (store == nullptr || !store->fauth() || alias.size() > kMaxAliasBytes) return;
  const std::string& contact = session.Outgoing.PIN;
  if (contact == OwnPin()) {
    FollowOwnProfile(*store, "alias", alias);
    return;
  }
  if (alias.empty() || !store->contact_exists(contact, false) ||
      store->GetContactValue(contact, "alias").AsText() == alias) {
    return;
  }
  store->SetContactValue(contact, "alias", Value(alias));
  Call(store->OnContactsChanged);
  Call(Session.bubble_nickname, contact, alias);
}

void TZEMSharedContent::OnContactTextChanged1(const TZEMNetworkSession& session,
                                              const std::string& text) {
  tuid* store = services_.store;
  if (store == nullptr || !store->fauth() || text.size() > kMaxTextBytes) return;
  const std::string& contact = session.Outgoing.PIN;
  if (contact == OwnPin()) {
    FollowOwnProfile(*store, "text", text);
    return;
  }
  if (!store->contact_exists(contact, false) ||
      store->GetContactValue(contact, "text").AsText() == text) {
    return;
  }
  store->SetContactValue(contact, "text", Value(text));
  Call(store->OnContactsChanged);
}

void TZEMSharedContent::OnContactNameChanged(const std::string& pin, const std::string& alias) {
  tuid* store = services_.store;
  if (store == nullptr || !store->contact_exists(pin, false)) return;
  store->SetContactValue(pin, "alias", Value(alias));
  OnContactsChanged();
}

void TZEMSharedContent::OnContactTextChanged(const std::string& pin, const std::string& text) {
  tuid* store = services_.store;
  if (store == nullptr || !store->contact_exists(pin, false)) return;
  store->SetContactValue(pin, "text", Value(text));
  OnContactsChanged();
}

void TZEMSharedContent::OnContactSynchronization(const std::string& pin) {
  tuid* store = services_.store;
  if (store != nullptr && store->contact_exists(pin, false) &&
      store->GetContactValue(pin, "auth").AsInt() == 0) {
    store->SetContactValue(pin, "auth", Value(int64_t{1}));
  }
  Call(Session.update_avatars, pin);
}

void TZEMSharedContent::OnContactHand(const std::string& pin) {
  tuid* store = services_.store;
  if (store != nullptr && store->contact_exists(pin, false)) {
    store->SetContactValue(pin, "status", Value(int64_t{1}));
  }
  Call(Session.update_avatars, pin);
  Call(Session.contacts_icon_size, ContactsIconSize);
}

void TZEMSharedContent::OnLocationOnline(const TZEMNetworkSession&,
                                         const std::string& location_id) {
  tuid* store = services_.store;
  if (store == nullptr) return;
  const std::string device = DeviceId();
  const int32_t count = store->locations();
  for (int32_t i = 0; i < count; ++i) {
    Value id;
    if (!store->GetLocationByIndexValue(i, "location_id", id)) continue;
    if (id.AsText() == device || id.AsText() != location_id) continue;
    store->SetLocationByIndexValue(i, "online", Value(true));
    if (services_.files != nullptr) services_.files->DoUpdateRemoteServices();
    Call(Session.reload_remote_services);
  }
}

void TZEMSharedContent::OnContactMessage(const TZEMNetworkSession& session,
                                         const std::string& message, const std::string& id,
                                         uint32_t time) {
  tuid* store = services_.store;
  const std::string& contact = session.Outgoing.PIN;
  if (store == nullptr || !store->contact_exists(contact, false)) return;
  Call(Session.init_chat, contact);
  Call(Session.chat_message, contact, message, time, id);
}

void TZEMSharedContent::OnProfileModified(const std::string& table) {
  tuid* store = services_.store;
  if (store == nullptr) return;
  if (table == "profile") {
    Call(Session.user_name, store->GetProfileValue("alias").AsText());
    if (CurrentApplicationID.load() == kContactsApplication) {
      Call(Session.header_status, store->GetProfileValue("status").AsInt());
    }
  } else if (table == "message") {
    Call(Session.refresh_bubbles);
    Call(Session.change_view);
  }
}

}  // namespace taliq::fileops
