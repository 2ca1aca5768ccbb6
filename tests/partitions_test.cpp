// Files on a partitioned disk, as nearly every laptop and server has one:
// everyday copies between its file systems must be made, and a copy into
// the partition, the disk or the image under a file must be refused.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.h"
#include "gtest/gtest.h"
#include "images.h"
#include "loop_device.h"
#include "partitioned_disk.h"
#include "plain_texts.h"
#include "run_command.h"
#include "shifted_bytes.h"
#include "skipped_rows.h"
#include "system_support.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

struct DiskLayout {
  const char* name;
  const char* label;
  std::vector<long long> sizes_in_mib;
  // The file system of the first two partitions, and how each is made.
  const char* first_type;
  const char* first_mkfs;
  const char* first_package;
  const char* second_type;
  const char* second_mkfs;
  const char* second_package;
};

// A loop device over the bytes [start, start + length) of file, as
// losetup --offset --sizelimit makes one.
class RangeLoop {
 public:
  RangeLoop(const std::string& file, long long start, long long length) {
    const char* const tool = "/usr/sbin/losetup";
    if (::access(tool, X_OK) != 0) {
      why_not_ = std::string(tool) + ": " + std::strerror(errno) + " (Debian: mount)";
      return;
    }
    const std::string command = std::string(tool) + " --find --show --offset " + std::to_string(start) +
                                " --sizelimit " + std::to_string(length) + " '" + file + "' 2>/dev/null";
    FILE* const shown = ::popen(command.c_str(), "r");
    std::array<char, 256> name{};
    if (shown != nullptr && std::fgets(name.data(), name.size(), shown) != nullptr) path_ = name.data();
    if (shown == nullptr || ::pclose(shown) != 0) path_.clear();
    if (!path_.empty() && path_.back() == '\n') path_.pop_back();
    if (path_.empty()) why_not_ = command + " failed";
  }
  ~RangeLoop() {
    if (!path_.empty()) static_cast<void>(RunTool("/usr/sbin/losetup", "-d " + path_, "mount"));
  }
  RangeLoop(const RangeLoop&) = delete;
  RangeLoop& operator=(const RangeLoop&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  std::string why_not_;
};

TEST(Partitions, CopiesBetweenTheirFileSystemsAreMadeAndNoneIntoWhatHoldsTheSource) {
  const std::vector<DiskLayout> layouts = {
      {"ext4 on an MBR disk",
       "dos",
       {24, 24, 8},
       "ext4",
       "/sbin/mkfs.ext4 -q -F",
       "e2fsprogs",
       "ext4",
       "/sbin/mkfs.ext4 -q -F",
       "e2fsprogs"},
      {"xfs and ext4 on a GPT disk",
       "gpt",
       {300, 24, 8},
       "xfs",
       "/sbin/mkfs.xfs -q -f",
       "xfsprogs",
       "ext4",
       "/sbin/mkfs.ext4 -q -F",
       "e2fsprogs"},
      {"btrfs on a GPT disk",
       "gpt",
       {128, 128, 8},
       "btrfs",
       "/sbin/mkfs.btrfs -q -f",
       "btrfs-progs",
       "btrfs",
       "/sbin/mkfs.btrfs -q -f",
       "btrfs-progs"},
  };
  SkippedRows skipped;
  for (const DiskLayout& layout : layouts) {
    const bool on_btrfs =
        std::string_view(layout.first_type) == "btrfs" || std::string_view(layout.second_type) == "btrfs";
    if (const std::string_view why_not = WhyNotEmulated(EmulatorGap::BtrfsIoctls); on_btrfs && !why_not.empty()) {
      skipped.Skip(layout.name, why_not);
      continue;
    }
    SCOPED_TRACE(layout.name);
    ScratchFolder dir;
    const PartitionedDisk disk(dir, layout.label, layout.sizes_in_mib);
    std::string why_not = disk.why_not();
    const auto tool_and_options = [](const std::string& command) {
      const std::size_t blank = command.find(' ');
      return std::make_pair(command.substr(0, blank), command.substr(blank + 1));
    };
    const auto [first_tool, first_options] = tool_and_options(layout.first_mkfs);
    const auto [second_tool, second_options] = tool_and_options(layout.second_mkfs);
    if (why_not.empty()) why_not = RunTool(first_tool, first_options + " " + disk.partition(1), layout.first_package);
    if (why_not.empty())
      why_not = RunTool(second_tool, second_options + " " + disk.partition(2), layout.second_package);
    const std::string first = dir / "first";
    const std::string second = dir / "second";
    fs::create_directory(first);
    fs::create_directory(second);
    if (why_not.empty()) why_not = WhyNoMount(disk.partition(1), layout.first_type, first);
    const RangeLoop at_first(disk.image(), disk.start(1), disk.length(1));
    const RangeLoop at_third(disk.image(), disk.start(3), disk.length(3));
    // Two halves of the third partition's range.
    const RangeLoop low(disk.image(), disk.start(3), disk.length(3) / 2);
    const RangeLoop high(disk.image(), disk.start(3) + disk.length(3) / 2, disk.length(3) / 2);
    for (const RangeLoop* loop : {&at_first, &at_third, &low, &high}) {
      if (why_not.empty()) why_not = loop->why_not();
    }
    if (!why_not.empty()) {
      skipped.Skip(layout.name, why_not);
      continue;
    }
    const auto mount_both = [&] {
      EnterPrivateMountNamespace();
      Mount(disk.partition(1), layout.first_type, first);
      Mount(disk.partition(2), layout.second_type, second);
    };
    const std::string bytes = MarkerBytes();
    ASSERT_EQ(RunCommand({"/dev/null", first + "/other"}, {.prepare =
                                                               [&] {
                                                                 mount_both();
                                                                 WriteFile(first + "/src", bytes);
                                                                 WriteFile(second + "/x", bytes);
                                                               }})
                  .exit_status,
              0);
    const std::vector<CopyRow> rows = {
        {"a file to another of its file system", first + "/src", first + "/other", false},
        {"a file to a new file of its file system", first + "/src", first + "/new", false},
        {"a file to the partition beside", first + "/src", second + "/copy", false},
        {"a file of the partition beside back", second + "/x", first + "/back", false},
        {"a file to a partition of the disk that holds no file system", first + "/src", disk.partition(3), false},
        {"a file to a loop device over the range of that partition", first + "/src", at_third.path(), false},
        {"that partition to a file", disk.partition(3), first + "/from-partition", false},
        {"a loop device over one range of the image to one over another", low.path(), high.path(), false},
        {"a loop device over one range of the image to one over a range around it", low.path(), at_third.path(), true},
        {"a file to its partition", first + "/src", disk.partition(1), true},
        {"a file to its disk", first + "/src", disk.disk(), true},
        {"a file to its disk's image", first + "/src", disk.image(), true},
        {"a file to a loop device over its partition's range", first + "/src", at_first.path(), true},
        {"the partition to a new file on it", disk.partition(1), first + "/new-from-partition", true},
        {"the disk to a new file on it", disk.disk(), first + "/new-from-disk", true},
        {"the image to a new file on it", disk.image(), first + "/new-from-image", true},
        {"a loop device over the partition's range to a new file on it", at_first.path(), first + "/new-from-loop",
         true},
    };
    for (const CopyRow& row : rows) {
      SCOPED_TRACE(row.name);
      ExpectRefusedOrCopied(row, {.prepare = mount_both});
    }
    EXPECT_NE(ReadFile(disk.image()).find(bytes), std::string::npos) << "the source was written";
    EXPECT_FALSE(ExistsOnMount(disk.partition(1), layout.first_type, first, first + "/new-from-disk"))
        << "a refused file was left behind";
  }
  if (skipped.All(layouts.size())) GTEST_SKIP() << skipped.reasons();
}

}  // namespace
