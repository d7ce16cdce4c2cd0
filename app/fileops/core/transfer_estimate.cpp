/*
 * Turns successive byte counts into a smoothed rate and, from that, a remaining time as text.
 * Sample keeps the latest time and count as the baseline for the next call. Rate, SecondsRemaining
 * and TimeRemainingText build on one another, and a missing rate passes up as nullopt until it
 * becomes "...". After a pause, Resume has to run before the next Sample, or the idle time counts
 * as slow transfer.
 */
#include "app/fileops/core/transfer_estimate.h"

#include <cmath>
#include <cstdio>

namespace taliq::fileops {
namespace {

constexpr double kSmoothingSeconds = 3.0;
constexpr double kWarmUpSeconds = 2.0;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

TransferEstimate::TransferEstimate(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point TransferEstimate::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TransferEstimate::Sample(int64_t processed) {
  const auto now = Now();
  if (!first_) {
    first_ = now;
    last_ = now;
    last_processed_ = processed;
    return;
  }
  const double dt = Seconds(now - last_);
  // No time has passed, so there is nothing to divide by; the count still advances to keep the
  // bytes left current.
  if (dt <= 0) {
    if (processed > last_processed_) last_processed_ = processed;
    return;
  }
  const double moved = processed > last_processed_ ? double(processed - last_processed_) : 0.0;
  const double instant = moved / dt;
  // Each sample weighs by the time it covers.
  const double weight = 1.0 - std::exp(-dt / kSmoothingSeconds);
  // The first interval sets the rate outright. After that, a 1 s stall at 10 MB/s weighs 1 -
  // e^(-1/3), about 0.28, and leaves about 7.2 MB/s.
  rate_ = has_rate_ ? rate_ + weight * (instant - rate_) : instant;
  has_rate_ = true;
  last_ = now;
  last_processed_ = processed;
}

void TransferEstimate::Resume() {
  if (first_) last_ = Now();
}

std::optional<double> TransferEstimate::Rate() const {
  if (!first_ || !has_rate_ || Seconds(last_ - *first_) < kWarmUpSeconds) return std::nullopt;
  return rate_;
}

std::optional<int64_t> TransferEstimate::SecondsRemaining(int64_t total) const {
  const std::optional<double> rate = Rate();
  if (!rate || *rate <= 0) return std::nullopt;
  const double left = total > last_processed_ ? double(total - last_processed_) : 0.0;
  // Rounds up: 10 bytes left at 4 bytes per second give 3 s.
  return static_cast<int64_t>(std::ceil(left / *rate));
}

std::string TransferEstimate::TimeRemainingText(int64_t total) const {
  const std::optional<int64_t> seconds = SecondsRemaining(total);
  return seconds ? FormatSeconds(*seconds) : std::string("...");
}

std::string TransferEstimate::FormatSeconds(int64_t seconds) {
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60));
  }
  return text;
}

}  // namespace taliq::fileops
