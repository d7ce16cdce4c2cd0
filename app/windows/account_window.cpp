/*
 * Builds the account window's stack of frames and switches between them as the user clicks and the
 * identity store reports back. A click handler reads and clears its fields, puts the window in the
 * busy state where a wait follows, and calls the store. The outcome returns through a Store...
 * method, which either changes the frame or shows a refusal in a field. ChangeFrame swaps the
 * visible frame and ProcessFrame then sets it up, which also starts or ends the busy state. The
 * frames share one board picture, status line, spinner and busy_set_, so these follow the visible
 * frame.
 */
#include "app/windows/account_window.h"

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>

#include "identity/tuid.h"
#include "identity/value.h"
#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/button.h"
#include "ui/framework/control.h"
#include "ui/framework/dialog_styler.h"
#include "ui/framework/loader.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/sprite_animator.h"
#include "ui/framework/transformer.h"
#include "ui/framework/window_registry.h"

namespace taliq::windows {
namespace {

// The frames in component order; a frame's position is its index here.
const QStringList kFrameNames = {"inFrame",     "WelcomeFrame", "RegisterFrame",
                                 "LoginFrame",  "LogoutFrame",  "UnlockFrame"};
// Centre line of the frames' content (the labels' centre).
constexpr int kFieldLeft = 256;
constexpr int kFieldWidth = 300;
constexpr int kFieldHeight = 30;
// A shown frame's left edge in the glass frame: the board then fills the
// glass's client area from its left edge.
constexpr int kFrameLeft = 0;
// The account icon over the fields.
constexpr int kIconSide = 112;
// The fields run from 256 to 556, so their centre is 406; the icon takes 350 to 462 around it.
constexpr int kIconLeft = 406 - kIconSide / 2;
// The icon ends at 52 + 112 = 164, just above the frame headings, which start at 170.
constexpr int kIconTop = 52;
// Positions in kFrameNames.
constexpr size_t kLoginFrame = 3;
// These positions must follow the order of kFrameNames. Built also uses plain numbers for the
// other frames, so a reordered list needs both places changed.
constexpr size_t kUnlockFrame = 5;
// The sprite animator's frame interval.
constexpr int kSpriteIntervalMs = 20;

}  // namespace

// The order of steps matters: the empty frames come first, then the login frame's controls, then
// the styler, whose Base() the spinner needs as its parent. The constructor shows no frame; the
// first ChangeFrame does that.
TUIDForm::TUIDForm(tuid* store, bool animated) : fAnimated(animated), store_(store) {
  setWindowTitle("Omnira");
  resize(kAccountClientWidth, kAccountClientHeight);
  frame_names_ = kFrameNames;
  // frames_ is filled in the order of kFrameNames, so one index serves frames_, frame_built_ and
  // frame_names_ alike.
  for (const QString& name : kFrameNames) frames_.push_back(MakeFrame(name));
  frame_built_.assign(frames_.size(), false);
  answer_timer_.setSingleShot(true);
  connect(&answer_timer_, &QTimer::timeout, this, [this] { AnswerTimedOut(); });
  // The sign-in frame is what a start shows, and its board, icon and chips
  // move into every other frame; the rest wait for their first showing.
  Built(kLoginFrame);

  InOpacityFloatAnimation = new ui::TFloatAnimation(this);
  InOpacityFloatAnimation->SetPropertyName("Opacity");
  InOpacityFloatAnimation->SetStartValue(0);
  InOpacityFloatAnimation->SetStopValue(1);
  InOpacityFloatAnimation->SetDelay(0.1);
  InOpacityFloatAnimation->SetDuration(0.3);
  InOpacityFloatAnimation->SetTrigger("IsOpen=true");
  InOpacityFloatAnimation->SetTriggerInverse("IsOpen=false");
  // The setter looks up the visible frame at each step instead of holding one, so the same
  // animation serves every frame.
  InOpacityFloatAnimation->Setter = [this](double value) {
    if (ui::TFrame2D* frame = CurrentFrame()) frame->SetOpacity(value);
  };

  // The glass frame takes the frames from here on.
  DialogStyler = new ui::TZEMDialogStyler(this, true);
  DialogStyler->SetTitle("Omnira");
  // The left button acts only while the register frame shows. Shell is used for the comparison
  // because Frame would build the register controls just to compare a pointer.
  DialogStyler->OnNavigationClickLeft = [this](QObject*) {
    if (CurrentFrame() == Shell("RegisterFrame")) fCurrentFrame = ChangeFrame("LoginFrame");
  };
  for (ui::TFrame2D* frame : frames_) frame->SetX(kFrameLeft);

  fLoader = new ui::TZEMLoader(DialogStyler->Base(), "medium");
  fLoader->hide();

  icon_animator_ = std::make_unique<ui::TZEM3DIcons>(kSpriteIntervalMs);
  // The hook is global and captures this window, so the destructor has to clear it.
  ui::AccountWindowActive = [this] { return fAnimated; };
}

// The animator is released here, before the base class destructor deletes the child widgets,
// because RestartIcon has handed it AnimationImage to draw on.
TUIDForm::~TUIDForm() {
  ui::AccountWindowActive = nullptr;
  icon_animator_.reset();
}

// The object name is the key by which ChangeFrame and ProcessFrame recognise a frame. Frames start
// hidden, so CurrentFrame gives null until one is shown.
ui::TFrame2D* TUIDForm::MakeFrame(const QString& name) {
  auto* frame = new ui::TFrame2D(this);
  frame->setObjectName(name);
  frame->SetBounds(0, 0, kAccountFrameWidth, kAccountFrameHeight);
  frame->hide();
  return frame;
}

// Plain text format keeps the store's status texts and the alias from being read as markup. The
// label does not join busy_set_ by itself; a caller that wants it hidden during a wait adds it.
QLabel* TUIDForm::MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, bool bold) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  label->setGeometry(x, y, w, 17);
  label->setStyleSheet("color: white; background: transparent;");
  QFont font = label->font();
  font.setBold(bold);
  label->setFont(font);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// Each field joins busy_set_, so it disappears during a wait; BuildUnlockFrame takes its two out
