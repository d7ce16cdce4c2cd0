// The long texts of the settings window's product pages, carried by the
// program as the raw-data resources "about_us_html" and
// "privacy_policy_html".
//
// Threads: any thread.
#ifndef TALIQ_APP_WINDOWS_SETTINGS_TEXTS_H_
#define TALIQ_APP_WINDOWS_SETTINGS_TEXTS_H_

#include <QString>
#include <string_view>

namespace taliq::windows {

inline constexpr std::string_view kAboutResource = "about_us_html";
inline constexpr std::string_view kPrivacyResource = "privacy_policy_html";

// Registers both texts as program resources (idempotent).
void RegisterSettingsResources();
// The text of resource `name`; empty when the program does not carry it.
QString SettingsResourceText(std::string_view name);

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SETTINGS_TEXTS_H_
