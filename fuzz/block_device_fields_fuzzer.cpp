// What sysfs and a superblock tell of block devices: numbers of sectors,
// device numbers, a loop device's range and an ext superblock's journal.
// The input is the sysfs attributes' texts, one after another, each ended
// by a NUL, and after them a superblock's bytes.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_devices.h"
#include "require.h"
#include "system_facts.h"

namespace {

constexpr const char* Folder = "/sys/dev/block/7:0";

// A system whose sysfs holds the input's texts and nothing else.
class SysfsOfInput final : public SystemFacts {
 public:
  explicit SysfsOfInput(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  std::optional<NodeFacts> Node(const Location& /*where*/) override { return std::nullopt; }
  std::optional<std::uint64_t> FileSystemMagic(const Location& /*where*/) override { return std::nullopt; }
  std::optional<SpaceFacts> Space(const Location& /*where*/) override { return std::nullopt; }
  std::optional<std::string> FullName(const Location& /*where*/) override { return std::nullopt; }
  std::optional<MountFacts> Mount(const Location& /*where*/, dev_t /*device*/) override { return std::nullopt; }
  std::optional<std::uint64_t> MountId(const Location& /*where*/) override { return std::nullopt; }
  std::optional<std::string> Attribute(const std::string& /*name*/, const std::string& /*attribute*/) override {
    return std::nullopt;
  }
  std::optional<std::string> ReadText(const std::string& path) override {
    const auto found = files_.find(path);
    return found != files_.end() ? std::optional<std::string>(found->second) : std::nullopt;
  }
  std::vector<std::string> Entries(const std::string& /*folder*/) override { return {}; }
  std::optional<std::string> LinkTarget(const std::string& /*path*/) override { return std::nullopt; }
  bool Exists(const std::string& path) override { return files_.contains(path); }
  std::optional<LoopBacking> LoopDriver(dev_t /*device*/) override { return std::nullopt; }
  std::optional<std::vector<unsigned char>> ReadDevice(dev_t /*device*/, std::uint64_t /*offset*/,
                                                       std::size_t /*length*/) override {
    return std::nullopt;
  }
  std::optional<std::string> BtrfsId(const Location& /*where*/) override { return std::nullopt; }
  std::optional<std::string> DeviceMapperTable(dev_t /*device*/) override { return std::nullopt; }
  std::vector<std::string> OpenDescriptorsOf(dev_t /*device*/) override { return {}; }
  std::vector<FuseServer> FuseServers() override { return {}; }
  std::vector<Storage> LoopImages() override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> files;
  for (const char* attribute : {"/start", "/size", "/loop/offset", "/loop/backing_file", "/dev"}) {
    const std::size_t end = input.find('\0');
    if (end == std::string_view::npos) break;
    files[std::string(Folder) + attribute] = std::string(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  SysfsOfInput facts(files);

  const std::string start = ReadLine(facts, std::string(Folder) + "/start");
  if (const std::optional<Extent> extent = PartitionExtent(facts, Folder)) {
    // Whole sectors, and as many as the text says.
    Require(extent->start % 512 == 0 && extent->length % 512 == 0);
    Require(DecimalNumber(start) == extent->start / 512);
  }
  // A map's targets: whole sectors, each where its line says.
  if (const auto targets = DeviceMapperTargets(input)) {
    for (const MappedTarget& target : *targets) {
      Require(target.start % 512 == 0 && target.length % 512 == 0 && target.offset % 512 == 0);
    }
  }
  if (const std::optional<dev_t> device = ParseDevice(ReadLine(facts, std::string(Folder) + "/dev"))) {
    // What sysfs would write for it reads back as it.
    Require(ParseDevice(std::to_string(major(*device)) + ":" + std::to_string(minor(*device))) == device);
  }
  const JournalPlace journal = JournalInSuperblock(std::vector<unsigned char>(input.begin(), input.end()));
  Require(journal.known || !journal.device);
  return 0;
}
