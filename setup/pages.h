// The wizard's page names and the operations on its page sequence.
//
// The ten names are also the names of the wizard's page frames. A page list
// is an unsorted list of names; removing a name that is absent does nothing.
//
// Thread safety: pure functions over values the caller owns.
#ifndef TALIQ_SETUP_PAGES_H_
#define TALIQ_SETUP_PAGES_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace taliq::setup {

inline constexpr std::string_view kWelcomeFrame = "WelcomeFrame";
inline constexpr std::string_view kUpdateFrame = "UpdateFrame";
inline constexpr std::string_view kLicenseFrame = "LicenseFrame";
inline constexpr std::string_view kUACFrame = "UACFrame";
inline constexpr std::string_view kInstallFrame = "InstallFrame";
inline constexpr std::string_view kThankYouFrame = "ThankYouFrame";
inline constexpr std::string_view kNetworkErrorFrame = "NetworkErrorFrame";
inline constexpr std::string_view kNoInternetFrame = "NoInternetFrame";
inline constexpr std::string_view kUpToDateFrame = "UpToDateFrame";
inline constexpr std::string_view kTaliqRunningFrame = "TaliqRunningFrame";

// The ten pages in their start-up order.
inline constexpr std::array<std::string_view, 10> kAllPages = {
    kWelcomeFrame,      kUpdateFrame,    kLicenseFrame,  kUACFrame,
    kInstallFrame,      kThankYouFrame,  kNetworkErrorFrame,
    kNoInternetFrame,   kUpToDateFrame,  kTaliqRunningFrame};

using PageList = std::vector<std::string>;

// The ten pages in their start-up order.
PageList AllPages();

// Position of `name` in `pages`, -1 when absent.
int IndexOfPage(const PageList& pages, std::string_view name);

// Removes every entry `name`; nothing when absent.
void RemovePage(PageList& pages, std::string_view name);

// Appends `name` when absent.
void AppendPageIfAbsent(PageList& pages, std::string_view name);

// Deletes the page after `current` again and again until the page after it
// is `until` or none follows.
void CutPagesUntil(PageList& pages, int current, std::string_view until);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_PAGES_H_
