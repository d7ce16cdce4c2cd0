/*
 * Builds the text by which the program names itself to an update server, plus version strings
 * drawn from a table of seven applications. The host's kernel release and machine name become an
 * OSInfo, the table's versions are summed part by part, and UserAgent joins both into one line.
 * Nothing is cached, so each call queries the system or parses the table again. Malformed table
 * versions throw, while odd kernel releases and build numbers fall back to a default.
 */
#include "foundation/agent.h"

#include <sys/utsname.h>

#include <charconv>
#include <stdexcept>

#include "foundation/text_cut.h"

namespace taliq {
namespace {

int64_t ParseDecimal(std::string_view text) {
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text, or "12a" would pass as 12.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

// Reads the leading decimal number of `text`; 0 when there is none.
int LeadingNumber(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

// Only the two Intel values have a text; the ARM ones throw, and UserAgent passes that on.
std::string OSArchitectureToStr(TOSArchitecture architecture) {
  switch (architecture) {
    case TOSArchitecture::arIntelX86:
      return "x86";
    case TOSArchitecture::arIntelX64:
      return "x64";
    default:
      throw std::invalid_argument("UNKNOWN OS architecture");
  }
}

std::string OSPlatformToStr(TOSPlatform platform) {
  switch (platform) {
    case TOSPlatform::pfWindows:
      return "Windows NT";
    case TOSPlatform::pfMacOS:
      return "MacOS X";
    case TOSPlatform::pfLinux:
      return "Linux";
    default:
      throw std::invalid_argument("UNKNOWN Platform!");
  }
}

OSInfo CurrentOSInfo() {
  OSInfo info;
  utsname name{};
  // On failure the caller gets OSInfo's defaults, not an error.
  if (uname(&name) != 0) return info;
  std::string release = name.release;  // "6.1.0-18-amd64"
  info.major = LeadingNumber(Fetch(release, '.'));
  // Parsing stops at the first non-digit, so a release "5.10-rc1" still gives minor 10.
  info.minor = LeadingNumber(Fetch(release, '.'));
  const std::string_view machine = name.machine;
  if (machine == "x86_64") {
    info.architecture = TOSArchitecture::arIntelX64;
  } else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
    info.architecture = TOSArchitecture::arIntelX86;
  } else if (machine == "aarch64" || machine == "arm64") {
    info.architecture = TOSArchitecture::arARM64;
  } else {
    info.architecture = TOSArchitecture::arARM32;
  }
  return info;
}

std::array<int64_t, 3> VersionSums(const std::array<TZEMApplication, 7>& table) {
  std::array<int64_t, 3> sums{};
  for (const TZEMApplication& row : table) {
    std::string rest(row.version);
    sums[0] += ParseDecimal(Fetch(rest, '.'));
    sums[1] += ParseDecimal(Fetch(rest, '.'));
    sums[2] += ParseDecimal(rest);
  }
  return sums;
}

// Seven rows of "12.0.3" sum to 84, 0 and 21, giving "14.0.3".
std::string UserAgent(const OSInfo& os, const std::array<TZEMApplication, 7>& table) {
  const std::array<int64_t, 3> sums = VersionSums(table);
  // Divided by 6, not by the row count: the update server reads the agent text this way.
  const std::string suite = std::to_string(sums[0] / 6) + "." + std::to_string(sums[1] / 6) + "." +
                            std::to_string(sums[2] / 6);
  return "Taliq (compatible; " + OSPlatformToStr(os.platform) + " " + std::to_string(os.major) +
         "." + std::to_string(os.minor) + "; " + OSArchitectureToStr(os.architecture) + "; ZEM" +
         std::to_string(PlatformNativeSpace()) + "/" + suite + ")";
}

std::string UserAgent() { return UserAgent(CurrentOSInfo()); }

std::string VovadoVersion(const std::array<TZEMApplication, 7>& table) {
  const std::array<int64_t, 3> sums = VersionSums(table);
  return std::to_string(sums[0] / 7) + "." + std::to_string(sums[1] / 7) + "." +
         std::to_string(sums[2] / 7) + "." + std::to_string(sums[0] + sums[1] + sums[2]);
}

uint16_t BuildNumber(std::string_view version) {
  std::string rest(version);
  for (int i = 0; i < 3; ++i) Fetch(rest, '.');
  int64_t number = 0;
  const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  // A partial parse such as "12b" has already stored 12, hence the reset.
  if (rest.empty() || result.ec != std::errc() || result.ptr != rest.data() + rest.size()) {
    number = 0;
  }
  // Keeps the low 16 bits, so 70000 becomes 4464; 65536 would become 0 and returns 1, as the
  // result is never 0.
  const auto low = static_cast<uint16_t>(static_cast<uint64_t>(number) & 0xFFFF);
  return low == 0 ? 1 : low;
}

}  // namespace taliq
