// Pins the process's time zone (TZ) for the life of an object and restores
// the previous zone after it, so that tests of local times do not depend on
// the machine's zone. Not thread-safe: TZ is process-wide.
#ifndef TALIQ_TESTS_SUPPORT_PINNED_ZONE_H_
#define TALIQ_TESTS_SUPPORT_PINNED_ZONE_H_

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace taliq::test {

class PinnedZone {
 public:
  explicit PinnedZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) saved_ = previous;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~PinnedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  PinnedZone(const PinnedZone&) = delete;
  PinnedZone& operator=(const PinnedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace taliq::test

#endif  // TALIQ_TESTS_SUPPORT_PINNED_ZONE_H_
