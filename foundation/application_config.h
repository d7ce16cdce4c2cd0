// Build configuration: the suite's five applications (rows 1 to 5 of the application
// table). Change a name, key, bundle or version here and every part of the runtime (the
// agent text, the system report, "version.ini" sections, the updater) follows.
//
// Ids 2 and 5 are the contacts and files applications; the setup program's main block
// targets id 5. Each version is three decimal numbers joined by dots (major.minor.patch).
//
// Thread safety: constant data.
#ifndef TALIQ_FOUNDATION_APPLICATION_CONFIG_H_
#define TALIQ_FOUNDATION_APPLICATION_CONFIG_H_

#include <array>
#include <string_view>

namespace taliq::config {

struct ConfiguredApplication {
  std::string_view display_name;  // bold markup around the product word
  std::string_view key;           // also the application's section in "version.ini"
  std::string_view bundle;        // bundle folder name in the product folder
  std::string_view version;
};

// Entry i is the application with id i + 1.
inline constexpr std::array<ConfiguredApplication, 5> kApplications = {{
    {"<b>Taliq</b> Messenger", "messenger", "Messenger.app", "1.2.0"},
    {"<b>Taliq</b> Contacts", "contacts", "Contacts.app", "1.2.0"},
    {"<b>Taliq</b> Media", "media", "Media.app", "1.2.0"},
    {"<b>Taliq</b> Cloud", "cloud", "Cloud.app", "1.2.0"},
    {"<b>Taliq</b> Files", "files", "Files.app", "1.2.0"},
}};

}  // namespace taliq::config

#endif  // TALIQ_FOUNDATION_APPLICATION_CONFIG_H_
