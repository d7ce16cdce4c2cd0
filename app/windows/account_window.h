// `TUIDForm`: the account window of the suite's applications (800 x 500 of
// content in the glass dialog frame, caption "Omnira"). Its content is a
// stack of full-size frames, one visible at a time: "inFrame" (who is signed
// in, with lock and sign-out), "WelcomeFrame" (after a registration),
// "RegisterFrame", "LoginFrame", "LogoutFrame" (the spinner while signing
// out) and "UnlockFrame"; each but the login frame gets its controls when it
// first shows (or is asked for by name). The login frame's board picture, the account icon
// animation and the two chip pictures move into whichever frame shows.
//
// The frames' buttons call the identity store: login, Register, unlock, lock
// and StartLogout; the store's outcomes (OnLoginFailure, OnUnLockFailed,
// OnRegistered, OnLogoutComplete, the status texts) come back through
// OnStoreEvent-style entries below, which the program chains into the
// store's events next to the shared content's own handlers. Typed
// credentials leave the fields as soon as the attempt starts and are never
// logged; a refusal shows its reason as the field's red prompt.
//
// Ownership: one window per process, made by the program, entered in the
// window registry (UIDForm) and freed after the shared content's Done. The
// window owns its frames, fields, spinner, animations and the account icon
// animator. The identity store is borrowed (may be null) and must outlive
// the window or be detached with SetStore(nullptr).
// Threads: main thread only.
#ifndef TALIQ_APP_WINDOWS_ACCOUNT_WINDOW_H_
#define TALIQ_APP_WINDOWS_ACCOUNT_WINDOW_H_

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/framework/form.h"

class QLabel;

namespace taliq {
class tuid;
}

namespace taliq::ui {
class TBitmapAnimation;
class TFloatAnimation;
class TFrame2D;
class TImage2D;
class TScene2D;
class TZEM3DIcons;
class TZEMButton;
class TZEMDialogStyler;
class TZEMHTMLText;
class TZEMLoader;
class TZEMTransformer;
}  // namespace taliq::ui

namespace taliq::windows {

// The content size of the account window.
inline constexpr int kAccountClientWidth = 800;
inline constexpr int kAccountClientHeight = 500;
// Every frame's size.
inline constexpr int kAccountFrameWidth = 880;
inline constexpr int kAccountFrameHeight = 615;
// The prompts' colours and times.
inline constexpr int kAccountPromptMs = 2500;
inline const QColor kAccountPromptColour{0x00, 0x80, 0x80};
inline const QColor kAccountErrorColour{0xFF, 0x00, 0x00};

class TUIDForm : public ui::TTaliq2DForm {
  Q_OBJECT

 public:
  // `animated` is fAnimated: frames fade in and the account icon plays.
  explicit TUIDForm(tuid* store, bool animated = true);
  ~TUIDForm() override;

  // Opens the window on the frame that the sign-in and lock states call for,
  // centred on the application's main window.
  void ShowLogin();
  // Shows `frame_name`, hides the others, runs its set-up and returns its
  // position (0 "inFrame" to 5 "UnlockFrame").
  int32_t ChangeFrame(const QString& frame_name);
  void ProcessFrame(ui::TFrame2D* frame);
  void LoadingOn();
  void LoadingOff();
  void TopChipAnimationFinished();
  void BottomChipAnimationFinished();

  // The frames' actions.
  void LoginClick();
  void RegisterClick();
  void UnlockClick();
  void LockClick();
  void LogoutClick();

  // The store's outcomes, chained into its events by the program (and the
  // tests) next to the shared content's handlers.
  void StoreLoginFailure();
  void StoreStatus(const std::string& status);
  void StoreUnlockFailed();
  void StoreRegistered();
  void StoreLogoutComplete();
  // Sets the store's events to these handlers, keeping what was set before
  // (the shared content's) as the first call of each. A handler that runs
  // after the window is gone does nothing.
  void ChainStoreEvents();
  void SetStore(tuid* store) { store_ = store; }

