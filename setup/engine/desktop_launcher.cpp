/*
 * Builds the text of a launcher and puts it on disk with its icon, or takes both away again.
 * Writing turns a display name, key and bundle into an entry text and two file paths. Removal has
 * no record of these and derives the same paths and owner line anew. Both sides therefore share
 * the path and escaping helpers, and a change to one of them can put launchers written earlier out
 * of the uninstall's reach.
 */
#include "setup/engine/desktop_launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "foundation/atomic_file.h"
#include "foundation/paths.h"
#include "foundation/text_clean.h"
#include "fs/folders.h"
#include "platform/spawn.h"

namespace taliq::setup {
namespace {

constexpr std::string_view kOwnerKey = "X-Taliq-Application=";
// A launcher is a few hundred bytes; anything far larger is not ours.
constexpr uint64_t kLauncherLimit = 64 * 1024;

// A value of type string: backslash, newline, tab and carriage return
// escaped.
std::string StringValue(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument of the Exec key: in double quotes, with '"', '`', '$' and '\'
// escaped by a backslash, and '%' doubled (field codes); the string escaping
// is applied to the result.
std::string ExecArgument(std::string_view argument) {
  // Two layers: the Exec quoting comes first, then the string escaping over its result. The
  // argument /opt/50%$x is "/opt/50%%\$x" after the loop and "/opt/50%%\\$x" in the file; a single
  // backslash ends up as four.
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return StringValue(quoted);
}

std::string PlainName(std::string_view display_name) {
  std::string name = StripHtmlTags(display_name);
  std::string clean;
  for (const char c : name) clean += (c == '\n' || c == '\r') ? ' ' : c;
  return clean;
}

}  // namespace

std::string DesktopLauncherPath(const std::string& desktop, std::string_view display_name) {
  // No separator is added, so `desktop` must end in a slash. Names that clean to the same text
  // share one path.
  return desktop + StripIllegalFileChars(StripHtmlTags(display_name)) + ".desktop";
}

std::string LauncherIconPath(const UpdateFolders& folders, std::string_view key) {
  return folders.product + "icons/" + StripIllegalFileChars(key) + ".png";
}

std::string DesktopEntryText(std::string_view display_name, std::string_view key,
                             const std::string& executable, const std::string& icon) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + StringValue(PlainName(display_name)) + "\n";
  text += "Exec=" + ExecArgument(executable) + "\n";
  if (!icon.empty()) text += "Icon=" + StringValue(icon) + "\n";
  text += "Terminal=false\n";
  text += "Categories=Network;FileTransfer;\n";
  text += std::string(kOwnerKey) + StringValue(key) + "\n";
  return text;
}

bool WriteDesktopLauncher(const UpdateFolders& folders, std::string_view display_name,
                          std::string_view key, const std::string& bundle,
                          std::string_view icon_png) {
  const std::string executable = platform::BundleExecutable(bundle);
  if (executable.empty()) return false;
  std::string icon;
  if (!icon_png.empty()) {
    icon = LauncherIconPath(folders, key);
    try {
      folders::MakeFolder(folders.product + "icons/");
    } catch (const folders::FolderError&) {
      return false;
    }
    // The icon goes first, so that no launcher is written that names an icon which failed to
    // arrive.
    if (!WriteFileAtomically(icon, icon_png) || ::chmod(icon.c_str(), 0644) != 0) return false;
  }
  const std::string launcher = DesktopLauncherPath(folders.desktop, display_name);
  const std::string text = DesktopEntryText(display_name, key, executable, icon);
  return WriteFileAtomically(launcher, text) && ::chmod(launcher.c_str(), 0700) == 0;
}

void RemoveDesktopLauncher(const UpdateFolders& folders, std::string_view display_name,
                           std::string_view key) {
  const std::string launcher = DesktopLauncherPath(folders.desktop, display_name);
  struct stat st;
  // lstat does not follow links, so a link of this name is not a regular file here and stays.
  if (::lstat(launcher.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const std::optional<std::string> text = ReadWholeFile(launcher, kLauncherLimit);
    // The newlines at both ends make this match a whole line: the key app does not match a line
    // ending in =app2. The key is escaped as DesktopEntryText does it, or one holding a backslash
    // would not be found.
    const std::string owner = "\n" + std::string(kOwnerKey) + StringValue(key) + "\n";
    if (text && text->find(owner) != std::string::npos) ::unlink(launcher.c_str());
  }
  ::unlink(LauncherIconPath(folders, key).c_str());
}

}  // namespace taliq::setup
