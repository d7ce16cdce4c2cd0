// The licence shown on the wizard's licence page, carried by the program as
// the raw-data resource "terms_conditions_html".
//
// Threads: any thread.
#ifndef TALIQ_SETUP_LICENCE_TEXT_H_
#define TALIQ_SETUP_LICENCE_TEXT_H_

#include <string_view>

namespace taliq::setup {

inline constexpr std::string_view kLicenceResource = "terms_conditions_html";

// The licence document (HTML).
std::string_view LicenceHtml();

// Registers LicenceHtml() as the program resource kLicenceResource.
void RegisterLicenceResource();

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_LICENCE_TEXT_H_