// again.
ui::TZEMTransformer* TUIDForm::MakeField(QWidget* parent, const QString& prompt, int x, int y,
                                         bool masked, bool eye) {
  auto* field = new ui::TZEMTransformer(parent);
  field->SetEyeButtonEnabled(eye);
  field->SetType(ui::TZEMTransformerType::ttEditBox);
  field->SetBounds(x, y, kFieldWidth, kFieldHeight);
  field->SetPrompt(prompt);
  field->SetIsPassword(masked);
  busy_set_.push_back(field);
  return field;
}

// Each button joins busy_set_ too, so it cannot be clicked again while a wait is running.
ui::TZEMButton* TUIDForm::MakeButton(QWidget* parent, const QString& text, const QString& style,
                                     int x, int y, int w) {
  auto* button = new ui::TZEMButton(parent);
  button->SetStyle(style);
  button->SetBounds(x, y, w, ui::kButtonHeight);
  button->SetText(text);
  busy_set_.push_back(button);
  return button;
}

// The account icon and the chip pictures are descendants of BoardImage, so ChangeFrame moves them
// all by giving the board a new parent. StatusLabel is a child of the frame instead and is moved
// separately by LoadingOn.
void TUIDForm::BuildLoginFrame(ui::TFrame2D* frame) {
  BoardImage = new ui::TImage2D(frame);
  BoardImage->SetBounds(0, 0, kAccountFrameWidth, kAccountFrameHeight);
  BoardImage->SetHitTest(false);
  ui::UpdateImage(BoardImage, "uid_board");
  AnimationImage = new ui::TImage2D(BoardImage);
  AnimationImage->SetBounds(kIconLeft, kIconTop, kIconSide, kIconSide);
  AnimationImage->SetWrapMode(ui::TImage2D::TWrapMode::Fit);
  AnimationImage->SetHitTest(false);
  ChipImage = new ui::TImage2D(BoardImage);
  ChipImage->SetBounds(0, 0, kAccountFrameWidth, kAccountFrameHeight);
  ChipImage->SetHitTest(false);
  ChipUIDImage = new ui::TImage2D(ChipImage);
  ChipUIDImage->SetBounds(0, 0, kAccountFrameWidth, kAccountFrameHeight);
  ChipUIDImage->SetHitTest(false);
  ChipTaliqImage = new ui::TImage2D(ChipImage);
  ChipTaliqImage->SetBounds(0, 0, kAccountFrameWidth, kAccountFrameHeight);
  ChipTaliqImage->SetHitTest(false);
  StatusLabel = MakeLabel(frame, "...", 268, 248, 280, false);
  StatusLabel->hide();

  LoginUsername = MakeField(frame, "Username", kFieldLeft, 190, false, true);
  LoginPassword = MakeField(frame, "Password", kFieldLeft, 230, true, true);
  // Each eye button is tied to its field and to the configuration key that remembers its state.
  // The key is a string literal, so the pointer kept in the handler stays valid.
  for (auto [field, key] : {std::pair{LoginUsername, "show_username"},
                            std::pair{LoginPassword, "show_password"}}) {
    if (field->EyeButton() != nullptr) {
      field->EyeButton()->OnClick = [this, field, key](QObject*) { ToggleEye(field, key); };
    }
  }
  // Qt reports the main key as Key_Return and the keypad key as Key_Enter, so both are tested.
  LoginPassword->OnKeyUp = [this](QObject*, int& key, QChar&, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) LoginClick();
  };
  // Two buttons of 140 with a gap of 20 span the 300 of the fields: 256 to 396 and 416 to 556.
  LoginButton = MakeButton(frame, "Login", "blue", kFieldLeft, 276, 140);
  LoginButton->OnClick = [this](ui::TScene2D*) { LoginClick(); };
  auto* create = MakeButton(frame, "Create account", "gray", kFieldLeft + 160, 276, 140);
  create->OnClick = [this](ui::TScene2D*) { fCurrentFrame = ChangeFrame("RegisterFrame"); };
}

