#include "console/progress_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

std::string Decimal(double value, bool one_place) {
  std::array<char, 32> text{};
  const int length = one_place ? std::snprintf(text.data(), text.size(), "%.1f", value)
                               : std::snprintf(text.data(), text.size(), "%.0f", value);
  return length > 0 ? std::string(text.data(), static_cast<std::size_t>(length)) : std::string();
}

// Rounded in integers: the maths library would cost the command's start-up more than the whole progress line.
std::string TimeLeft(double seconds) {
  auto whole = static_cast<long>(seconds);
  if (static_cast<double>(whole) < seconds) ++whole;
  if (whole < 60) return std::to_string(whole) + " s left";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s left";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min left";
}

}  // namespace

std::string BinaryUnits(double bytes) {
  constexpr std::array<const char*, 6> Units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < Units.size()) {
    bytes /= 1024;
    ++unit;
  }
  // One decimal while it says something; whole bytes have none.
  std::string text = Decimal(bytes, unit > 0 && bytes < 9.95);
  text += ' ';
  text += Units[unit];
  return text;
}

std::string ProgressText(off_t copied, std::optional<off_t> total, double seconds, bool stopping, std::size_t width) {
  const double rate = seconds > 0 ? static_cast<double>(copied) / seconds : 0;
  std::string text;
  if (total && *total > 0) {
    const std::string percent =
        std::to_string(static_cast<long>(100.0 * static_cast<double>(copied) / static_cast<double>(*total)));
    text.append(3 - std::min<std::size_t>(percent.size(), 3), ' ');
    text += percent;
    text += "%  ";
    text += BinaryUnits(static_cast<double>(copied));
    text += " of ";
    text += BinaryUnits(static_cast<double>(*total));
  } else {
    text += ' ';
    text += BinaryUnits(static_cast<double>(copied));
  }
  text += "  ";
  text += BinaryUnits(rate);
  text += "/s";
  if (total && *total > copied && rate > 0) {
    text += "  ";
    text += TimeLeft(static_cast<double>(*total - copied) / rate);
  }
  // A source with no size is not finished but stopped at the next buffer.
  if (stopping) text += total ? "  finishing the copy, then stopping" : "  stopping";
  text.resize(std::min(text.size(), width));
  return text;
}
