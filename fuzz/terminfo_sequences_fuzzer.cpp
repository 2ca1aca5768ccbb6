// A capability string as a terminfo entry holds it, delays ("$<5*/>") and
// all, rendered at any speed with any padding flags.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/linux/terminal_sequences.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TerminalPadding padding;
  constexpr std::size_t Fixed = 1 + sizeof padding.from_speed + 1 + sizeof padding.speed;
  if (size < Fixed) return 0;
  padding.waits = (data[0] & 1U) != 0;
  padding.flow_controlled = (data[0] & 2U) != 0;
  std::memcpy(&padding.from_speed, data + 1, sizeof padding.from_speed);
  padding.pad = static_cast<char>(data[1 + sizeof padding.from_speed]);
  std::memcpy(&padding.speed, data + 2 + sizeof padding.from_speed, sizeof padding.speed);
  const std::string capability(reinterpret_cast<const char*>(data) + Fixed, size - Fixed);
  const std::string rendered = Rendered(capability, padding);
  // A delay gives at most a second of pad characters at the terminal's
  // speed, or at 4 Mbit/s where it says it is faster.
  std::size_t delays = 0;
  for (std::size_t at = capability.find("$<"); at != std::string::npos; at = capability.find("$<", at + 2)) ++delays;
  const std::size_t longest_pad =
      padding.speed > 0 ? static_cast<std::size_t>(std::min(padding.speed, 4'000'000L)) / 10 + 1 : 0;
  Require(rendered.size() <= capability.size() + delays * longest_pad);
  return 0;
}
