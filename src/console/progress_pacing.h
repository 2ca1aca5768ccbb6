#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

// Narrower than this, a progress line would say too little to be worth it.
inline constexpr std::size_t ProgressMinimumColumns = 20;

// When a frame of the progress line is due: once the copy has run for a
// second, then at most five times a second.
class ProgressPacing {
 public:
  // Called as the copy goes on. Returns the seconds it has run when a frame
  // is due now, or none.
  std::optional<double> Due();
  // The copy is over: the next one starts from the beginning.
  void Reset();

 private:
  std::optional<std::chrono::steady_clock::time_point> start_;
  std::optional<std::chrono::steady_clock::time_point> last_due_;
};
