/*
 * Builds the call view from skin pictures, buttons and an avatar, slides its control line and
 * options group in and out, and turns button clicks into calls on the services passed in. Pointer
 * movement seen by the event filter brings the line up, and a repeating check takes it down once
 * the pointer has left. The constructor creates the parts; InternalResize and LayoutLine place
 * them afterwards. A command looks its session up by GUID at the moment it runs, so the view
 * stores no session of its own.
 */
#include "ui/widgets/call_view.h"

#include <QEvent>
#include <cstdlib>
#include <utility>

#include "ui/framework/advanced_button.h"
#include "ui/framework/animation.h"
#include "ui/framework/info_box.h"
#include "ui/framework/scene.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/window_registry.h"
#include "ui/widgets/contact_avatar.h"

namespace taliq::ui {
namespace {

// Two rows of 17-pixel line pictures, one above the other, make up these 34 pixels.
constexpr int kLineHeight = 34;
constexpr int kExpandHeight = 33;
// Width of the open options group; closed, it is 1 pixel wide rather than hidden.
constexpr int kExpandOpen = 92;
constexpr double kLineSlideSeconds = 0.5;

}  // namespace

TTaliqVideo::TTaliqVideo(const QString& guid, QWidget* owner, CallViewServices services)
    : TTaliq2DControl(owner), fGUID(guid), services_(std::move(services)) {
  // The timer repeats, so once the line is up the check runs every 1.5 seconds until it finds the
  // pointer gone.
  HideTimer.setInterval(1500);
  connect(&HideTimer, &QTimer::timeout, this, [this] { CheckHideLine(); });
  VideoInputTrigger.setInterval(1);
  connect(&VideoInputTrigger, &QTimer::timeout, this, [this] { CheckVideoBufferSize(); });
  fEndCallTimer.setInterval(7);
  connect(&fEndCallTimer, &QTimer::timeout, this, [this] { OnEndCallTimer(); });
  ExpandTimer.setInterval(32);
  connect(&ExpandTimer, &QTimer::timeout, this, [this] { ExpandSubMenu(); });

  Layout = new TScene2D(this);
  Layout->setMouseTracking(true);
  LineLayout = new TScene2D(Layout);
  LineLayout->SetHitTest(false);
  LineLayout->SetHeight(kLineHeight);
  LineAnimation = new TFloatAnimation(LineLayout);
  LineAnimation->SetDuration(kLineSlideSeconds);
  LineAnimation->SetPropertyName("Position.Y");
  LineAnimation->SetTrigger("OnActive=true");
  LineAnimation->SetTriggerInverse("OnActive=false");
  LineAnimation->Setter = [this](double y) { LineLayout->SetY(y); };
  ExpandLine = new TScene2D(LineLayout);
  ExpandLine->SetHitTest(false);
  ExpandLine->SetSize(1, kExpandHeight);

  VideoFrame = new TImage2D(Layout);
  VideoFrame->SetInterpolation(true);
  VideoFrame->SetWrapMode(TImage2D::TWrapMode::Fit);
  VideoFrame->setMouseTracking(true);
  AVView = new TImage2D(Layout);
  AVView->SetInterpolation(!services_.disable_interpolation);
  AVView->setMouseTracking(true);
  AVView->SetVisible(false);
  // Qt sends pointer events to the child under the pointer, so the view has to watch its parts to
  // notice movement. The buttons are not watched; they report through InternalMouseInControl.
  for (QWidget* part : {static_cast<QWidget*>(Layout), static_cast<QWidget*>(VideoFrame),
                        static_cast<QWidget*>(AVView)}) {
    part->installEventFilter(this);
  }

  QString pin = "---";
  if (CallViewServices::SessionPtr session = Session()) {
    pin = QString::fromStdString(session->Outgoing.PIN);
  }
  // The avatar is a child of VideoFrame: it moves and hides with the video picture, and its
  // position is relative to that picture.
  Avatar = new T2DNotification(VideoFrame, pin);
  Avatar->UpdateSize(TZEMNotificationSize::nss128);

  // Corners keep their size, while the one-pixel strips are stretched by the layout code to fill
  // the space between them. The 15 and 17 pixel sizes must agree with kCorner and kLineCorner
  // there.
  video_frame_left_top = SkinImage(Layout, "video_frame_left_top", 15, 15, false);
  video_frame_right_top = SkinImage(Layout, "video_frame_right_top", 15, 15, false);
  video_frame_left_bottom = SkinImage(Layout, "video_frame_left_bottom", 15, 15, false);
  video_frame_right_bottom = SkinImage(Layout, "video_frame_right_bottom", 15, 15, false);
  video_frame_top = SkinImage(Layout, "video_frame_top", 1, 15, true);
  video_frame_bottom = SkinImage(Layout, "video_frame_bottom", 1, 15, true);
  video_frame_left_up = SkinImage(Layout, "video_frame_left_up", 15, 1, true);
  video_frame_left_down = SkinImage(Layout, "video_frame_left_down", 15, 1, true);
  video_frame_right_up = SkinImage(Layout, "video_frame_right_up", 15, 1, true);
  video_frame_right_down = SkinImage(Layout, "video_frame_right_down", 15, 1, true);
  video_line_left_top = SkinImage(LineLayout, "video_line_left_top", 17, 17, false);
  video_line_right_top = SkinImage(LineLayout, "video_line_right_top", 17, 17, false);
  video_line_left_bottom = SkinImage(LineLayout, "video_line_left_bottom", 17, 17, false);
  video_line_right_down = SkinImage(LineLayout, "video_line_right_down", 17, 17, false);
  video_line_top = SkinImage(LineLayout, "video_line_top", 1, 17, true);
  video_line_bottom = SkinImage(LineLayout, "video_line_bottom", 1, 17, true);
  video_frame_expand_left = SkinImage(ExpandLine, "video_frame_expand_left", 10, 33, true);
  video_frame_expand_right = SkinImage(ExpandLine, "video_frame_expand_right", 10, 33, true);
  video_frame_expand_middle = SkinImage(ExpandLine, "video_frame_expand_middle", 1, 33, true);
  video_frame_expand_bleak = SkinImage(ExpandLine, "video_frame_expand_bleak", 1, 33, false);
  video_line_left_bottom->SetPosition(0, 17);
  video_line_top->SetPosition(17, 0);
  video_line_bottom->SetPosition(17, 17);
  video_frame_expand_left->SetPosition(0, 1);

  video_icon_hangup = Button(LineLayout, 24, "video_icon_hangup_red", "video_icon_hangup_red",
                             "Hang up", &TTaliqVideo::EndCallEvent);
  video_icon_hold = Button(LineLayout, 18, "video_icon_hold_gray", "video_icon_hold_red",
                           "Put on hold", &TTaliqVideo::HoldToggleEvent);
  // No picture or hint yet: RefreshButtons supplies them from the session's microphone state.
  video_icon_mic = Button(LineLayout, 11, nullptr, nullptr, QString(), &TTaliqVideo::MicToggleEvent);
  video_icon_expand = Button(LineLayout, 17, "video_icon_expand_grey", "video_icon_expand_blue",
                             "More options", &TTaliqVideo::ToggleMoreOptions);
  video_icon_share = Button(ExpandLine, 18, "video_icon_share_gray", "video_icon_share_blue",
                            "Share files or folders", &TTaliqVideo::ShareFileEvent);
  video_icon_screenshare =
      Button(ExpandLine, 20, "video_icon_screenshare_gray", "video_icon_screenshare_blue",
             "Share screen", &TTaliqVideo::Nothing);
  video_icon_add_caller =
      Button(ExpandLine, 23, "video_icon_add_caller_grey", "video_icon_add_caller_green",
             "Add another coller", &TTaliqVideo::Nothing);
  video_icon_chat = Button(LineLayout, 18, "video_icon_chat_gray", "video_icon_chat_blue",
                           "Chat with caller", &TTaliqVideo::ChatEvent);
  video_icon_vcall = Button(LineLayout, 18, "video_icon_vcall_gray", "video_icon_vcall_right",
                            "Turn off video", &TTaliqVideo::VideoToggleEvent);
  video_icon_fullscreen =
      Button(LineLayout, 20, "video_icon_fullscreen_gray", "video_icon_fullscreen_blue",
             "Full screen", &TTaliqVideo::FullScreenEvent);
  // These two have no action behind them (their handler is Nothing), so they stay disabled.
  video_icon_screenshare->setEnabled(false);
  video_icon_add_caller->setEnabled(false);

  // Layout comes last because it uses every part pointer, and most of those have no value until
  // they are created above. The direct InternalResize call places the parts at once, whether or
  // not resize has already led to Resized.
  resize(400, 230);
  InternalResize();
  StartTimer(VideoInputTrigger);
}

TTaliqVideo::~TTaliqVideo() {
  VideoInputTrigger.stop();
  HideTimer.stop();
  ExpandTimer.stop();
  fEndCallTimer.stop();
}

TImage2D* TTaliqVideo::SkinImage(TScene2D* parent, const char* name, int w, int h, bool stretch) {
  auto* image = new TImage2D(parent);
  image->SetHitTest(false);
  UpdateImage(image, QString::fromLatin1(name));
  image->SetSize(w, h);
  if (stretch) image->SetWrapMode(TImage2D::TWrapMode::Stretch);
  return image;
}

// All buttons share the height, the row and the hover flag. The click is a member function
// pointer, so one lambda serves every handler.
TZEMAdvancedButton* TTaliqVideo::Button(TScene2D* parent, int width, const char* image,
                                        const char* hover, const QString& hint,
                                        void (TTaliqVideo::*click)()) {
  auto* button = new TZEMAdvancedButton(parent);
  button->SetSize(width, 16);
  button->SetY(8);
  button->TagString = fGUID;
  if (image != nullptr) button->SetImage(QString::fromLatin1(image));
  if (hover != nullptr) button->SetHover(QString::fromLatin1(hover));
  if (!hint.isEmpty()) button->SetHint(TZEMHintStyle::hsTop, hint);
  button->OnClick = [this, click](QObject*) { (this->*click)(); };
  button->OnMouseEnter = [this](QObject*) { InternalMouseInControl = true; };
  button->OnMouseLeave = [this](QObject*) { InternalMouseInControl = false; };
  return button;
}

// Every timer start goes through here, which is what lets manual_ticks hold all of them back.
// Starting a timer that already runs restarts its interval.
void TTaliqVideo::StartTimer(QTimer& timer) {
  if (!services_.manual_ticks) timer.start();
}

// Null when there is no lookup service or the GUID is not registered. Most commands pass that null
// on to their service.
CallViewServices::SessionPtr TTaliqVideo::Session() const {
  return services_.session ? services_.session(fGUID.toStdString()) : nullptr;
}

void TTaliqVideo::Warn(const QString& text) {
  if (services_.warning) {
    services_.warning(text);
  } else {
    InfoBoxManager().ShowWarning(Windows().ConnectForm.get(), text);
  }
}

// Only observes: the event still goes to the base filter, whose answer decides whether the part
// receives it.
bool TTaliqVideo::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) InternalMouseMove();
  return TTaliq2DControl::eventFilter(watched, event);
}