void TUIDForm::BuildRegisterFrame(ui::TFrame2D* frame) {
  busy_set_.push_back(MakeLabel(frame, "Create your Omnira account", 236, 170, 340, true));
  // RegisterClick and ProcessFrame rely on this order: 0 is the username, 1 the password, 2 its
  // repetition.
  RegisterInputs = {MakeField(frame, "Username", kFieldLeft, 194, false, false),
                    MakeField(frame, "Password", kFieldLeft, 232, true, false),
                    MakeField(frame, "Repeat password", kFieldLeft, 270, true, false)};
  RegisterButton = MakeButton(frame, "Register", "blue", kFieldLeft + 80, 314, 140);
  RegisterButton->OnClick = [this](ui::TScene2D*) { RegisterClick(); };
}

void TUIDForm::BuildUnlockFrame(ui::TFrame2D* frame) {
  busy_set_.push_back(MakeLabel(frame, "This session is locked", 236, 170, 340, true));
  UnlockInputs = {MakeField(frame, "Username", kFieldLeft, 194, false, false),
                  MakeField(frame, "Password", kFieldLeft, 232, true, false)};
  // The unlock fields are not in the busy set: the busy state belongs to
  // signing in and out.
  busy_set_.pop_back();
  // The two removals must come right after the two MakeField calls. They drop the last two
  // entries, so with the buttons made earlier they would remove those and leave the fields in.
  busy_set_.pop_back();
  UnlockInputs[1]->OnKeyUp = [this](QObject*, int& key, QChar&, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) UnlockClick();
  };
  UnlockButton = MakeButton(frame, "Unlock", "blue", kFieldLeft, 278, 140);
  UnlockButton->OnClick = [this](ui::TScene2D*) { UnlockClick(); };
  auto* sign_out = MakeButton(frame, "Sign out", "gray", kFieldLeft + 160, 278, 140);
  sign_out->OnClick = [this](ui::TScene2D*) { LogoutClick(); };
}

void TUIDForm::BuildWelcomeFrame(ui::TFrame2D* frame) {
  busy_set_.push_back(MakeLabel(frame, "Welcome to Omnira", 236, 190, 340, true));
  busy_set_.push_back(
      MakeLabel(frame, "Your account is ready. Sign in to start.", 216, 214, 380, false));
  auto* next = MakeButton(frame, "Sign in", "blue", kFieldLeft + 80, 250, 140);
  next->OnClick = [this](ui::TScene2D*) { fCurrentFrame = ChangeFrame("LoginFrame"); };
}

