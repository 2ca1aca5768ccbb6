/*
 * Finds the processes that hold /dev/fuse open and pairs each with the connection number in its
 * fdinfo text. FindFuseServers cuts a descriptor's name into a process folder and a number, and
 * hands the fdinfo text they lead to to FuseConnectionIn. ConnectionOf turns a device into the
 * same kind of number, so the two can be compared.
 */
#include "fuse_servers.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

// /dev/fuse, by its device number, whatever name it has.
constexpr unsigned FuseDeviceMajor = 10;
constexpr unsigned FuseDeviceMinor = 229;

}  // namespace

std::optional<unsigned> FuseConnectionIn(const std::string& fdinfo) {
  constexpr std::string_view Field = "fuse_connection:";
  for (std::size_t start = 0; start < fdinfo.size();) {
    const std::size_t end = std::min(fdinfo.find('\n', start), fdinfo.size());
    std::string_view line = std::string_view(fdinfo).substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(Field)) continue;
    line.remove_prefix(Field.size());
    // On a line of blanks alone the search gives npos; the min makes that the line's length, and
    // from_chars then fails on nothing.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    unsigned connection = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), connection);
    // The number must fill the line: "52" gives 52, while "52x" or one too large for unsigned
    // gives none.
    if (error != std::errc() || rest != line.data() + line.size()) return std::nullopt;
    return connection;
  }
  return std::nullopt;
}

unsigned ConnectionOf(dev_t device) {
  constexpr unsigned MinorBits = 20;
  // Device 8:1 gives 8 * 1048576 + 1 = 8388609; device 0:52 gives 52.
  return (major(device) << MinorBits) | minor(device);
}

std::vector<FuseServer> FindFuseServers(SystemFacts& facts) {
  std::vector<FuseServer> servers;
  for (const std::string& name : facts.OpenDescriptorsOf(makedev(FuseDeviceMajor, FuseDeviceMinor))) {
    // "/proc/7/fd/12" splits into "/proc/7" and "12", so "/proc/7/fdinfo/12" is read.
    const std::size_t descriptors = name.rfind("/fd/");
    if (descriptors == std::string::npos) continue;
    const std::string folder = name.substr(0, descriptors);
    const std::optional<std::string> fdinfo =
        facts.ReadText(std::string(folder).append("/fdinfo/").append(name.substr(descriptors + 4)));
    servers.push_back({.folder = folder, .connection = fdinfo ? FuseConnectionIn(*fdinfo) : std::nullopt});
  }
  // A kernel that tells one descriptor's connection tells every attached
  // one's: a descriptor without one (a server that has not mounted yet)
  // serves nothing.
  if (std::ranges::any_of(servers, [](const FuseServer& server) { return server.connection.has_value(); })) {
    std::erase_if(servers, [](const FuseServer& server) { return !server.connection; });
  }
  return servers;
}
