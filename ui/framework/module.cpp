/*
 * Holds the framework's shared registries and connects the lower runtime to the user interface.
 * StartFramework installs the hooks and StopFramework removes those that the runtime calls; the
 * registries only lose their pointers, since the objects belong to others.
 */
#include "ui/framework/module.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>
#include <QtGlobal>
#include <chrono>

#include "foundation/process.h"
#include "platform/call_video_frame.h"
#include "platform/message_box.h"
#include "ui/framework/clipboard.h"
#include "ui/framework/form.h"
#include "ui/framework/info_box.h"
#include "ui/framework/skin_images.h"
#include "ui/framework/window_registry.h"

namespace taliq::ui {

std::vector<TTaliq2DControl*>& AnimatorRegistry() {
  static std::vector<TTaliq2DControl*> registry;
  return registry;
}

std::vector<T2DLinkBase*>& LinkList() {
  static std::vector<T2DLinkBase*> links;
  return links;
}

std::vector<QTimer*>& TransformerTimers() {
  static std::vector<QTimer*> timers;
  return timers;
}

bool OpenURL(const QString& url) {
  const QUrl parsed(url);
  const QString scheme = parsed.scheme().toLower();
  // A link without a scheme is refused too, as its scheme is empty.
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  return QDesktopServices::openUrl(parsed);
}

uint32_t TickCount() {
  if (TickSource) return TickSource();
  using namespace std::chrono;
  // The cast drops the high bits, so the count wraps after 2^32 ms, about 49.7 days. Unsigned
  // subtraction still gives the right distance across a wrap: 5 - 4294967290 is 11.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void StartFramework() {
  RegisterSkinResources();
  {
    std::lock_guard lock(platform::VideoFrameMutex());
    platform::VideoFrameStream().SetSize(0);
  }
  LinkHighlightTime = 0;
  // Asks for the primary screen on every call, so a changed screen is seen; 0 by 0 means there is
  // none.
  process().screen_size = [] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::pair<double, double>(0, 0);
    const QSize size = screen->size();
    return std::pair<double, double>(size.width(), size.height());
  };
  // A handler set beforehand is kept. StopFramework does not clear it either, so it carries over
  // to a later start.
  if (!ShowErrorBox) {
    ShowErrorBox = [](const std::string& text) {
      // Logged first, because the box may be refused, for instance while another one waits.
      qWarning("%s", text.c_str());
      InfoBoxManager().ShowError(ApplicationMainForm(), QString::fromStdString(text));
    };
  }
  // The runtime below the interface (the media engine) shows its boxes here.
  platform::SetMessageBoxHook([](const std::string& text) {
    // Looks ShowErrorBox up at call time, so a handler replaced later is used here as well.
    if (ShowErrorBox) ShowErrorBox(text);
  });
  if (!ShowPlatformMessage) {
    ShowPlatformMessage = [](const QString& text) { QMessageBox::warning(nullptr, "", text); };
  }
}

void StopFramework() {
  {
    std::lock_guard lock(platform::VideoFrameMutex());
    platform::VideoFrameStream().SetSize(0);
  }
  AnimatorRegistry().clear();
  LinkList().clear();
  TransformerTimers().clear();
  FreeSystemClipboard();
  LinkExchangeImage.clear();
  LinkExchangeHover.clear();
  process().screen_size = nullptr;
  platform::SetMessageBoxHook(nullptr);
}

}  // namespace taliq::ui
