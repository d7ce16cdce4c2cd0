// The product's identity texts: the agent text of the update requests, the suite's combined
// version, the overlay agent's build number, and the names of operating systems and
// processor architectures.
//
// All texts derive from the application table (application_table.h) and the running
// system (uname); nothing is cached.
//
// Thread safety: callable from any thread.
#ifndef TALIQ_FOUNDATION_AGENT_H_
#define TALIQ_FOUNDATION_AGENT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/application_table.h"

namespace taliq {

// The overlay agent's version text; its last part is the build number.
inline constexpr std::string_view kOverlayAgentVersion = "0.0.1.3054";

// Processor architectures.
enum class TOSArchitecture { arIntelX86, arIntelX64, arARM32, arARM64 };

// Operating-system platforms.
enum class TOSPlatform { pfWindows, pfMacOS, pfiOS, pfAndroid, pfWinRT, pfLinux };

// The running system as the agent text names it.
struct OSInfo {
  TOSPlatform platform = TOSPlatform::pfLinux;
  int major = 0;
  int minor = 0;
  TOSArchitecture architecture = TOSArchitecture::arIntelX64;
};

// "x86" or "x64"; throws std::invalid_argument("UNKNOWN OS architecture") otherwise.
std::string OSArchitectureToStr(TOSArchitecture architecture);

// "Windows NT", "MacOS X" or "Linux"; throws std::invalid_argument("UNKNOWN Platform!")
// otherwise.
std::string OSPlatformToStr(TOSPlatform platform);

// The program's pointer width in bits.
constexpr int PlatformNativeSpace() { return static_cast<int>(sizeof(void*) * 8); }

// This machine: Linux, the kernel's major and minor release numbers, and the widest
// architecture the processor runs (x64 on an x86-64 machine).
OSInfo CurrentOSInfo();

// The sums of the major, minor and patch parts of every row's version. Throws
// std::invalid_argument when a part is not a decimal number.
std::array<int64_t, 3> VersionSums(const std::array<TZEMApplication, 7>& table);

// "Taliq (compatible; <platform> <major>.<minor>; <architecture>; ZEM<pointer bits>/<suite
// version>)", the suite version being each sum divided by 6. Throws as VersionSums and as
// the name functions above.
std::string UserAgent(const OSInfo& os,
                      const std::array<TZEMApplication, 7>& table = ApplicationTable);

// UserAgent of this machine.
std::string UserAgent();

// The sums divided by 7, and their total, joined by dots: seven rows of 1.2.3 give
// "1.2.3.42".
std::string VovadoVersion(const std::array<TZEMApplication, 7>& table = ApplicationTable);

// The build number of a dotted agent version: the decimal number after the third "."
// (0 when not a number), as 16 bits; 1 when those 16 bits are 0.
uint16_t BuildNumber(std::string_view version = kOverlayAgentVersion);

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_AGENT_H_
