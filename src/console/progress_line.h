#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Narrower than this, a progress line would say too little to be worth it.
inline constexpr std::size_t ProgressMinimumColumns = 20;

// The progress line as every console draws it: when a frame is due, and
// what it says at the console's width. Only how a frame reaches the screen
// is the console's own.
class ProgressLine {
 public:
  // Called as the copy goes on. Returns the seconds it has run when a frame
  // is due now (once it has run for a second, then at most five times a
  // second), or none.
  std::optional<double> Due();
  // The copy is over: the next one starts from the beginning.
  void Reset();

  // The frame's text on a console columns wide, with one column left free so
  // that the line never wraps; empty where that is too narrow to say
  // anything, and a frame drawn when it was wider is to be erased.
  static std::string FrameText(std::int64_t copied, std::optional<std::int64_t> total, double seconds, bool stopping,
                               std::size_t columns);

 private:
  std::optional<std::chrono::steady_clock::time_point> start_;
  std::optional<std::chrono::steady_clock::time_point> last_due_;
};
