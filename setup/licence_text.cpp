/*
 * Keeps the licence document as a constant inside the program and gives it out in two ways, as
 * text and as the bytes of a named resource. Both refer to the same characters, so the two cannot
 * differ.
 */
#include "setup/licence_text.h"

#include <cstdint>
#include <span>

#include "foundation/process.h"

namespace taliq::setup {
namespace {

// Only the closing bracket followed by the html delimiter and a quote ends this literal, so the
// quotes and line breaks in the text need no escapes.
constexpr std::string_view kLicence = R"html(<html><body>
<h3>Taliq Software Licence Agreement</h3>
<p>Please read this agreement carefully before you install or use the Taliq
software (the "Software"). By ticking the box below and installing the
Software you accept these terms.</p>
<p><b>1. Licence.</b> You may install and use the Software on computers that
you own or control, for your personal or internal business purposes.</p>
<p><b>2. Restrictions.</b> You may not sell, rent or sub-license the
Software, nor remove any notice of authorship from it.</p>
<p><b>3. Updates.</b> The Software may check for updates of its own
components and install them, as set in its settings. You can turn automatic
updates off at any time.</p>
<p><b>4. Your data.</b> Your files, contacts and settings remain yours. When
you remove the Software, the folders that hold your synchronised files and
caches are kept.</p>
<p><b>5. No warranty.</b> The Software is provided "as is", without warranty
of any kind, express or implied, including fitness for a particular purpose.
</p>
<p><b>6. Limitation of liability.</b> To the extent the law allows, the
authors are not liable for any damage that arises from the use of the
Software.</p>
<p><b>7. Termination.</b> This licence ends when you fail to comply with it;
you must then remove the Software.</p>
</body></html>
)html";

}  // namespace

std::string_view LicenceHtml() { return kLicence; }

void RegisterLicenceResource() {
  // The span owns nothing; it stays valid for the whole run because it points into a string
  // literal. Its length leaves out the literal's closing zero byte.
  RegisterProgramResource(kLicenceResource,
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kLicence.data()),
                                                   kLicence.size()));
}

}  // namespace taliq::setup
