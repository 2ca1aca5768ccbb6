/*
 * Builds small ext2 and btrfs images for tests, puts them on loop devices, and checks whether a
 * copy is refused or made. Failures travel as text: each step returns a reason or an empty string,
 * and ImagesOnLoops keeps the first reason and stops there. MarkedContent has to run before
 * ImagesOnLoops is constructed, as both images are filled from dir/content.
 */
#include "images.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gtest/gtest.h"
#include "plain_texts.h"
#include "shifted_bytes.h"
#include "system_support.h"

std::string RunTool(const std::string& tool, const std::string& arguments, const std::string& package) {
  // Checked first because the command below drops its output, so a missing tool would otherwise
  // fail without naming its package.
  if (::access(tool.c_str(), X_OK) != 0) return tool + ": " + std::strerror(errno) + " (Debian: " + package + ")";
  const std::string command = tool + " " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return command + " failed";
  return "";
}

std::string MakeExt2Image(const std::string& image, const std::string& directory) {
  return RunTool("/sbin/mkfs.ext2", "-q -F -d '" + directory + "' '" + image + "' 1024", "e2fsprogs");
}

std::string MakeEmptyImage(const std::string& path, long long size) {
  // Cutting to zero drops old contents, so the file grown below reads as zeros throughout; a file
  // not there yet is fine.
  if (::truncate(path.c_str(), 0) != 0 && errno != ENOENT) return path + ": " + std::strerror(errno);
  WriteFile(path, "");
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return path + ": " + std::strerror(errno);
  return "";
}

std::string MakeBtrfsImages(const std::vector<std::string>& images, const std::string& directory) {
  std::string arguments = "-q -M";
  // With several images directory goes unused, and the file system starts empty.
  arguments += images.size() == 1 ? " --rootdir '" + directory + "'" : " -d single";
  for (const std::string& image : images) {
    if (std::string why_not = MakeEmptyImage(image, 16LL * 1024 * 1024); !why_not.empty()) return why_not;
    arguments += " '" + image + "'";
  }
  return RunTool("/sbin/mkfs.btrfs", arguments, "btrfs-progs");
}

std::string MarkerBytes() {
  const std::string marker = "the bytes that must stay as they are: ";
  // The text takes 38 bytes, so 8192 - 38 = 8154 are asked for to fill it up.
  return marker + AllByteValues(std::size_t{8} * 1024 - marker.size());
}

std::string MarkedContent(const ScratchFolder& dir) {
  std::string bytes = MarkerBytes();
  std::filesystem::create_directory(dir / "content");
  WriteFile(dir / "content/inside", bytes);
  return bytes;
}

void ExpectRefusedOrCopied(const std::string& source, const std::string& destination, bool refused,
                           const CommandOptions& options) {
  const CommandResult run = RunCommand({source, destination}, options);
  EXPECT_EQ(run.exit_status, refused ? 1 : 0);
  EXPECT_EQ(run.console, refused ? PlainSameNames : PlainSuccess);
}

ImagesOnLoops::ImagesOnLoops(const ScratchFolder& dir)
    : ext2_image(dir / "ext2"),
      btrfs_image(dir / "btrfs"),
      ext2_mount(dir / "ext2 mount"),
      btrfs_mount(dir / "btrfs mount") {
  why_not_ = MakeExt2Image(ext2_image, dir / "content");
  if (why_not_.empty()) why_not_ = MakeBtrfsImages({btrfs_image}, dir / "content");
  // Returning here leaves both loop devices unset, so ext2_loop() and btrfs_loop() may be called
  // only once why_not() is found empty.
  if (!why_not_.empty()) return;
  ext2_loop_.emplace(ext2_image);
  btrfs_loop_.emplace(btrfs_image);
  for (const LoopDevice* loop : {&*ext2_loop_, &*btrfs_loop_}) {
    if (loop->path().empty()) {
      why_not_ = loop->why_not();
      return;
    }
  }
  std::filesystem::create_directory(ext2_mount);
  std::filesystem::create_directory(btrfs_mount);
  why_not_ = WhyNoMount(ext2_loop_->path(), "ext2", ext2_mount);
}

void ExpectRefusedOrCopied(const CopyRow& row, const CommandOptions& options) {
  ExpectRefusedOrCopied(row.source, row.destination, row.refused, options);
}
