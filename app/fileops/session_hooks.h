// SessionHooks: what the shared content's session handlers need of the
// windows and devices that other libraries build (the contacts window and
// its glass panels, the call window, the notifications manager and its chat
// bubbles, the contact avatars, the media manager). Whoever makes such a
// part fills its entries and empties them when it goes; an empty entry
// means the part is absent and the handler skips that step (an empty
// availability check answers "none").
//
// Ownership: plain values held by TZEMSharedContent. Threads: main thread.
#ifndef TALIQ_APP_FILEOPS_SESSION_HOOKS_H_
#define TALIQ_APP_FILEOPS_SESSION_HOOKS_H_

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace taliq::fileops {

struct SessionHooks {
  // The call window: whether it shows, and hiding it.
  std::function<bool()> call_window_showing;
  std::function<void()> hide_call_window;

  // The contacts window's glass panels. The left one holds the contacts
  // menu; the top one the calls panel (`calls`), at height 1024.
  std::function<void()> show_contacts_panel;
  std::function<bool()> calls_panel_showing;
  std::function<void(QWidget* calls)> show_calls_panel;
  // Slides the top panel out; `force` takes it out at once.
  std::function<void(bool force)> hide_calls_panel;
  // The contacts window's left menu again (the own camera state changed).
  std::function<void()> reset_contacts_menu;
  std::function<void()> reload_remote_settings;
  // The main window's remote services (the file window in the file
  // application, the contacts window otherwise).
  std::function<void()> reload_remote_services;
  // The thumbnail size of the contact explorers.
  std::function<void(uint8_t size)> contacts_icon_size;
  // Re-renders every avatar of `pin`; an empty `pin` re-renders all.
  std::function<void(const std::string& pin)> update_avatars;
  // Gives the own avatar of the contacts menu `pin` (empty: none).
  std::function<void(const std::string& pin)> own_avatar_pin;
  // The contacts window's header: the own user name, and the profile's
  // status (0 to 4).
  std::function<void(const std::string& alias)> user_name;
  std::function<void(int64_t status)> header_status;
  // Refills the view the contacts window shows.
  std::function<void()> change_view;

  // The notifications manager: opens a contact's chat without popping it
  // up, adds a message to it, renames its bubbles, reloads the bubbles.
  std::function<void(const std::string& pin)> init_chat;
  std::function<void(const std::string& pin, const std::string& text, uint32_t time,
                     const std::string& id)>
      chat_message;
  std::function<void(const std::string& pin, const std::string& alias)> bubble_nickname;
  std::function<void()> refresh_bubbles;

  // The media manager.
  std::function<void(bool on)> camera;
  std::function<void(bool on)> microphone;
  std::function<void(bool on)> speaker;
  std::function<bool()> sound_card_available;
  std::function<bool()> microphone_available;
  std::function<bool()> webcam_available;

  // The call views' timers never start by themselves (tests tick them).
  bool manual_view_ticks = false;
};

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_SESSION_HOOKS_H_