void TUIDForm::BuildInFrame(ui::TFrame2D* frame) {
  auto* auth = MakeLabel(frame, "Current login credentials", 236, 190, 340, false);
  // ProcessFrame finds this label by its object name when it raises it, as no member points to it.
  auth->setObjectName("AuthLabel");
  LoggedInInfo = MakeLabel(frame, "...", 236, 214, 340, true);
  LockButton = MakeButton(frame, "Lock", "gray", kFieldLeft, 250, 140);
  LockButton->OnClick = [this](ui::TScene2D*) { LockClick(); };
  LogoutButton = MakeButton(frame, "Sign out", "red", kFieldLeft + 160, 250, 140);
  LogoutButton->OnClick = [this](ui::TScene2D*) { LogoutClick(); };
}

void TUIDForm::BuildLogoutFrame(ui::TFrame2D* frame) {
  MakeLabel(frame, "Please wait, logging out...", 236, 246, 340, false)->setObjectName("AuthLabel");
}

// Fills a frame at most once: the flag is set before the builder runs, so handlers and busy_set_
// entries are not added twice. The index is not checked and must be a position in kFrameNames; the
// default branch stands for the unlock frame.
ui::TFrame2D* TUIDForm::Built(size_t index) {
  ui::TFrame2D* frame = frames_[index];
  if (frame_built_[index]) return frame;
  frame_built_[index] = true;
  // Controls made from here on are found by their position at or after this size, for the hiding
  // below.
  const size_t busy_before = busy_set_.size();
  switch (index) {
    case 0:
      BuildInFrame(frame);
      break;
    case 1:
      BuildWelcomeFrame(frame);
      break;
    case 2:
      BuildRegisterFrame(frame);
      break;
    case kLoginFrame:
      BuildLoginFrame(frame);
      break;
    case 4:
      BuildLogoutFrame(frame);
      break;
    default:
      BuildUnlockFrame(frame);
      break;
  }
  // A frame made while the window is busy starts busy, as it would have
  // been hidden with the others.
  if (busy_) {
    for (size_t i = busy_before; i < busy_set_.size(); ++i) busy_set_[i]->hide();
  }
  return frame;
}

// Asking for a frame by name builds its controls as a side effect. For a mere comparison use
// Shell.
ui::TFrame2D* TUIDForm::Frame(const QString& name) {
  const auto index = kFrameNames.indexOf(name);
  return index < 0 ? nullptr : Built(static_cast<size_t>(index));
}

ui::TFrame2D* TUIDForm::Shell(const QString& name) const {
  const auto index = kFrameNames.indexOf(name);
  // An unknown name gives -1, which must be caught before the cast turns it into a huge index.
  return index < 0 ? nullptr : frames_[static_cast<size_t>(index)];
}

// isHidden tells whether the frame itself was hidden, whatever the state of its window. isVisible
// would be false for every frame while the window is closed, and ShowLogin picks the frame before
// it calls Show.
ui::TFrame2D* TUIDForm::CurrentFrame() const {
  for (ui::TFrame2D* frame : frames_) {
    if (!frame->isHidden()) return frame;
  }
  return nullptr;
}

void TUIDForm::resizeEvent(QResizeEvent* event) {
  TTaliq2DForm::resizeEvent(event);
  // DialogStyler is null until the constructor reaches it; a resize before that goes to the base
  // class only.
  if (DialogStyler != nullptr) DialogStyler->Resized();
}

void TUIDForm::ShowLogin() {
  LoginUsername->Clear();
  LoginPassword->Clear();
  ui::CentreOn(this, ui::ApplicationMainForm());
  DialogStyler->Resized();
  // Signed in and locked leads to the unlock frame, signed in and unlocked to inFrame, and
  // anything else, including no store, to the login frame.
  if (store_ != nullptr && store_->fauth()) {
    const QString wanted = store_->locked() ? "UnlockFrame" : "inFrame";
    // The wanted frame's position is its component position; a frame that
    // already shows keeps its state.
    if (frame_names_.indexOf(wanted) != fCurrentFrame || CurrentFrame() != Shell(wanted)) {
      fCurrentFrame = ChangeFrame(wanted);
    }
  } else {
    fCurrentFrame = ChangeFrame("LoginFrame");
  }
  Show();
}

