// What the files of the wizard window share: its design measures, colours
// and small text helpers. Private to setup_form*.cpp.
//
// Thread safety: constants and pure functions.
#ifndef TALIQ_SETUP_SETUP_FORM_INTERNAL_H_
#define TALIQ_SETUP_SETUP_FORM_INTERNAL_H_

#include <QColor>
#include <QString>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>

#include "setup/wizard_texts.h"

namespace taliq::setup::form_internal {

// The window's design: the client area before the dialog frame grows it,
// and the page frames on it.
inline constexpr int kClientWidth = 512;
inline constexpr int kClientHeight = 378;
inline constexpr int kPageX = 8;
inline constexpr int kPageY = 8;
inline constexpr int kPageWidth = 494;
inline constexpr int kPageHeight = 364;
// Where the dialog frame puts a page on its glass, and so where a sliding
// page comes to rest.
inline constexpr int kRestX = kPageX + 20;
inline constexpr int kPictureY = 8;
// The window grows by this much in each direction once it is styled.
inline constexpr int kFinalGrowth = 14;

// The update list.
inline constexpr int kRowHeight = 32;
inline constexpr int kListScrollSmallChange = 8;
inline constexpr double kRowHoverSeconds = 0.2;
inline const QColor kRowHoverFill(0x69, 0x69, 0x69);
// Pixels per wheel notch in the licence and the release notes.
inline constexpr int kWheelStep = 40;

// The title of a popup (the silent update check's window) from its first
// page on.
inline constexpr char kPopupTitle[] = "Taliq Update";

inline const QColor kGreyText(0xA5, 0xA5, 0xA5);
inline const QColor kLinkGrey(0x80, 0x80, 0x80);
inline constexpr char kHtmlStyleSheet[] =
    "* { padding:2px 2px 2px 2px; font-family:verdana; font-size:12px; }";

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), int(text.size()));
}

inline std::string Name() { return TargetDisplayName(); }

inline bool FileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

inline QColor Mix(const QColor& from, const QColor& to, double t) {
  auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                channel(from.blue(), to.blue()), channel(from.alpha(), to.alpha()));
}

}  // namespace taliq::setup::form_internal

#endif  // TALIQ_SETUP_SETUP_FORM_INTERNAL_H_
