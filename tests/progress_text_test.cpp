#include "console/progress_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

constexpr off_t MiB = off_t{1} << 20;
constexpr off_t GiB = off_t{1} << 30;

struct UnitsCase {
  double bytes;
  std::string text;
};

TEST(BinaryUnits, PicksTheUnitThatKeepsTheNumberShort) {
  const std::vector<UnitsCase> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1.7 * GiB, "1.7 GiB"},
      {118.0 * MiB, "118 MiB"},
      {9.96 * MiB, "10 MiB"},
  };
  for (const UnitsCase& c : cases) EXPECT_EQ(BinaryUnits(c.bytes), c.text) << c.bytes;
}

struct TextCase {
  const char* name;
  off_t copied;
  std::optional<off_t> total;
  double seconds;
  bool stopping;
  std::size_t width;
  std::string text;
};

TEST(ProgressText, SaysShareBytesRateAndTimeLeft) {
  const off_t done = 450 * MiB;
  const std::vector<TextCase> cases = {
      {"with a total", done, GiB, 2.0, false, 79, " 43%  450 MiB of 1.0 GiB  225 MiB/s  3 s left"},
      {"a pipe has no total", 3 * MiB, std::nullopt, 2.0, false, 79, " 3.0 MiB  1.5 MiB/s"},
      {"stopping", done, GiB, 2.0, true, 100,
       " 43%  450 MiB of 1.0 GiB  225 MiB/s  3 s left  finishing the copy, then stopping"},
      {"a pipe is stopped, not finished", 3 * MiB, std::nullopt, 2.0, true, 79, " 3.0 MiB  1.5 MiB/s  stopping"},
      {"cut to the width", done, GiB, 2.0, true, 20, " 43%  450 MiB of 1.0"},
      {"minutes left", 10 * MiB, GiB, 1.0, false, 79, "  0%  10 MiB of 1.0 GiB  10 MiB/s  1 min 42 s left"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressText(c.copied, c.total, c.seconds, c.stopping, c.width), c.text);
  }
}

}  // namespace