// A frame that already shows is only set up again, without a fade. Otherwise the named frame is
// shown, the others are hidden and ProcessFrame runs last. An unknown name hides the visible frame
// too and returns -1, so callers must pass a name from kFrameNames.
int32_t TUIDForm::ChangeFrame(const QString& frame_name) {
  // The fade writes to whichever frame is visible, so one still running for the old frame has to
  // end before the swap.
  InOpacityFloatAnimation->Stop();
  // The chip animations are made on the first change and then kept. The bottom one starts 0.3
  // after the top one, half of the 0.6 duration, so the two overlap.
  if (TopChipAnimation == nullptr) {
    TopChipAnimation = new ui::TBitmapAnimation(ChipUIDImage, ChipUIDImage);
    BottomChipAnimation = new ui::TBitmapAnimation(ChipUIDImage, ChipTaliqImage);
    for (ui::TBitmapAnimation* chip : {TopChipAnimation, BottomChipAnimation}) {
      chip->SetDuration(0.6);
      chip->SetAutoReverse(true);
    }
    TopChipAnimation->SetStopValue(ui::LoadSkin("uid_chip_top"));
    BottomChipAnimation->SetStopValue(ui::LoadSkin("uid_chip_bottom"));
    BottomChipAnimation->SetDelay(0.3);
    TopChipAnimation->OnFinish = [this](ui::TAnimation*) { TopChipAnimationFinished(); };
    BottomChipAnimation->OnFinish = [this](ui::TAnimation*) { BottomChipAnimationFinished(); };
    TopChipAnimationLoop = false;
    BottomChipAnimationLoop = false;
  }
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (!frames_[i]->isHidden() && frames_[i]->objectName() == frame_name) {
      ProcessFrame(frames_[i]);
      // frames_ and frame_names_ share their order, so this index equals the position returned at
      // the end of the method.
      return static_cast<int32_t>(i);
    }
  }
  int32_t result = -1;
  ui::TFrame2D* shown = nullptr;
  // Two frames can be unhidden for a moment: going from LoginFrame (3) to RegisterFrame (2), frame
  // 2 is shown one pass before frame 3 is hidden. Code that needs CurrentFrame belongs after the
  // loop.
  for (size_t i = 0; i < frames_.size(); ++i) {
    ui::TFrame2D* frame = frames_[i];
    if (frame->isHidden() && frame->objectName() == frame_name) {
      Built(i);
      // The fade has a delay of 0.1, so an animated frame must start transparent or it would flash
      // at full strength first.
      frame->SetOpacity(fAnimated ? 0 : 1);
      frame->show();
      frame->SetX(kFrameLeft);
      BoardImage->setParent(frame);
      // Qt hides a widget when its parent changes, so the board must be shown again. Lowering it
      // then puts it behind the frame's own controls, which it would otherwise cover.
      BoardImage->show();
      BoardImage->lower();
      InOpacityFloatAnimation->setParent(frame);
      result = static_cast<int32_t>(frame_names_.indexOf(frame_name));
      shown = frame;
    } else if (!frame->isHidden()) {
      frame->hide();
    }
  }
  if (shown == nullptr) return result;
  if (fAnimated) {
    InOpacityFloatAnimation->SetEnabled(true);
    InOpacityFloatAnimation->Start();
    StartChips();
  }
  // The set-up waits until the old frame is hidden, because LoadingOn asks CurrentFrame where to
  // put the status line.
  ProcessFrame(shown);
  return result;
}

void TUIDForm::StartChips() {
  for (ui::TBitmapAnimation* chip : {TopChipAnimation, BottomChipAnimation}) {
    // A finished chip animation has been disabled by its finish handler, so each new run enables
    // it first.
    chip->SetEnabled(true);
    chip->Stop();
    chip->Start();
  }
}

void TUIDForm::RestartIcon() {
  icon_animator_->StopAnimation();
  icon_animator_->SetAnimation(AnimationImage, "uid");
}

// The picture shows the present state and the hover picture the state a click would lead to. A
// field without an eye button only has its masking changed.
void TUIDForm::ApplyEye(ui::TZEMTransformer* field, bool shown) {
  field->SetIsPassword(!shown);
  if (ui::TZEMAdvancedButton* eye = field->EyeButton()) {
    eye->SetImage(shown ? "uid_eye_on" : "uid_eye_off");
    eye->SetHover(shown ? "uid_eye_off" : "uid_eye_on");
  }
}