void TTaliqVideo::Resized() {
  TTaliq2DControl::Resized();
  // Layout is null until the constructor creates it, and InternalResize needs the parts.
  if (Layout != nullptr) InternalResize();
}

// --- Control line and options group ---

void TTaliqVideo::InternalMouseMove() {
  // Further movement while the line is up restarts neither the slide nor the hide check.
  if (Showing) return;
  Showing = true;
  LineAnimation->Stop();
  // In a view 230 high the line slides from y 230, just below the visible area, to 230 - 34 + 1 =
  // 197, the same resting place that InternalResize gives a line already shown.
  LineAnimation->SetStartValue(Layout->height());
  LineAnimation->SetStopValue(Layout->height() - LineLayout->height() + 1);
  LineAnimation->SetInverse(false);
  LineAnimation->Start();
  StartTimer(HideTimer);
}

// Lowers the line only when the pointer is over no part and no button; otherwise the timer keeps
// running and asks again. The inverse slide uses the start and stop values set when the line came
// up.
void TTaliqVideo::CheckHideLine() {
  const bool over = Layout->IsMouseOver() || LineLayout->IsMouseOver() ||
                    ExpandLine->IsMouseOver() || VideoFrame->IsMouseOver() ||
                    Avatar->IsMouseOver();
  if (over || InternalMouseInControl || !Showing) return;
  HideTimer.stop();
  Showing = false;
  LineAnimation->Stop();
  LineAnimation->SetInverse(true);
  LineAnimation->Start();
}

