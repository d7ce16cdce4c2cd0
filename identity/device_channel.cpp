/*
 * Gives device requests access to the identity store from any thread. Each public call passes a
 * lambda to WithStore, which finds the store and runs the lambda on the main thread when a loop is
 * installed; results come back through captured locals. Those locals start out empty or false, so
 * a missing store needs no separate handling.
 */
#include "identity/device_channel.h"

#include "identity/tuid.h"
#include "platform/main_thread.h"

namespace taliq {

bool IdentityDeviceChannel::WithStore(const std::function<void(tuid& store)>& call) {
  bool found = false;
  const auto step = [&] {
    // Looked up inside the step, so MainUID is also read on the thread that uses the store.
    tuid* store = store_ != nullptr ? store_ : MainUID();
    if (store == nullptr) return;
    found = true;
    call(*store);
  };
  platform::MainThread* main_thread = platform::InstalledMainThread();
  if (main_thread == nullptr || main_thread->IsMainThread()) {
    step();
    return found;
  }
  return main_thread->RunSync(step) && found;
}

namespace {

// The own PIN while the store is signed in and authorised.
std::string SignedInPin(tuid& store) {
  if (!store.SignedIn() || !store.fauth()) return {};
  // The returned copy is made before the lock is released.
  auto lock = store.store().Lock();
  return store.fPersonalPIN;
}

}  // namespace

bool IdentityDeviceChannel::Send(const std::string& pin, const std::string& text) {
  bool sent = false;
  WithStore([&](tuid& store) {
    if (SignedInPin(store).empty() || !store.SendToSupernodes) return;
    store.send_messages(pin, text);
    // True means that the text was handed to send_messages, not that it arrived.
    sent = true;
  });
  return sent;
}

std::string IdentityDeviceChannel::SessionText() {
  std::string text;
  WithStore([&](tuid& store) {
    const std::string pin = SignedInPin(store);
    // Both sides must be set before GetSerialized, since the session is shared and other sends
    // leave their own PINs in it. While signed out, both become empty.
    store.session.Incoming.PIN = pin;
    store.session.Outgoing.PIN = pin;
    text = store.session.GetSerialized();
  });
  return text;
}

std::string IdentityDeviceChannel::SessionGUID() {
  std::string guid;
  WithStore([&](tuid& store) { guid = store.session.GUID(); });
  return guid;
}

std::string IdentityDeviceChannel::PIN() {
  std::string pin;
  WithStore([&](tuid& store) { pin = SignedInPin(store); });
  return pin;
}

bool IdentityDeviceChannel::IsCurrentZELK(std::string_view uri) {
  bool current = false;
  WithStore([&](tuid& store) { current = store.isCurrentZELK(uri); });
  return current;
}

}  // namespace taliq
