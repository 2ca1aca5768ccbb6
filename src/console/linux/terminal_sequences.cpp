#include "console/linux/terminal_sequences.h"

#include <term.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// What setupterm returns on success (curses.h's OK).
constexpr int Done = 0;

bool Flag(const char* name) { return ::tigetflag(const_cast<char*>(name)) > 0; }

// The terminal's output speed in bits per second, as its modes give it.
long SpeedOf(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) return 0;
  static constexpr std::array<std::pair<speed_t, long>, 18> Speeds = {{
      {B50, 50},
      {B75, 75},
      {B110, 110},
      {B134, 134},
      {B150, 150},
      {B200, 200},
      {B300, 300},
      {B600, 600},
      {B1200, 1200},
      {B1800, 1800},
      {B2400, 2400},
      {B4800, 4800},
      {B9600, 9600},
      {B19200, 19200},
      {B38400, 38400},
      {B57600, 57600},
      {B115200, 115200},
      {B230400, 230400},
  }};
  const speed_t speed = ::cfgetospeed(&modes);
  for (const auto& [code, bits] : Speeds) {
    if (code == speed) return bits;
  }
  return 0;
}

}  // namespace

std::string Rendered(const std::string& capability, const TerminalPadding& padding) {
  // A second of pad characters at most, at no more than the fastest speed
  // a terminal's modes can tell (B4000000): no terminal asks for more, and
  // more would only fill the line.
  constexpr double LongestDelay = 1000;
  constexpr long FastestSpeed = 4'000'000;
  std::string text;
  for (std::size_t at = 0; at < capability.size(); ++at) {
    const std::size_t end = capability.compare(at, 2, "$<") == 0 ? capability.find('>', at) : std::string::npos;
    if (end == std::string::npos) {
      text += capability[at];
      continue;
    }
    const std::string delay = capability.substr(at + 2, end - at - 2);
    at = end;
    double milliseconds = 0;
    if (std::sscanf(delay.c_str(), "%lf", &milliseconds) != 1 || !(milliseconds > 0)) continue;
    const bool mandatory = delay.find('/') != std::string::npos;
    const bool counts =
        padding.speed > 0 && (mandatory || (!padding.flow_controlled && padding.speed >= padding.from_speed));
    if (!counts || padding.waits) continue;
    // Ten bits a character: a start and a stop bit around each byte.
    const double characters =
        std::min(milliseconds, LongestDelay) * static_cast<double>(std::min(padding.speed, FastestSpeed)) / 10000.0;
    text.append(static_cast<std::size_t>(characters), padding.pad);
  }
  return text;
}

namespace {

// The capability name of the entry, rendered, or an empty string where the
// entry has none.
std::string Capability(const char* name, const TerminalPadding& padding) {
  // tigetstr takes a writable name in older declarations.
  const char* const found = ::tigetstr(const_cast<char*>(name));
  // (char*)-1 says that name is no string capability; null, that the entry lacks it.
  if (found == nullptr || reinterpret_cast<std::intptr_t>(found) == -1) return "";
  return Rendered(found, padding);
}

}  // namespace

std::optional<TerminalSequences> ReadTerminalSequences(int fd) {
  const char* const name = std::getenv("TERM");
  if (name == nullptr || *name == '\0') return std::nullopt;
  int error = 0;
  if (::setupterm(name, fd, &error) != Done) return std::nullopt;
  TerminalPadding padding{.waits = Flag("npc"),
                          .flow_controlled = Flag("xon"),
                          .from_speed = ::tigetnum(const_cast<char*>("pb")),
                          .pad = '\0',
                          .speed = SpeedOf(fd)};
  if (const std::string pad = Capability("pad", {}); !pad.empty()) padding.pad = pad.front();
  TerminalSequences sequences;
  sequences.start_bold = Capability("bold", padding);
  sequences.end_attributes = Capability("sgr0", padding);
  sequences.line_start = Capability("cr", padding);
  sequences.erase_line_rest = Capability("el", padding);
  sequences.erase_screen_rest = Capability("ed", padding);
  // tigetnum takes a writable name in older declarations; -1 and -2 say none.
  sequences.width = std::max(0, ::tigetnum(const_cast<char*>("cols")));
  return sequences;
}