void TTaliqVideo::ToggleMoreOptions() {
  // The current width decides, so a click while the group is partly open sends it to 1, even if it
  // was already closing.
  fExpandToWidth = ExpandLine->width() > 1 ? 1 : kExpandOpen;
  StartTimer(ExpandTimer);
}

// One step of the slide: goes half of the remaining way and lays the line out again, since the
// buttons left of the group move with it. Opening from 1 to 92 passes 46, 69, 80, 86, 89 and 90,
// then ends at 92.
void TTaliqVideo::ExpandSubMenu() {
  ExpandTimer.stop();
  const int width = ExpandLine->width();
  int next = width < fExpandToWidth ? width + (fExpandToWidth - width) / 2
                                    : width - (width - fExpandToWidth) / 2;
  // Half of a remaining distance of 1 rounds to 0, so without this jump the group would never
  // arrive and the timer would run for ever.
  if (std::abs(fExpandToWidth - next) <= 1) next = fExpandToWidth;
  ExpandLine->SetWidth(next);
  LayoutLine();
  if (next != fExpandToWidth) StartTimer(ExpandTimer);
}

// --- Buttons ---

void TTaliqVideo::RefreshButtons(const TZEMNetworkSession& session) {
  // The picture shows the present state, the hover picture the state a click would lead to, and
  // the hint names that click's action. Hold is read from the session's Outgoing side, microphone
  // and video from Incoming.
  const auto apply = [](TZEMAdvancedButton* button, bool set, const char* set_image,
                        const char* set_hover, const char* set_hint, const char* clear_image,
                        const char* clear_hover, const char* clear_hint) {
    button->SetImage(QString::fromLatin1(set ? set_image : clear_image));
    button->SetHover(QString::fromLatin1(set ? set_hover : clear_hover));
    button->SetHint(TZEMHintStyle::hsTop, QString::fromLatin1(set ? set_hint : clear_hint));
  };
  apply(video_icon_hold, session.Outgoing.holdState == TStreamStateSession::csActive,
        "video_icon_hold_red", "video_icon_hold_gray", "Release hold", "video_icon_hold_gray",
        "video_icon_hold_red", "Put on hold");
  apply(video_icon_mic, session.Incoming.micState == TStreamStateSession::csActive,
        "video_icon_mic_gray", "video_icon_mic_red", "Mute the microphone", "video_icon_mic_red",
        "video_icon_mic_gray", "Unmute microphone");
  apply(video_icon_vcall, session.Incoming.videoState == TStreamStateSession::csActive,
        "video_icon_vcall_gray", "video_icon_vcall_right", "Turn off video",
        "video_icon_vcall_right", "video_icon_vcall_gray", "Turn on video");
}

