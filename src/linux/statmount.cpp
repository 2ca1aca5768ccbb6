#include "statmount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

#include "file_io.h"

namespace {

// statx's unique mount ID, which older headers lack.
constexpr unsigned UniqueMountId = 0x4000;
// statmount(2), which older headers lack.
constexpr long StatmountCall = 457;
constexpr std::uint32_t FirstRequestSize = 24;
// Room for the reply's strings: an overlay's options may name many layers.
constexpr std::size_t ReplyRoom = std::size_t{64} * 1024;

struct MountRequest {
  std::uint32_t size = FirstRequestSize;
  std::uint32_t spare = 0;
  std::uint64_t mount_id = 0;
  std::uint64_t wanted = 0;
};

bool Statmount(std::uint64_t unique_id, std::uint64_t wanted, std::span<std::byte> reply) {
  MountRequest request{.mount_id = unique_id, .wanted = wanted};
  return ::syscall(StatmountCall, &request, reply.data(), reply.size(), 0) == 0;
}

}  // namespace

std::optional<std::uint64_t> UniqueMountIdOf(int descriptor, const std::string& name) {
  const bool by_descriptor = descriptor >= 0;
  if (!by_descriptor && name.empty()) return std::nullopt;
  struct statx facts = {};
  const int asked = RetryInterrupted([&] {
    return ::statx(by_descriptor ? descriptor : AT_FDCWD, by_descriptor ? "" : name.c_str(),
                   by_descriptor ? AT_EMPTY_PATH : 0, UniqueMountId, &facts);
  });
  // No mount has the ID 0, which an emulator that does not know the field
  // (qemu-user before 8.0) leaves there under the bit that says it is told.
  if (asked != 0 || (facts.stx_mask & UniqueMountId) == 0 || facts.stx_mnt_id == 0) return std::nullopt;
  return facts.stx_mnt_id;
}

std::optional<MountFacts> MountAskedOfTheKernel(std::uint64_t unique_id) {
  std::vector<std::byte> reply(ReplyRoom);
  if (!Statmount(unique_id, StatmountWanted, reply)) return std::nullopt;
  return MountInReply(reply);
}

std::optional<std::uint64_t> FileSystemMagicOf(int descriptor, const std::string& name) {
  if (const std::optional<std::uint64_t> mount = UniqueMountIdOf(descriptor, name)) {
    std::array<std::byte, StatmountFixedSize> reply{};
    if (Statmount(*mount, StatmountSuperBlock, reply)) {
      if (const std::optional<std::uint64_t> magic = MagicInReply(reply)) return magic;
    }
  }
  if (descriptor < 0 && name.empty()) return std::nullopt;
  struct statfs facts = {};
  const int asked = RetryInterrupted(
      [&] { return descriptor >= 0 ? ::fstatfs(descriptor, &facts) : ::statfs(name.c_str(), &facts); });
  if (asked != 0) return std::nullopt;
  // A signed word of 32 bits on a 32-bit build: btrfs's magic, past 2^31,
  // would read as negative and widen to another number.
  return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<decltype(facts.f_type)>>(facts.f_type));
}