void TUIDForm::ToggleEye(ui::TZEMTransformer* field, const char* key) {
  // A field that is masked now is to be shown next, so the present masking is the new shown value:
  // isPassword() true gives shown true, and ApplyEye then calls SetIsPassword(false).
  const bool shown = field->isPassword();
  ApplyEye(field, shown);
  field->SetText(field->GetText());
  // ProcessFrame reads this value back the next time the login frame is set up.
  if (store_ != nullptr) store_->SetConfigValue(key, Value(shown));
}

// Expects the frame to be visible and its controls built, as ChangeFrame arranges. Setting up a
// frame again clears its input fields, so a repeated ChangeFrame to the same name discards typed
// text.
void TUIDForm::ProcessFrame(ui::TFrame2D* frame) {
  ui::ResetTimers();
  if (frame == nullptr) return;
  const QString name = frame->objectName();
  if (name == "LoginFrame") {
    if (store_ != nullptr) store_->EnterLoginFrame();
    RestartIcon();
    // This replaces the masking chosen in MakeField. Without a store both fields are masked, the
    // username included.
    ApplyEye(LoginUsername,
             store_ != nullptr && store_->GetConfigValue("show_username").AsBool());
    ApplyEye(LoginPassword,
             store_ != nullptr && store_->GetConfigValue("show_password").AsBool());
    LoginUsername->Clear();
    LoginPassword->Clear();
    LoginUsername->SetDelayedFocus("Enter your username to login", kAccountPromptMs,
                                   kAccountPromptColour);
    DialogStyler->DisableLeftButton();
    DialogStyler->DisableRightButton();
    LoadingOff();
  } else if (name == "LogoutFrame") {
    DialogStyler->DisableLeftButton();
    DialogStyler->DisableRightButton();
    RestartIcon();
    // This is the one frame that begins busy; the set-up of whichever frame follows ends the wait
    // with LoadingOff.
    LoadingOn();
  } else if (name == "RegisterFrame") {
    if (store_ != nullptr) store_->EnterRegisterFrame();
    // Only the register frame enables the left button, which leads back to the login frame.
    DialogStyler->EnableLeftButton();
    DialogStyler->DisableRightButton();
    RestartIcon();
    for (ui::TZEMTransformer* field : RegisterInputs) field->Clear();
    RegisterInputs[0]->SetDelayedFocus("Choose username", kAccountPromptMs, kAccountPromptColour);
    LoadingOff();
  } else if (name == "WelcomeFrame") {
    DialogStyler->DisableLeftButton();
    DialogStyler->DisableRightButton();
    LoadingOff();
  } else if (name == "inFrame") {
    // The alias is read at each set-up, so a different account signed in later shows its own name.
    LoggedInInfo->setText(
        store_ != nullptr ? QString::fromStdString(store_->GetProfileValue("alias").AsText())
                          : QString());
    for (QObject* child : frame->children()) {
      if (child->objectName() == "AuthLabel") static_cast<QWidget*>(child)->raise();
    }
    LoggedInInfo->raise();
    DialogStyler->DisableLeftButton();
    DialogStyler->DisableRightButton();
    RestartIcon();
    LoadingOff();
  } else if (name == "UnlockFrame") {
    DialogStyler->DisableLeftButton();
    DialogStyler->DisableRightButton();
    RestartIcon();
    for (ui::TZEMTransformer* field : UnlockInputs) field->Clear();
    UnlockInputs[0]->SetDelayedFocus("Correct username", kAccountPromptMs, kAccountPromptColour);
    LoadingOff();
  }
}

// Hides the controls of every built frame, not just the visible one. With a window of 800 x 500
// the spinner's centre lands at 418, 234.
void TUIDForm::LoadingOn() {
  fLoader->SetPosition(width() / 2.0 - fLoader->width() / 2.0 + 18,
                       height() / 2.0 - fLoader->height() / 2.0 - 16);
  // Built reads this flag, so a frame first made during the wait hides its new controls as well.
  busy_ = true;
  for (QWidget* control : busy_set_) control->hide();
  fLoader->show();
  fLoader->raise();
  // The status line belongs to the login frame; a wait on another frame
  // (a registration) shows it there, so the user reads what is going on.
  if (ui::TFrame2D* shown = CurrentFrame();
      shown != nullptr && StatusLabel->parentWidget() != shown) {
    StatusLabel->setParent(shown);
  }
  // Also needed after a move, because changing the parent has hidden the label.
  StatusLabel->show();
  StatusLabel->raise();
  fLoader->Start();
}