  // The frame named `name`, made now if it has not shown yet; null for an
  // unknown name.
  ui::TFrame2D* Frame(const QString& name);
  ui::TFrame2D* CurrentFrame() const;
  int32_t fCurrentFrame = -1;
  bool fAnimated = true;
  const QStringList& FrameNames() const { return frame_names_; }

  ui::TZEMDialogStyler* DialogStyler = nullptr;
  // The controls of a frame other than the login frame are null (or empty)
  // until that frame has been made.
  ui::TZEMTransformer* LoginUsername = nullptr;
  ui::TZEMTransformer* LoginPassword = nullptr;
  std::vector<ui::TZEMTransformer*> RegisterInputs;
  std::vector<ui::TZEMTransformer*> UnlockInputs;
  ui::TZEMLoader* fLoader = nullptr;
  ui::TImage2D* BoardImage = nullptr;
  ui::TImage2D* AnimationImage = nullptr;
  ui::TImage2D* ChipImage = nullptr;
  ui::TImage2D* ChipUIDImage = nullptr;
  ui::TImage2D* ChipTaliqImage = nullptr;
  QLabel* StatusLabel = nullptr;
  QLabel* LoggedInInfo = nullptr;
  ui::TFloatAnimation* InOpacityFloatAnimation = nullptr;
  ui::TBitmapAnimation* TopChipAnimation = nullptr;
  ui::TBitmapAnimation* BottomChipAnimation = nullptr;
  bool TopChipAnimationLoop = false;
  bool BottomChipAnimationLoop = false;
  ui::TZEM3DIcons* UIDIconAnimator() const { return icon_animator_.get(); }
  // The controls hidden while busy (the input fields first).
  const std::vector<QWidget*>& BusySet() const { return busy_set_; }
  // How long a registration waits for the network's answer before the
  // window says none came (the attempt itself goes on, and a late answer
  // still leads on); tests shorten it.
  int AnswerTimeoutMs = 30000;
  // Text of that refusal.
  static constexpr const char* kNoAnswer = "No answer from the network, try again";
  ui::TZEMButton* LoginButton = nullptr;
  ui::TZEMButton* RegisterButton = nullptr;
  ui::TZEMButton* UnlockButton = nullptr;
  ui::TZEMButton* LockButton = nullptr;
  ui::TZEMButton* LogoutButton = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ui::TFrame2D* MakeFrame(const QString& name);
  // The frame at `index` with its controls, made on the first call.
  ui::TFrame2D* Built(size_t index);
  // The frame named `name` as it stands, made or not.
  ui::TFrame2D* Shell(const QString& name) const;
  QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, bool bold);
  ui::TZEMTransformer* MakeField(QWidget* parent, const QString& prompt, int x, int y,
                                 bool masked, bool eye);
  ui::TZEMButton* MakeButton(QWidget* parent, const QString& text, const QString& style, int x,
                             int y, int w);
  void BuildLoginFrame(ui::TFrame2D* frame);
  void BuildRegisterFrame(ui::TFrame2D* frame);
  void BuildUnlockFrame(ui::TFrame2D* frame);
  void BuildWelcomeFrame(ui::TFrame2D* frame);
  void BuildInFrame(ui::TFrame2D* frame);
  void BuildLogoutFrame(ui::TFrame2D* frame);
  void RestartIcon();
  void ApplyEye(ui::TZEMTransformer* field, bool shown);
  void ToggleEye(ui::TZEMTransformer* field, const char* key);
  void Refuse(ui::TZEMTransformer* field, const QString& reason);
  // The registration's wait ran out: the register frame says so.
  void AnswerTimedOut();
  void StartChips();

  tuid* store_;
  std::vector<ui::TFrame2D*> frames_;
  std::vector<bool> frame_built_;
  // Between LoadingOn and LoadingOff.
  bool busy_ = false;
  QStringList frame_names_;
  std::vector<QWidget*> busy_set_;
  std::unique_ptr<ui::TZEM3DIcons> icon_animator_;
  // The field whose attempt runs, for the refusal's prompt.
  ui::TZEMTransformer* attempt_field_ = nullptr;
  // Runs while a registration waits for the network (single shot).
  QTimer answer_timer_;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_ACCOUNT_WINDOW_H_
