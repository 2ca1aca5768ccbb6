#include "shrink_machine.h"

#include <cstddef>
#include <sstream>
#include <vector>

#include "recorded_machine.h"
#include "walk.h"

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\n");
  return text;
}

// Whether the copy is still allowed on the machine of these lines, both of
// its names still there to be walked.
bool StillAllowed(const std::vector<std::string>& lines, const std::string& source, const std::string& destination) {
  RecordedMachine machine(Joined(lines), "a machine being cut down");
  if (WalkName(machine, source).empty()) return false;
  if (WalkName(machine, destination).empty() && WalkNewFile(machine, destination).empty()) return false;
  return !RefusedOn(machine, source, destination);
}

// The mount table's own bounds, without which its lines are not read.
bool Frames(const std::string& line) { return line == "mountinfo" || line == "end"; }

}  // namespace

std::string ShrunkMachine(const std::string& text, const std::string& source, const std::string& destination) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && !line.starts_with('#')) lines.push_back(line);
  }
  // Runs of lines first, halved until single lines are tried, over and
  // over until a whole pass removes nothing.
  for (std::size_t run = lines.size() / 2; run >= 1;) {
    bool removed = false;
    for (std::size_t start = 0; start < lines.size();) {
      std::vector<std::string> without(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
      std::size_t end = start;
      for (; end < lines.size() && end < start + run; ++end) {
        if (Frames(lines[end])) without.push_back(lines[end]);
      }
      without.insert(without.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
      if (without.size() < lines.size() && StillAllowed(without, source, destination)) {
        lines = std::move(without);
        removed = true;
      } else {
        start = end;
      }
    }
    if (!removed) run /= 2;
  }
  return Joined(lines);
}
