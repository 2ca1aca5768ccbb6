/*
 * Paces progress frames by steady-clock times kept from one Due call to the next until Reset.
 */
#include "console/progress_pacing.h"

namespace {

constexpr std::chrono::milliseconds Delay{1000};
constexpr std::chrono::milliseconds Interval{200};

}  // namespace

std::optional<double> ProgressPacing::Due() {
  const auto now = std::chrono::steady_clock::now();
  // The first call only starts the clock and returns none.
  if (!start_) start_ = now;
  if (now - *start_ < Delay || (last_due_ && now - *last_due_ < Interval)) return std::nullopt;
  last_due_ = now;
  return std::chrono::duration<double>(now - *start_).count();
}

void ProgressPacing::Reset() {
  start_.reset();
  last_due_.reset();
}
