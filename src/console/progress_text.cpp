#include "console/progress_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace {

// Room for every finite double in full: its digits, a sign, a point, one
// decimal and the end.
constexpr std::size_t LongestDecimal = std::numeric_limits<double>::max_exponent10 + 6;

std::string Decimal(double value, bool one_place) {
  std::array<char, LongestDecimal> text{};
  const int length = one_place ? std::snprintf(text.data(), text.size(), "%.1f", value)
                               : std::snprintf(text.data(), text.size(), "%.0f", value);
  // snprintf tells the length it would have written, which may be past the buffer.
  if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return {};
  return {text.data(), static_cast<std::size_t>(length)};
}

// The whole percent of total that copied is, from 0 to 100, in integers for
// any sizes: exact up to totals of 92 PB, and past them near enough for a
// whole percent. A copy not yet whole is at most 99 %.
int Percent(std::int64_t copied, std::int64_t total) {
  if (copied <= 0) return 0;
  if (copied >= total) return 100;
  constexpr std::int64_t ExactTotals = std::numeric_limits<std::int64_t>::max() / 100;
  const std::int64_t share = total <= ExactTotals ? copied * 100 / total : copied / (total / 100);
  return static_cast<int>(std::min<std::int64_t>(share, 99));
}

// Past this a copy has all but stalled (a share that stopped answering),
// and no estimate says more than that it is far off.
constexpr double LongestEstimate = 100.0 * 3600;

// Rounded in integers: the maths library would cost the command's start-up more than the whole progress line.
std::string TimeLeft(double seconds) {
  // Also what a rate near zero gives: a time too long to count in any integer.
  if (!(seconds < LongestEstimate)) return "over 100 h left";
  auto whole = static_cast<long>(seconds);
  if (static_cast<double>(whole) < seconds) ++whole;
  if (whole < 60) return std::to_string(whole) + " s left";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s left";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min left";
}

// The fields of a progress line, in the order they are shown; empty ones are left out.
struct ProgressFields {
  std::string lead;  // the share done, or for a source with no size the bytes done
  std::string bytes;
  std::string notice;
  std::string short_notice;  // not shown: what the notice becomes where it is too long
  std::string rate;
  std::string left;
};

std::string Composed(const ProgressFields& fields) {
  std::string text = fields.lead;
  for (const std::string* field : {&fields.bytes, &fields.notice, &fields.rate, &fields.left}) {
    if (field->empty()) continue;
    text += "  ";
    text += *field;
  }
  return text;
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

std::string ProgressText(std::int64_t copied, std::optional<std::int64_t> total, double seconds, bool stopping,
                         std::size_t width) {
  const double rate = seconds > 0 ? static_cast<double>(copied) / seconds : 0;
  ProgressFields fields;
  if (total && *total > 0) {
    const std::string percent = std::to_string(Percent(copied, *total));
    fields.lead.append(3 - std::min<std::size_t>(percent.size(), 3), ' ');
    fields.lead += percent;
    fields.lead += '%';
    fields.bytes = BinaryUnits(static_cast<double>(copied)) + " of " + BinaryUnits(static_cast<double>(*total));
  } else {
    fields.lead = ' ';
    fields.lead += BinaryUnits(static_cast<double>(copied));
  }
  // A source with no size is not finished but stopped at the next buffer.
  if (stopping) {
    fields.notice = total ? "finishing the copy, then stopping" : "stopping";
    fields.short_notice = total ? "then stopping" : "stopping";
  }
  fields.rate = BinaryUnits(rate) + "/s";
  if (total && *total > copied && rate > 0) fields.left = TimeLeft(static_cast<double>(*total - copied) / rate);

  // Where the line is too wide it loses whole fields, the least useful
  // first; the notice that the run will stop, shortened if need be, outlasts
  // the rate and the time left.
  const std::array<void (*)(ProgressFields&), 5> cuts = {
      [](ProgressFields& f) { f.rate.clear(); },   [](ProgressFields& f) { f.bytes.clear(); },
      [](ProgressFields& f) { f.left.clear(); },   [](ProgressFields& f) { f.notice = f.short_notice; },
      [](ProgressFields& f) { f.notice.clear(); },
  };
  std::string text = Composed(fields);
  for (const auto cut : cuts) {
    if (text.size() <= width) break;
    cut(fields);
    text = Composed(fields);
  }
  return text.size() <= width ? text : "";
}