// Can be called when nothing is busy, as most frame set-ups do. Stopping the timer here means that
// whatever ends a registration's wait also cancels its time-out.
void TUIDForm::LoadingOff() {
  answer_timer_.stop();
  fLoader->hide();
  StatusLabel->hide();
  fLoader->Stop();
  busy_ = false;
  // Controls of hidden frames are shown too; they stay out of sight with their frame and are ready
  // when it appears.
  for (QWidget* control : busy_set_) control->show();
}

void TUIDForm::TopChipAnimationFinished() {
  // With the loop flag off the animation is disabled after its run and waits for StartChips to
  // enable it again.
  if (!TopChipAnimationLoop) TopChipAnimation->SetEnabled(false);
}

void TUIDForm::BottomChipAnimationFinished() {
  if (!BottomChipAnimationLoop) BottomChipAnimation->SetEnabled(false);
}

// The busy state ends first because the field may be in busy_set_ and still hidden, where it could
// not take the focus or show its prompt.
void TUIDForm::Refuse(ui::TZEMTransformer* field, const QString& reason) {
  LoadingOff();
  field->SetDelayedFocus(reason, kAccountPromptMs, kAccountErrorColour);
}

void TUIDForm::LoginClick() {
  // The texts leave the fields before anything else happens.
  const std::string username = LoginUsername->GetText().trimmed().toStdString();
  std::string password = LoginPassword->GetText().toStdString();
  LoginUsername->Clear();
  LoginPassword->Clear();
  if (username.empty()) return Refuse(LoginUsername, "Enter your username to login");
  if (password.empty()) return Refuse(LoginPassword, "Enter your password");
  if (store_ == nullptr) return Refuse(LoginUsername, "The account service is not running");
  // StoreLoginFailure shows the refusal in this field.
  attempt_field_ = LoginPassword;
  StatusLabel->setText("Signing in...");
  // The wait begins before the store is called. If the outcome came during the call, starting the
  // wait afterwards would leave the spinner running with nothing to end it.
  LoadingOn();
  store_->login(username, password);
  // Must follow the call that needs the text; it fills this local string with zeros of the same
  // length, which is why the variable is not const.
  password.assign(password.size(), '\0');
}

void TUIDForm::RegisterClick() {
  const std::string username = RegisterInputs[0]->GetText().trimmed().toStdString();
  std::string password = RegisterInputs[1]->GetText().toStdString();
  // Compared before the fields are cleared, since afterwards the repetition could no longer be
  // read.
  const bool repeated = RegisterInputs[2]->GetText().toStdString() == password;
  for (ui::TZEMTransformer* field : RegisterInputs) field->Clear();
  if (username.empty()) return Refuse(RegisterInputs[0], "Choose username");
  if (password.empty()) return Refuse(RegisterInputs[1], "Choose password");
  if (!repeated) return Refuse(RegisterInputs[2], "The passwords differ");
  if (username == password) return Refuse(RegisterInputs[1], "The password must differ from the username");
  if (store_ == nullptr) return Refuse(RegisterInputs[0], "The account service is not running");
  attempt_field_ = RegisterInputs[0];
  StatusLabel->setText("Creating your account...");
  LoadingOn();
  store_->Register(username, password);
  password.assign(password.size(), '\0');
  if (store_->login_elevation_state.load() != 11 && !store_->fauth()) {
    // Refused before it started: the keys or the state said no.
    Refuse(RegisterInputs[0], "This account cannot be created now");
    // Leaving here keeps the timer from starting for an attempt that Refuse has already ended.
    return;
  }
  // The outcome may have arrived while Register ran; then LoadingOff has cleared busy_ and there
  // is no answer left to wait for.
  if (busy_) answer_timer_.start(AnswerTimeoutMs);
}

void TUIDForm::AnswerTimedOut() {
  // Guards against a time-out that no longer matters, when the wait has ended or another frame is
  // showing.
  if (!busy_ || CurrentFrame() != Shell("RegisterFrame")) return;
  attempt_field_ = nullptr;
  Refuse(RegisterInputs[0], kNoAnswer);
}

