// `TTaliqVideo`: the view of one call or desktop session in the contacts
// window: the contact's video inside a skinned rounded frame, the contact's
// avatar while there is no video, and a control line that slides up from the
// bottom while the pointer moves over the view (hang up, hold, microphone,
// own video, chat, full screen, and a group of further options: share files,
// share screen, add a caller).
//
// Received video arrives through the process-wide call-video frame buffer
// (platform/call_video_frame.h) that the streaming receiver fills on its own
// thread. The view polls it every millisecond: a complete frame is copied
// out under the buffer's mutex and decoded outside it, as a picture under
// QImageReader's allocation limit (frames are untrusted). The first frame
// after creation or a resize captures the frame mask (the skin frame
// without video); each frame is scaled to cover the mask at the picture's
// own aspect, centred, and trimmed to it (CutVideo).
//
// The buttons act through CallViewServices on the session the view's GUID
// names; the session handlers make one view per session, refresh it with
// RefreshButtons and free it when the session ends.
//
// Ownership: a QWidget child of its owner; it owns its parts and timers.
// Threads: main thread only (the frame buffer is shared under its mutex).
#ifndef TALIQ_UI_WIDGETS_CALL_VIEW_H_
#define TALIQ_UI_WIDGETS_CALL_VIEW_H_

#include <QImage>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "identity/network_session.h"
#include "ui/framework/control.h"

namespace taliq::ui {

class T2DNotification;
class TFloatAnimation;
class TImage2D;
class TZEMAdvancedButton;

// What the view calls on the services around it; empty entries do nothing
// (an empty `warning` shows the box on the contacts window).
struct CallViewServices {
  using SessionPtr = std::shared_ptr<TZEMNetworkSession>;
  // The registered session of a GUID, or null; never creates one.
  std::function<SessionPtr(const std::string& guid)> session;
  // The dispatcher's call commands.
  std::function<void(SessionPtr)> end_call;
  std::function<void(SessionPtr)> toggle_pause;
  std::function<void(SessionPtr)> toggle_microphone;
  std::function<void(SessionPtr)> toggle_video;
  std::function<void(SessionPtr)> share_file;
  std::function<void(SessionPtr)> toggle_full_screen;
  // The media manager's devices.
  std::function<bool()> microphone_available;
  std::function<bool()> webcam_available;
  // Opens the chat bubble of a contact.
  std::function<void(const QString& pin)> init_chat;
  // Shows a warning box.
  std::function<void(const QString& text)> warning;
  // The setting "video_disable_interpolation".
  bool disable_interpolation = false;
  // Timers never start by themselves; a test ticks them.
  bool manual_ticks = false;
};

// The largest picture a frame may decode to.
inline constexpr int kCallFrameMaxSide = 4096;
inline constexpr int kCallFrameAllocationMiB = 128;

class TTaliqVideo : public TTaliq2DControl {
  Q_OBJECT

 public:
  TTaliqVideo(const QString& guid, QWidget* owner, CallViewServices services);
  ~TTaliqVideo() override;

  const QString& GUID() const { return fGUID; }

  // The session's states on the hold, microphone and video buttons.
  void RefreshButtons(const TZEMNetworkSession& session);
  // Shows the avatar (clearing the video picture) or hides it.
  void EnableDisableAvatar(bool value);
  void EnableDisablehold(bool value);
  // Shows one picture file (a desktop frame), decoded under the same limits
  // as the call frames; false when it does not decode.
  bool ShowPicture(const std::string& bytes);
  // The paint step: hides the avatar once video came and trims the frame.
  void OnVideoPaint();
  // How many received call-video frames this view has decoded and shown.
  int FramesShown() const { return frames_shown_; }

  // Timer ticks (public so that a test drives them).
  void CheckVideoBufferSize();
  void CheckHideLine();
  void ExpandSubMenu();
  void OnEndCallTimer();
  // Pointer movement over the view's parts.
  void InternalMouseMove();
  // Opens or closes the options group.
  void ToggleMoreOptions();

  bool Showing = false;
  bool InternalMouseInControl = false;
  bool DisableAvatar = true;
  int fExpandToWidth = 1;
  QString fEndCallTimerGUID;

  QTimer ExpandTimer;
  QTimer HideTimer;
  QTimer VideoInputTrigger;
  QTimer fEndCallTimer;
  TFloatAnimation* LineAnimation;
  QImage OutputBitmapSource;
  QImage fShadowFrame;

  TScene2D* Layout = nullptr;
  TScene2D* LineLayout;
  TScene2D* ExpandLine;
  TImage2D* VideoFrame;
  TImage2D* AVView;
  T2DNotification* Avatar;

  TImage2D* video_frame_left_top;
  TImage2D* video_frame_right_top;
  TImage2D* video_frame_left_bottom;
  TImage2D* video_frame_right_bottom;
  TImage2D* video_frame_top;
  TImage2D* video_frame_bottom;
  TImage2D* video_frame_left_up;
  TImage2D* video_frame_left_down;
  TImage2D* video_frame_right_up;
  TImage2D* video_frame_right_down;
  TImage2D* video_line_left_top;
  TImage2D* video_line_right_top;
  TImage2D* video_line_left_bottom;
  TImage2D* video_line_right_down;
  TImage2D* video_line_top;
  TImage2D* video_line_bottom;
  TImage2D* video_frame_expand_left;
  TImage2D* video_frame_expand_right;
  TImage2D* video_frame_expand_middle;
  TImage2D* video_frame_expand_bleak;

  TZEMAdvancedButton* video_icon_hangup;
  TZEMAdvancedButton* video_icon_hold;
  TZEMAdvancedButton* video_icon_mic;
  TZEMAdvancedButton* video_icon_expand;
  TZEMAdvancedButton* video_icon_share;
  TZEMAdvancedButton* video_icon_screenshare;
  TZEMAdvancedButton* video_icon_add_caller;
  TZEMAdvancedButton* video_icon_chat;
  TZEMAdvancedButton* video_icon_vcall;
  TZEMAdvancedButton* video_icon_fullscreen;

 protected:
  void Resized() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TImage2D* SkinImage(TScene2D* parent, const char* name, int w, int h, bool stretch);
  TZEMAdvancedButton* Button(TScene2D* parent, int width, const char* image, const char* hover,
                             const QString& hint, void (TTaliqVideo::*click)());
  void InternalResize();
  void LayoutLine();
  void CaptureMask();
  void ShowFrame(const QImage& picture);
  void CutVideo();
  void StartTimer(QTimer& timer);
  CallViewServices::SessionPtr Session() const;
  void Warn(const QString& text);

  void EndCallEvent();
  void HoldToggleEvent();
  void MicToggleEvent();
  void ShareFileEvent();
  void ChatEvent();
  void VideoToggleEvent();
  void FullScreenEvent();
  void Nothing() {}

  const QString fGUID;
  CallViewServices services_;
  int frames_shown_ = 0;
};

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_CALL_VIEW_H_
