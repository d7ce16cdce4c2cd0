/*
 * Looks up the user account and the process's own command line, and hands documents, URLs and
 * programs to the platform spawner. The command line is flattened to one string at construction,
 * while account data is read again on each call. Several other members return fixed values and
 * touch no system state.
 */
#include "foundation/tos.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

#include "foundation/device_id.h"
#include "platform/spawn.h"

namespace taliq {
namespace {

// Parameters are not quoted, so their boundaries are lost: "a b" and "c" become "a b c".
std::string Join(const std::vector<std::string>& parameters) {
  std::string text;
  for (const std::string& p : parameters) {
    if (!text.empty()) text += ' ';
    text += p;
  }
  return text;
}

// The parameters of this process, without the program path.
std::vector<std::string> OwnParameters() {
  std::vector<std::string> parameters;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return parameters;
  std::string all;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    // A signal may interrupt the read before any data arrives; that is not the end of the file, so
    // the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    all.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  size_t start = 0;
  // Arguments are separated by NUL bytes and the first is the program path. The bytes of app, NUL,
  // -x, NUL, NUL give "-x" and an empty parameter.
  for (bool first = true; start < all.size(); first = false) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) parameters.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return parameters;
}

// The account entry of the calling user; false when there is none.
bool OwnAccount(std::string& short_name, std::string& full_name) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  // ERANGE means the buffer was too small for the entry's strings, so it is doubled and the lookup
  // repeated.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return false;
  // The entry's pointers refer into the local buffer, so the strings must be copied before
  // returning.
  short_name = found->pw_name ? found->pw_name : "";
  // The full name is the first comma-separated field of the comment field.
  std::string gecos = found->pw_gecos ? found->pw_gecos : "";
  // Without a comma, find returns npos and substr keeps the whole field.
  full_name = gecos.substr(0, gecos.find(','));
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitParameters(std::string_view params) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (char c : params) {
    if (c == '"') {
      quoted = !quoted;
      // A quote alone opens an argument, which is how "" yields an empty one. Quotes may also sit
      // inside a word: a"b c"d becomes the single argument ab cd.
      in_argument = true;
    } else if (IsBlank(c) && !quoted) {
      if (in_argument) arguments.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next argument is
      // collected.
      current.clear();
      in_argument = false;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

tos::tos() : tos(OwnParameters()) {}

tos::tos(const std::vector<std::string>& parameters) : parameters_(Join(parameters)) {}

std::string tos::GetLocalComputerName() const {
  std::string short_name, full_name;
  if (!OwnAccount(short_name, full_name)) return {};
  while (!short_name.empty() && short_name.back() == ' ') short_name.pop_back();
  return short_name;
}

std::string tos::GetLocalUserName() const {
  std::string short_name, full_name;
  if (!OwnAccount(short_name, full_name)) return {};
  return full_name.empty() ? short_name : full_name;
}

void tos::GetMemStats(uint32_t& tot, uint32_t& aval) const {
  tot = 1073741824;
  aval = 1073741824;
}

bool tos::Running(uint8_t, bool, bool, bool) const { return false; }

void tos::ResetRunning(uint8_t) const {}

void tos::RunAsAdmin(uintptr_t, const std::string&, const std::string&) const {}

std::string tos::DeviceUniqueID(uint8_t) const { return MachineDeviceId(); }

void tos::run(const std::string& Command) const { platform::OpenWithDefault(Command); }

void tos::cmd(const std::vector<std::string>& Command) const {
  // front() on an empty vector is undefined, so an empty command ends here.
  if (Command.empty()) return;
  platform::RunProgram(Command.front(), {Command.begin() + 1, Command.end()});
}

bool tos::open_url(const std::string& URL) const {
  const size_t colon = URL.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = URL.substr(0, colon);
  // The case of a scheme carries no meaning, so HTTP: is accepted too. The unsigned cast is needed
  // because tolower is undefined for negative values other than EOF.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool web = (scheme == "http" || scheme == "https") && URL.compare(colon, 3, "://") == 0 &&
                   URL.size() > colon + 3;
  const bool mail = scheme == "mailto" && URL.size() > colon + 1;
  if (!web && !mail) return false;
  return platform::OpenWithDefault(URL);
}

void tos::open_file(const std::string& FullPath) const { platform::OpenWithDefault(FullPath); }

void tos::open_file(const std::string& FullPath, const std::string& Params) const {
  platform::StartProgram(FullPath, SplitParameters(Params));
}

}  // namespace taliq
