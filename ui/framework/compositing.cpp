#include "ui/framework/compositing.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <string>

namespace taliq::ui {
namespace {

// The X screen number of $DISPLAY (":0.1" is 1); 0 when it names none.
int ScreenNumber() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  const char* colon = std::strrchr(display, ':');
  const char* dot = colon != nullptr ? std::strchr(colon, '.') : nullptr;
  return dot != nullptr ? std::atoi(dot + 1) : 0;
}

// Whether a compositing manager owns its selection on the X screen. The
// X connection is Qt's; the few xcb calls come from the xcb library that
// Qt's platform plugin has loaded already, so nothing new is linked.
bool AskTheXServer() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return true;
  void* xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (xcb == nullptr) return true;
  using InternAtom = xcb_intern_atom_cookie_t (*)(xcb_connection_t*, uint8_t, uint16_t,
                                                  const char*);
  using InternReply = xcb_intern_atom_reply_t* (*)(xcb_connection_t*, xcb_intern_atom_cookie_t,
                                                   xcb_generic_error_t**);
  using GetOwner = xcb_get_selection_owner_cookie_t (*)(xcb_connection_t*, xcb_atom_t);
  using OwnerReply = xcb_get_selection_owner_reply_t* (*)(xcb_connection_t*,
                                                          xcb_get_selection_owner_cookie_t,
                                                          xcb_generic_error_t**);
  const auto intern = reinterpret_cast<InternAtom>(dlsym(xcb, "xcb_intern_atom"));
  const auto intern_reply = reinterpret_cast<InternReply>(dlsym(xcb, "xcb_intern_atom_reply"));
  const auto get_owner = reinterpret_cast<GetOwner>(dlsym(xcb, "xcb_get_selection_owner"));
  const auto owner_reply =
      reinterpret_cast<OwnerReply>(dlsym(xcb, "xcb_get_selection_owner_reply"));
  bool active = true;
  if (intern != nullptr && intern_reply != nullptr && get_owner != nullptr &&
      owner_reply != nullptr) {
    xcb_connection_t* c = x11->connection();
    const std::string name = "_NET_WM_CM_S" + std::to_string(ScreenNumber());
    xcb_intern_atom_reply_t* atom =
        intern_reply(c, intern(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom != nullptr) {
      xcb_get_selection_owner_reply_t* owner = owner_reply(c, get_owner(c, atom->atom), nullptr);
      if (owner != nullptr) {
        active = owner->owner != XCB_NONE;
        std::free(owner);
      }
      std::free(atom);
    }
  }
  dlclose(xcb);
  return active;
}

}  // namespace

std::function<bool()>& CompositingHook() {
  static std::function<bool()> hook;
  return hook;
}

bool CompositingActive() {
  if (CompositingHook()) return CompositingHook()();
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  return AskTheXServer();
}

QRegion OpaqueRegion(QWidget* window) {
  if (window->size().isEmpty()) return {};
  QImage picture(window->size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  window->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  return QRegion(QBitmap::fromImage(picture.createAlphaMask(Qt::ThresholdAlphaDither)));
}

void FitShapeToPicture(QWidget* window) {
  // Rendering delivers a hidden window's pending resize, whose handler
  // may ask for the shape again: that inner request has nothing to add.
  static bool fitting = false;
  if (window == nullptr || fitting) return;
  if (CompositingActive()) {
    if (!window->mask().isEmpty()) window->clearMask();
    return;
  }
  fitting = true;
  const QRegion shape = OpaqueRegion(window);
  fitting = false;
  window->setMask(shape);
}

}  // namespace taliq::ui
