// The suite's seven-row application table and the process-wide ids that select rows.
//
// Row 0 is the setup program (id 0), rows 1 to 5 are the suite's applications (ids 1 to 5,
// from application_config.h), row 6 the shared run-time libraries and graphics (id 100).
// CurrentApplicationID is the application this process is (0 in the setup program);
// TargetApplicationID the application the setup program works on. Both are set once by a
// program's main block before start-up and read everywhere.
//
// Thread safety: the table is constant; the ids and AnimationsDisabled are atomics, read
// and written from any thread.
#ifndef TALIQ_FOUNDATION_APPLICATION_TABLE_H_
#define TALIQ_FOUNDATION_APPLICATION_TABLE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "foundation/application_config.h"

namespace taliq {

// One row of the application table.
struct TZEMApplication {
  uint8_t id = 0;
  std::string_view display_name;  // 8-bit text with bold markup around the product word
  std::string_view key;           // also the section name in "version.ini"
  std::string_view bundle;        // bundle file name
  std::string_view version;       // "major.minor.patch", decimal
  uint32_t reserved = 0;          // 0 in every row, read by nobody
};

inline constexpr uint8_t kSetupApplicationID = 0;
inline constexpr uint8_t kLibrariesApplicationID = 100;

namespace internal {
constexpr TZEMApplication ConfiguredRow(uint8_t id) {
  const config::ConfiguredApplication& row = config::kApplications[id - 1];
  return {id, row.display_name, row.key, row.bundle, row.version, 0};
}
}  // namespace internal

inline constexpr std::array<TZEMApplication, 7> ApplicationTable = {{
    {kSetupApplicationID, "<b>Taliq Software</b> Update", "update", "Setup.app", "1.2.0", 0},
    internal::ConfiguredRow(1),
    internal::ConfiguredRow(2),
    internal::ConfiguredRow(3),
    internal::ConfiguredRow(4),
    internal::ConfiguredRow(5),
    {kLibrariesApplicationID, "<b>Run-Time</b> Libraries & Graphics", "libraries", "libraries", "1.2.0",
     0},
}};

// The same table under the name the updater and the windows use.
inline constexpr const std::array<TZEMApplication, 7>& Applications = ApplicationTable;

// The application this process is; ids 0 to 5 equal their row numbers.
inline std::atomic<uint8_t> CurrentApplicationID{0};

// The application the setup program installs, updates, repairs or removes.
inline std::atomic<uint8_t> TargetApplicationID{0};

// While true, the sprite animations of the user-interface framework do not run. Nothing in
// the program sets it.
inline std::atomic<bool> AnimationsDisabled{false};

// The row with this id; nullptr when the table has none.
const TZEMApplication* FindApplication(uint8_t id);

// The row of CurrentApplicationID. Throws std::out_of_range when the id names no row.
const TZEMApplication& CurrentApplication();

}  // namespace taliq

#endif  // TALIQ_FOUNDATION_APPLICATION_TABLE_H_
