#pragma once

#include <optional>
#include <string>
#include <vector>

#include "loop_device.h"
#include "run_command.h"
#include "test_files.h"

// Runs a tool of the system's with these arguments, its output dropped.
// Returns why it failed, or an empty string.
std::string RunTool(const std::string& tool, const std::string& arguments, const std::string& package);

// Makes image a small ext2 file system holding the files of directory.
// Returns why not, or an empty string.
std::string MakeExt2Image(const std::string& image, const std::string& directory);

// Makes each of images a 16 MiB file and one btrfs file system over them
// all, holding the files of directory if there is one image. Returns why
// not, or an empty string.
std::string MakeBtrfsImages(const std::vector<std::string>& images, const std::string& directory);

// An ext2 image and a btrfs image of dir/content, each on a loop device of
// its own, and a folder in dir to mount each on.
class ImagesOnLoops {
 public:
  explicit ImagesOnLoops(const ScratchFolder& dir);

  // Empty when made, otherwise why this machine cannot make them or mount the ext2 one.
  const std::string& why_not() const { return why_not_; }
  const LoopDevice& ext2_loop() const { return *ext2_loop_; }
  const LoopDevice& btrfs_loop() const { return *btrfs_loop_; }

  const std::string ext2_image;
  const std::string btrfs_image;
  const std::string ext2_mount;
  const std::string btrfs_mount;

 private:
  std::string why_not_;
  std::optional<LoopDevice> ext2_loop_;
  std::optional<LoopDevice> btrfs_loop_;
};

// Makes path an empty file of size bytes. Returns why not, or an empty string.
std::string MakeEmptyImage(const std::string& path, long long size);

// Unlike anything else on a file system, so that it shows whether an image
// was written; in whole sectors, as a loop device has, and few enough blocks
// that a file system keeps them together.
std::string MarkerBytes();

// Puts the marker bytes in dir/content/inside, the one file of an image
// made from dir/content. Returns them.
std::string MarkedContent(const ScratchFolder& dir);

// Runs the command from source to destination, as options say, and checks
// that it refused them (same names) or made the copy.
void ExpectRefusedOrCopied(const std::string& source, const std::string& destination, bool refused,
                           const CommandOptions& options);

// A copy that the command must refuse as the same names or make, named for what it shows.
struct CopyRow {
  const char* name;
  std::string source;
  std::string destination;
  bool refused;
};

// ExpectRefusedOrCopied of the row's names.
void ExpectRefusedOrCopied(const CopyRow& row, const CommandOptions& options = {});
