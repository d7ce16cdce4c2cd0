// The call window (`TCallForm`, "InfoBox"): the prompt of an outgoing or an
// incoming voice or video call, with the contact's picture and name, a
// looped call sound and the "Pick up" and "Hang up" buttons. `ShowCall`
// fills it; the window fills the registry's ShowCall while it lives.
//
// "Pick up" answers the session through the dispatcher (`Answer`) and turns
// the devices on by the session's states (`TurnDevicesOn`); "Hang up" ends
// it (`EndCall`). Both stop the looped sound and hide the window. An
// outgoing call that is neither answered nor declined within
// kNoAnswerTimeout hangs up by itself, as "Hang up" does.
//
// Ownership: the program owns the window and stores it in the window
// registry; the window keeps the session it shows. Threads: main thread
// only.
#ifndef TALIQ_APP_WINDOWS_CALL_WINDOW_H_
#define TALIQ_APP_WINDOWS_CALL_WINDOW_H_

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "identity/network_session.h"
#include "ui/framework/form.h"

namespace taliq::ui {
class TZEMButton;
class TZEMHTMLText;
class TZEMLabel;
class T2DNotification;
}  // namespace taliq::ui

namespace taliq::windows {

// How long an outgoing call rings before it ends unanswered.
inline constexpr std::chrono::milliseconds kNoAnswerTimeout{60000};

class TCallForm final : public ui::TTaliq2DForm {
  Q_OBJECT

 public:
  TCallForm();
  ~TCallForm() override;

  // Kind: 0 calling, 1 incoming voice call, 2 video calling, 3 incoming
  // video call. Replaces the prompt shown, starts the kind's looped sound,
  // centres the window on the contacts window (or the main window) and
  // starts the show timer. A null session or an unknown kind does nothing.
  void ShowCall(std::shared_ptr<TZEMNetworkSession> session, uint8_t kind);
  // The buttons' handlers.
  void PickUpClick();
  void HangUpClick();
  // The show timer's tick: the window comes into view.
  void ShowTimerTimer();

  uint8_t CallKind = 0;
  // The prompt's controls: null until the first ShowCall makes them.
  ui::TZEMHTMLText* Title = nullptr;
  QWidget* Content = nullptr;
  ui::T2DNotification* Picture = nullptr;
  ui::TZEMButton* PickUp = nullptr;
  ui::TZEMButton* HangUp = nullptr;
  ui::TZEMLabel* NameLabel = nullptr;
  QTimer& ShowTimer() { return show_timer_; }
  // Runs while an outgoing call rings; its interval is kNoAnswerTimeout
  // (a test may shorten it).
  QTimer& NoAnswerTimer() { return no_answer_timer_; }
  const std::shared_ptr<TZEMNetworkSession>& Session() const { return session_; }

  // Turns the camera, microphone and speaker to the answered session's
  // states; the program fills it with the dispatcher's device hook. Empty:
  // nothing is turned on.
  std::function<void(const TZEMNetworkSession&)> TurnDevicesOn;

 private:
  void MakeContent();
  void Finish();

  QTimer show_timer_;
  QTimer no_answer_timer_;
  std::shared_ptr<TZEMNetworkSession> session_;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_CALL_WINDOW_H_
