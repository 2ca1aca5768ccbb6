/*
 * Takes names of the form /proc/PID/root/REST apart and follows REST one component at a time,
 * reading each link against that process's root. ProcessRootOf splits the name, and FullNameWithin
 * walks its rest with lstat and readlink. SeenThrough puts a mount's point under the same prefix,
 * so that both can be matched as text.
 */
#include "process_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A name's components, between its slashes.
std::vector<std::string> PartsOf(const std::string& name) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t end = std::min(name.find('/', at), name.size());
    if (end > at) parts.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string name;
  for (const std::string& part : parts) name.append("/").append(part);
  return name.empty() ? "/" : name;
}

}  // namespace

std::optional<ProcessRoot> ProcessRootOf(const std::string& name) {
  const std::vector<std::string> parts = PartsOf(name);
  // The count is checked before parts[1] and parts[2] are read. "/proc/12/root/etc/x" gives the
  // rest "/etc/x"; "/proc/self/root" is turned down, as "self" is no number.
  if (!name.starts_with("/proc/") || parts.size() < 3 || !AllDigits(parts[1]) || parts[2] != "root") {
    return std::nullopt;
  }
  const std::string process = "/proc/" + parts[1];
  return ProcessRoot{.root = process + "/root",
                     .table = process + "/mountinfo",
                     .rest = Joined(std::vector<std::string>(parts.begin() + 3, parts.end()))};
}

std::optional<std::string> FullNameWithin(const ProcessRoot& through) {
  // As the kernel resolves a name within a root: ".." stops at the root,
  // and a link's text is read from there.
  constexpr int MostLinks = 40;
  std::vector<std::string> resolved;
  std::vector<std::string> left = PartsOf(through.rest);
  // A stack, with the next component at its back.
  std::ranges::reverse(left);
  for (int links = 0; !left.empty();) {
    const std::string part = left.back();
    left.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // No link stays in resolved, so dropping its last part leads to the parent.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    // Its /proc names other processes' files, which no text leads to.
    if (resolved.size() == 1 && part == "proc") return std::nullopt;
    const std::string name = through.root + Joined(resolved);
    struct stat node {};
    if (::lstat(name.c_str(), &node) != 0) return std::nullopt;
    if (!S_ISLNK(node.st_mode)) continue;
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    // A text that fills the buffer may be cut short. Links are counted over the whole walk, which
    // ends a loop of them.
    if (length <= 0 || static_cast<std::size_t>(length) == target.size() || ++links > MostLinks) return std::nullopt;
    const std::string text(target.data(), static_cast<std::size_t>(length));
    // The link's text takes its name's place: in /a/b/c, with b leading to "../d", resolved goes
    // back to /a, and "..", "d", "c" are left, giving /d/c.
    resolved.pop_back();
    if (text.starts_with('/')) resolved.clear();
    std::vector<std::string> more = PartsOf(text);
    std::ranges::reverse(more);
    left.insert(left.end(), more.begin(), more.end());
  }
  // The root itself gets no slash at its end, as in SeenThrough.
  return through.root + (resolved.empty() ? std::string() : Joined(resolved));
}

MountFacts SeenThrough(const ProcessRoot& through, MountFacts mount) {
  mount.point = mount.point == "/" ? through.root : through.root + mount.point;
  return mount;
}
