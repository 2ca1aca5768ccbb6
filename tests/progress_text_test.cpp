#include "console/progress_text.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;
constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();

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
  std::int64_t copied;
  std::optional<std::int64_t> total;
  double seconds;
  bool stopping;
  std::size_t width;
  std::string text;
};

TEST(ProgressText, SaysShareBytesRateAndTimeLeft) {
  const std::int64_t done = 450 * MiB;
  const std::vector<TextCase> cases = {
      {"with a total", done, GiB, 2.0, false, 79, " 43%  450 MiB of 1.0 GiB  225 MiB/s  3 s left"},
      {"a pipe has no total", 3 * MiB, std::nullopt, 2.0, false, 79, " 3.0 MiB  1.5 MiB/s"},
      {"stopping", done, GiB, 2.0, true, 100,
       " 43%  450 MiB of 1.0 GiB  finishing the copy, then stopping  225 MiB/s  3 s left"},
      {"a pipe is stopped, not finished", 3 * MiB, std::nullopt, 2.0, true, 79, " 3.0 MiB  stopping  1.5 MiB/s"},
      {"minutes left", 10 * MiB, GiB, 1.0, false, 79, "  0%  10 MiB of 1.0 GiB  10 MiB/s  1 min 42 s left"},
      {"hours left", 10 * MiB, GiB, 100.0, false, 79, "  0%  10 MiB of 1.0 GiB  102 KiB/s  2 h 49 min left"},
      // A stalled copy: more seconds than a long holds, from a rate near zero.
      {"all but stalled", 1, std::int64_t{1} << 62, 1e9, false, 79, "  0%  1 B of 4096 PiB  0 B/s  over 100 h left"},
      {"just under the longest estimate", 1, 360'000, 1.0, false, 79, "  0%  1 B of 352 KiB  1 B/s  99 h 59 min left"},
      // Too wide: whole fields go, the rate first, then the bytes and the time left.
      {"no room for the rate", done, GiB, 2.0, false, 40, " 43%  450 MiB of 1.0 GiB  3 s left"},
      {"no room for the bytes", done, GiB, 2.0, false, 30, " 43%  3 s left"},
      {"the share alone", done, GiB, 2.0, false, 12, " 43%"},
      {"not even the share", done, GiB, 2.0, false, 3, ""},
      // The notice outlasts the rate and the time left, in a shorter form where it must.
      {"stopping at 80 columns", done, GiB, 2.0, true, 79,
       " 43%  450 MiB of 1.0 GiB  finishing the copy, then stopping  3 s left"},
      {"stopping at 50 columns", done, GiB, 2.0, true, 49, " 43%  finishing the copy, then stopping  3 s left"},
      {"stopping at 40 columns", done, GiB, 2.0, true, 39, " 43%  finishing the copy, then stopping"},
      {"stopping at 30 columns", done, GiB, 2.0, true, 29, " 43%  then stopping"},
      {"stopping at 15 columns", done, GiB, 2.0, true, 14, " 43%"},
      {"a pipe stopping, narrow", 3 * MiB, std::nullopt, 2.0, true, 19, " 3.0 MiB  stopping"},
      // The share is a whole percent from 0 to 100 for any numbers, however large.
      {"one byte short of the largest total", Largest - 1, Largest, 1.0, false, 12, " 99%"},
      {"more copied than the total", 3 * GiB, GiB, 1.0, false, 12, "100%"},
      {"a count below zero", -5, GiB, 1.0, false, 12, "  0%"},
      {"the largest count of a 1-byte total", Largest, 1, 1.0, false, 12, "100%"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressText(c.copied, c.total, c.seconds, c.stopping, c.width), c.text);
  }
}

TEST(ProgressText, WritesARatePastEveryUnitInFull) {
  // 9.2e18 bytes in 1e-280 s: a rate of 284 digits of PiB a second.
  const std::string text = ProgressText(Largest, std::nullopt, 1e-280, false, 400);
  ASSERT_TRUE(text.starts_with(" 8192 PiB  ")) << text;
  ASSERT_TRUE(text.ends_with(" PiB/s")) << text;
  const std::string digits = text.substr(11, text.size() - 11 - 6);
  EXPECT_EQ(digits.size(), 284U);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
}

}  // namespace
