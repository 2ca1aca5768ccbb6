/*
 * Times progress frames on a steady clock that the first Due call starts, and words them in a
 * static function that uses none of that state.
 */
#include "console/progress_line.h"

#include "console/progress_text.h"

namespace {

constexpr std::chrono::milliseconds Delay{1000};
constexpr std::chrono::milliseconds Interval{200};

}  // namespace

std::optional<double> ProgressLine::Due() {
  const auto now = std::chrono::steady_clock::now();
  if (!start_) start_ = now;
  // Counted from the last frame given: calls at 1000, 1150 and 1210 ms yield a frame, none, a
  // frame.
  if (now - *start_ < Delay || (last_due_ && now - *last_due_ < Interval)) return std::nullopt;
  last_due_ = now;
  return std::chrono::duration<double>(now - *start_).count();
}

void ProgressLine::Reset() {
  start_.reset();
  last_due_.reset();
}

std::string ProgressLine::FrameText(std::int64_t copied, std::optional<std::int64_t> total, double seconds,
                                    bool stopping, std::size_t columns) {
  // Must come first: at 0 columns the unsigned columns - 1 would wrap round.
  if (columns < ProgressMinimumColumns) return "";
  return ProgressText(copied, total, seconds, stopping, columns - 1);
}
