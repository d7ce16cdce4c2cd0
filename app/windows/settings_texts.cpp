/*
 * Keeps two long HTML texts in the program's constant data and hands them out by resource name.
 * RegisterSettingsResources passes both to the program's resource registry as raw bytes, and
 * SettingsResourceText looks a name up there and decodes the bytes it finds as UTF-8. The
 * registration has to run before the first lookup of either name. The settings window sees to this
 * at the start of its constructor, before a page is made.
 */
#include "app/windows/settings_texts.h"

#include <cstdint>
#include <span>

#include "foundation/process.h"

namespace taliq::windows {
namespace {

// The raw string ends at the delimiter )html", so quotes and parentheses such as those around the
// list of storage services need no escaping. The line breaks are part of the text, but HTML treats
// them as plain spaces, so a paragraph can be rewrapped here without changing how it reads.
constexpr std::string_view kAbout = R"html(<html><body>
<h3>About Taliq Software</h3>
<p>Taliq brings your files, devices and contacts together. The file
application browses your computers, devices and storage services as one
place; the contacts application keeps your conversations, calls and shared
files with the people you work with.</p>
<p><b>Your profile travels with you.</b> Sign in from any computer and your
locations, contacts and settings follow, encrypted with your own key before
they leave the machine.</p>
<p><b>Private by design.</b> Files you encrypt stay encrypted block by block
on every storage they reach; their keys live only in your profile.</p>
<p><b>Made by a small team</b> that believes software should respect the
people who use it. We read every message sent to us.</p>
<h4>What the suite holds</h4>
<p><b>Files.</b> Browse the folders of this computer, of your other
computers and devices, and of the storage services you add (FTP, SFTP,
WebDAV, Amazon S3, Azure and more) in one window. Copy, move, share and
encrypt them with one gesture; long operations run in the Actions window,
where you can pause and resume them.</p>
<p><b>Contacts.</b> See who is online, chat, call and share files with your
contacts. Groups keep family and business apart; the history shows what
happened while you were away.</p>
<p><b>Devices.</b> Every computer you sign in from becomes a location of your
profile. Its proxy, limits and visibility are set on the Manage Locations
pages.</p>
<h4>Our principles</h4>
<p>We build software that works for the people who use it: no advertising,
no tracking, no data sold. Your keys never leave your devices in the
clear.</p>
<p>We publish regular updates. You can choose how updates arrive on the
Maintenance pages of these settings, and whether you want to try new
functions early as a beta tester.</p>
<h4>Thanks</h4>
<p>Taliq stands on the work of many open-source projects, among them Qt,
SQLite, OpenSSL, libssh, librnp and FFmpeg. We thank their authors.</p>
<p>Copyright &copy; 2026 Taliq Software. All rights reserved.</p>
</body></html>
)html";

// The clause numbers are typed by hand inside ordinary paragraphs. A clause put in the middle
// means renumbering those after it.
constexpr std::string_view kPrivacy = R"html(<html><body>
<h3>Privacy Policy</h3>
<p>This policy explains what Taliq Software keeps about you and why.</p>
<p><b>1. Your profile.</b> Your profile (your nickname, status, avatar,
contacts, groups, locations and settings) is encrypted on your computer with
a key derived from your credentials before it is stored or sent. We cannot
read it.</p>
<p><b>2. Your files.</b> Files stay on your computers, devices and the storage
services you configure. They pass between your own devices directly; we do
not keep copies.</p>
<p><b>3. Network data.</b> To connect your devices and contacts, the network
learns the addresses your devices are reachable at while they are online.
These are kept only as long as a connection needs them.</p>
<p><b>4. Updates.</b> When the program checks for updates it sends the
versions of the installed applications, nothing else.</p>
<p><b>5. Your choices.</b> You can delete a location, a contact or your whole
profile at any time; deleted records are removed from all your devices at
their next synchronisation.</p>
<p><b>6. Storage services.</b> The credentials of the storage services you
configure are kept in your encrypted profile and used only to connect to
those services from your own devices.</p>
<p><b>7. Logs.</b> The programs keep no log of your files, messages or
calls. Error reports stay on your computer unless you choose to send
them.</p>
<p><b>8. Children.</b> The suite is not meant for children under 13, and we
do not knowingly keep data about them.</p>
<p><b>9. Changes.</b> When this policy changes, the new text comes with the
next update and its date is shown here.</p>
<p><b>10. Your rights.</b> You may ask what we hold about you, have it
corrected or erased, and take it with you. As your profile is encrypted
with your own key, almost everything we could hold is already in your
hands.</p>
<p><b>11. Security.</b> Connections between your devices and to the network
are encrypted. Files you encrypt with the suite stay encrypted wherever
they are copied.</p>
<p><b>12. Contact.</b> Questions about this policy are welcome through the
Contact us page.</p>
</body></html>
)html";

// Views the text as bytes without copying it. The result is valid as long as the characters behind
// `text`, which here are literals that live until the program ends; a view of a temporary string
// would dangle. The size leaves out the literal's closing null.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

void RegisterSettingsResources() {
  RegisterProgramResource(kAboutResource, Bytes(kAbout));
  RegisterProgramResource(kPrivacyResource, Bytes(kPrivacy));
}

// A name that is not found gives the same empty result as a resource of zero length, so a caller
// cannot tell the two apart by testing for emptiness.
QString SettingsResourceText(std::string_view name) {
  const auto bytes = FindProgramResource(name);
  if (!bytes) return {};
  // The length is passed because the stored bytes carry no closing null to stop at. The decoded
  // string holds its own copy of the characters.
  return QString::fromUtf8(reinterpret_cast<const char*>(bytes->data()),
                           qsizetype(bytes->size()));
}

}  // namespace taliq::windows
