// Names of skins, sprite folders and interface sounds, as the widgets and
// windows write them.
//
// Every such name is in the asset manifest (resources/assets.manifest), and a
// test reads the sources of ui/widgets and app/ to check that each name they
// use is there. It finds a name written as a string literal in a call that
// takes one (UpdateImage, LoadSkin, SetImage, SetHover, SetAnimation,
// SetDualAnimation, PlayInterfaceSound, ...), or through these helpers, which
// also build the names of a family at run time:
//
//   SkinName("app_notification_online_", px)      // "app_notification_online_48"
//   SpriteFolderName("notify_", n, "_24_70")       // "notify_3_24_70"
//   SoundName("notification")
//
// A name kept in a table and passed on later goes through a helper where it
// is written, so the test sees it.
//
// Threads: pure functions; any thread.
#ifndef TALIQ_UI_WIDGETS_ASSET_NAMES_H_
#define TALIQ_UI_WIDGETS_ASSET_NAMES_H_

#include <QString>
#include <concepts>
#include <string_view>

namespace taliq::ui {
namespace internal {

inline void AppendPart(QString& out, const char* part) { out += QLatin1String(part); }
inline void AppendPart(QString& out, const QString& part) { out += part; }
inline void AppendPart(QString& out, std::integral auto number) { out += QString::number(number); }

template <class... Parts>
QString JoinParts(const Parts&... parts) {
  QString out;
  (AppendPart(out, parts), ...);
  return out;
}

}  // namespace internal

// The parts joined: literal texts as they are, numbers in decimal.
template <class... Parts>
QString SkinName(const Parts&... parts) {
  return internal::JoinParts(parts...);
}
template <class... Parts>
QString SpriteFolderName(const Parts&... parts) {
  return internal::JoinParts(parts...);
}
template <class... Parts>
QString SoundName(const Parts&... parts) {
  return internal::JoinParts(parts...);
}

}  // namespace taliq::ui

#endif  // TALIQ_UI_WIDGETS_ASSET_NAMES_H_
