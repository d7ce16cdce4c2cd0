// Gallery entries of the call view: a call with video in its frame, a call
// waiting for video (the contact's avatar), the control line with its
// options group open, and a calls panel of three.
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/call_video_frame.h"
#include "tests/support/signed_in_profile.h"
#include "tests/tools/ui_gallery/catalogue.h"
#include "ui/framework/animation.h"
#include "ui/framework/scene.h"
#include "ui/widgets/call_view.h"

namespace taliq::gallery {
namespace {

using ui::TTaliqVideo;

// A 640 x 480 JPEG that looks like a picture: sky, a hill and a sun.
std::string SceneJpeg(const QColor& sky) {
  // The gradients and hills use coordinates fixed to these 640 x 480 pixels, so a change of size
  // means moving them too.
  QImage picture(640, 480, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient air(0, 0, 0, 480);
  air.setColorAt(0, sky);
  air.setColorAt(1, sky.lighter(170));
  painter.fillRect(picture.rect(), air);
  QRadialGradient sun(470, 140, 70);
  sun.setColorAt(0, QColor(255, 236, 160));
  // The outer stop is fully transparent and Qt pads a gradient beyond its radius with the last
  // stop, so filling the whole picture leaves the sky as it was outside the sun.
  sun.setColorAt(1, QColor(255, 200, 90, 0));
  painter.fillRect(picture.rect(), sun);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(58, 110, 64));
  // The hill's top is at 560 - 220 = 340, so its centre lies below the picture and just the upper
  // arc shows.
  painter.drawEllipse(QPointF(220, 560), 420, 220);
  painter.setBrush(QColor(40, 84, 50));
  painter.drawEllipse(QPointF(560, 600), 300, 200);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "JPEG", 88);
  return bytes.toStdString();
}

// Takes the mutex for the whole replacement, so that another holder never meets the new size with
// the old bytes. Setting the size first also drops the tail of a longer earlier frame.
void PutFrame(const std::string& bytes) {
  std::lock_guard lock(platform::VideoFrameMutex());
  platform::TVideoFrameStream& stream = platform::VideoFrameStream();
  stream.SetSize(bytes.size());
  stream.SetPosition(0);
  stream.Write(bytes.data(), bytes.size());
}

// Builds a session that has both incoming streams active and hands the view a lookup that returns
// this session whatever id it is asked for. The lambda holds a shared pointer, so the session
// lives on after this function returns for as long as a copy of the lambda does.
TTaliqVideo* MakeView(QWidget* panel, const std::string& pin, int x, int y) {
  auto session = std::make_shared<TZEMNetworkSession>();
  session->Outgoing.PIN = pin;
  session->Incoming.micState = TStreamStateSession::csActive;
  session->Incoming.videoState = TStreamStateSession::csActive;
  ui::CallViewServices services;
  services.manual_ticks = true;
  services.session = [session](const std::string&) { return session; };
  auto* view = new TTaliqVideo(QString::fromStdString(session->GUID()), panel, services);
  view->RefreshButtons(*session);
  view->SetPosition(x, y);
  return view;
}

// Sets the animation's time straight to 500 instead of waiting for it to run, so the grab doesn't
// depend on timing.
void ShowLine(TTaliqVideo* view) {
  view->InternalMouseMove();
  view->LineAnimation->setCurrentTime(500);
}

void ShowCall(GalleryContext& ctx) {
  const auto& contacts = test::SignedInProfile::Contacts();
  QWidget panel;
  panel.setStyleSheet("background: #262A30");
  const std::string& v = ctx.variant();
  if (v == "panel-of-three") {
    const QColor skies[] = {QColor(70, 120, 190), QColor(150, 90, 140), QColor(60, 140, 150)};
    for (int i = 0; i < 3; ++i) {
      // The views start at x = 16, 432 and 848, a step of 416.
      TTaliqVideo* view = MakeView(&panel, contacts[static_cast<size_t>(i)].pin, 16 + i * 416, 16);
      if (i != 1) {
        // Views share one frame stream, so the frame is written right before this view's check;
        // the next PutFrame overwrites it. The middle view is skipped and stays without a picture.
        PutFrame(SceneJpeg(skies[i]));
        view->CheckVideoBufferSize();
      }
      if (i == 2) ShowLine(view);
    }
    panel.resize(3 * 416 + 16, 262);
  } else {
    TTaliqVideo* view = MakeView(&panel, contacts[0].pin, 16, 16);
    // "frame" has no test of its own: it is what remains when the variant is neither "avatar" nor
    // "options-open".
    if (v != "avatar") {
      PutFrame(SceneJpeg(QColor(70, 120, 190)));
      view->CheckVideoBufferSize();
    }
    if (v == "options-open") {
      ShowLine(view);
      // The loop below steps the submenu by hand and ends only when the width equals the target
      // exactly, so a changed step must still land on it.
      view->ToggleMoreOptions();
      while (view->ExpandLine->width() != view->fExpandToWidth) view->ExpandSubMenu();
    }
    panel.resize(432, 262);
  }
  ctx.Present(&panel, false);
}

const GalleryRegistration kCallView{
    {.name = "call-view",
     .summary = "The call view: video in its frame, the avatar, the options, a calls panel",
     .variants = {"frame", "avatar", "options-open", "panel-of-three"},
     .fixture = Fixture::kSignedIn,
     .show = ShowCall}};

}  // namespace
}  // namespace taliq::gallery