// Does not enter the busy state. A failure comes back through StoreUnlockFailed, and an empty
// password is passed on for the store to judge.
void TUIDForm::UnlockClick() {
  const std::string username = UnlockInputs[0]->GetText().trimmed().toStdString();
  std::string password = UnlockInputs[1]->GetText().toStdString();
  for (ui::TZEMTransformer* field : UnlockInputs) field->Clear();
  if (username.empty()) return Refuse(UnlockInputs[0], "Correct username");
  if (store_ == nullptr) return;
  store_->unlock(username, password);
  password.assign(password.size(), '\0');
}

void TUIDForm::LockClick() {
  if (store_ != nullptr && store_->fauth()) store_->lock();
}

void TUIDForm::LogoutClick() {
  if (store_ == nullptr) return;
  // The logout frame must show before StartLogout, because StoreLogoutComplete acts only on
  // certain visible frames. If StartLogout returns false, the window goes straight to the login
  // frame, whose set-up ends the busy state.
  fCurrentFrame = ChangeFrame("LogoutFrame");
  StatusLabel->setText("Signing out...");
  if (!store_->StartLogout()) fCurrentFrame = ChangeFrame("LoginFrame");
}

// The text is stored even while the label is hidden; it can be read only between LoadingOn and
// LoadingOff.
void TUIDForm::StoreStatus(const std::string& status) {
  StatusLabel->setText(QString::fromStdString(status));
}

void TUIDForm::StoreLoginFailure() {
  // The field is taken and forgotten before the frame is checked, so a failure that arrives on
  // another frame still uses up the attempt. With no attempt recorded, the login password field is
  // the fallback.
  ui::TZEMTransformer* field = attempt_field_ != nullptr ? attempt_field_ : LoginPassword;
  attempt_field_ = nullptr;
  if (CurrentFrame() != Shell("LoginFrame") && CurrentFrame() != Shell("RegisterFrame")) return;
  Refuse(field, "Wrong username or password");
}

void TUIDForm::StoreUnlockFailed() {
  // UnlockInputs is empty until the frame is built, so reading its first element without this call
  // would be out of range.
  Built(kUnlockFrame);
  UnlockInputs[0]->SetDelayedFocus("Wrong username or password", kAccountPromptMs,
                                   kAccountErrorColour);
}

void TUIDForm::StoreRegistered() {
  attempt_field_ = nullptr;
  // The welcome frame's set-up calls LoadingOff, which ends the wait and stops its timer. The
  // current frame is not checked, so an answer after the time-out still leads here.
  fCurrentFrame = ChangeFrame("WelcomeFrame");
}

void TUIDForm::StoreLogoutComplete() {
  // On the other frames nothing happens; changing to a login frame that already shows would clear
  // what the user is typing.
  if (CurrentFrame() == Shell("LogoutFrame") || CurrentFrame() == Shell("UnlockFrame") ||
      CurrentFrame() == Shell("inFrame")) {
    fCurrentFrame = ChangeFrame("LoginFrame");
  }
}

// Call it once per store: each call wraps the handlers again, so a second one would run this
// window's part twice. SetStore does not chain anything itself.
void TUIDForm::ChainStoreEvents() {
  if (store_ == nullptr) return;
  const auto chain = [](std::function<void()>& event, std::function<void()> mine) {
    // The earlier handler is moved into the new one before the assignment replaces it, and an
    // event that had no handler is skipped by the test.
    event = [first = std::move(event), mine = std::move(mine)] {
      if (first) first();
      mine();
    };
  };
  // The store may outlive the window: a late event finds it gone.
  QPointer<TUIDForm> self(this);
  chain(store_->OnLoginFailure, [self] {
    if (self) self->StoreLoginFailure();
  });
  chain(store_->OnUnLockFailed, [self] {
    if (self) self->StoreUnlockFailed();
  });
  chain(store_->OnRegistered, [self] {
    if (self) self->StoreRegistered();
  });
  chain(store_->OnLogoutComplete, [self] {
    if (self) self->StoreLogoutComplete();
  });
  // Chained by hand because this event carries a text, which the helper's handlers without
  // parameters cannot pass on.
  store_->OnStatusChanged = [first = std::move(store_->OnStatusChanged),
                             self](const std::string& status) {
    if (first) first(status);
    if (self) self->StoreStatus(status);
  };
}

}  // namespace taliq::windows