void TTaliqVideo::EnableDisableAvatar(bool value) {
  Avatar->SetVisible(value);
  if (value) {
    // The cleared picture keeps the old size because ShowFrame returns early when the current
    // bitmap has no width or height. A null picture here would keep later frames off the view
    // while the mask is still valid.
    QImage clear(VideoFrame->Bitmap().size(), QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    VideoFrame->SetBitmap(clear);
  }
}

void TTaliqVideo::EnableDisablehold(bool value) { video_icon_hold->setEnabled(value); }

// Only notes the GUID and starts a 7 ms timer, so the call is ended after the button's click
// handler has returned. Ending a session frees its view, and the button with it.
void TTaliqVideo::EndCallEvent() {
  fEndCallTimerGUID = video_icon_hangup->TagString;
  StartTimer(fEndCallTimer);
}

void TTaliqVideo::OnEndCallTimer() {
  fEndCallTimer.stop();
  if (!services_.session || !services_.end_call) return;
  // The session is looked up now, not at the click, so end_call receives null if it has gone in
  // between.
  services_.end_call(services_.session(fEndCallTimerGUID.toStdString()));
}

void TTaliqVideo::HoldToggleEvent() {
  if (services_.toggle_pause) services_.toggle_pause(Session());
}

// Without a microphone_available service the microphone counts as missing, and the user gets the
// warning.
void TTaliqVideo::MicToggleEvent() {
  if (services_.microphone_available && services_.microphone_available()) {
    if (services_.toggle_microphone) services_.toggle_microphone(Session());
  } else {
    Warn("Microphone is not available");
  }
}

void TTaliqVideo::VideoToggleEvent() {
  if (services_.webcam_available && services_.webcam_available()) {
    if (services_.toggle_video) services_.toggle_video(Session());
  } else {
    Warn("Video camera is not available");
  }
}

void TTaliqVideo::ShareFileEvent() {
  if (services_.share_file) services_.share_file(Session());
}

void TTaliqVideo::FullScreenEvent() {
  if (services_.toggle_full_screen) services_.toggle_full_screen(Session());
}

void TTaliqVideo::ChatEvent() {
  const CallViewServices::SessionPtr session = Session();
  // The session is checked here, unlike in the other commands, because its PIN is read.
  if (session && services_.init_chat) {
    services_.init_chat(QString::fromStdString(session->Outgoing.PIN));
  }
}

}  // namespace taliq::ui
