// The progress line over the whole range of its numbers: any bytes copied
// and total, any rate and time, any width.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "console/progress_text.h"
#include "require.h"

namespace {

// The next value of type T from the input, or T's zero where it has run out.
template <typename T>
T Next(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  if (size < sizeof value) return value;
  std::memcpy(&value, data, sizeof value);
  data += sizeof value;
  size -= sizeof value;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto copied = Next<std::int64_t>(data, size);
  const auto total = Next<std::int64_t>(data, size);
  const auto seconds = Next<double>(data, size);
  const auto choices = Next<std::uint8_t>(data, size);
  const auto width = Next<std::uint8_t>(data, size);
  const bool has_total = (choices & 1U) != 0;
  const bool stopping = (choices & 2U) != 0;
  const std::string line =
      ProgressText(copied, has_total ? std::optional<std::int64_t>(total) : std::nullopt, seconds, stopping, width);
  Require(line.size() <= width);
  // The share done is a whole percent from 0 to 100.
  if (has_total && total > 0 && line.size() >= 4) {
    const std::size_t percent = line.find('%');
    Require(percent != std::string::npos && percent <= 3);
    Require(std::stoi(line.substr(0, percent)) <= 100);
  }
  Require(!BinaryUnits(seconds).empty());
  return 0;
}
