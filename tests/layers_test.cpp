// Files on layers that Linux stacks under a file system: an overlay's
// layers, a journal or log on a device of its own, a partition over a file
// system on its whole disk, and walks that cannot read the tables they use.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.h"
#include "gtest/gtest.h"
#include "images.h"
#include "loop_device.h"
#include "native_file.h"
#include "partitioned_disk.h"
#include "plain_texts.h"
#include "run_command.h"
#include "shifted_bytes.h"
#include "skipped_rows.h"
#include "system_support.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Runs every row in a namespace that prepare mounts, and checks after each
// that what must stay as it is did. A row with a name in btrfs_folder skips
// where btrfs cannot be asked.
void ExpectEachRefusedOrCopied(const std::vector<CopyRow>& rows, const std::function<void()>& prepare,
                               const std::function<void()>& check_unchanged, const std::string& btrfs_folder = "") {
  SkippedRows skipped;
  for (const CopyRow& row : rows) {
    // The folder name is tested for being empty first, because find("") matches at position 0 of
    // any string and every row would then count as one on btrfs.
    const bool on_btrfs = !btrfs_folder.empty() && (row.source.find(btrfs_folder) != std::string::npos ||
                                                    row.destination.find(btrfs_folder) != std::string::npos);
    // The gap is looked up for each row, but only a row whose source or destination lies in the
    // btrfs folder is skipped for it. An empty answer means there is no gap.
    if (const std::string_view why_not = WhyNotEmulated(EmulatorGap::BtrfsIoctls); on_btrfs && !why_not.empty()) {
      skipped.Skip(row.name, why_not);
      continue;
    }
    SCOPED_TRACE(row.name);
    // prepare is handed on and not called here, so its mounts stay out of this process.
    // check_unchanged does run here, after each row, and so reads image files and folders as they
    // look without those mounts.
    ExpectRefusedOrCopied(row, {.prepare = prepare});
    check_unchanged();
  }
}

// Where an overlay's layers lie: in folders of the scratch folder in memory, or in folders of the
// same names inside a mounted ext2 image.
struct OverlayLayout {
  const char* name;
  bool lower_on_image;
  // Covers the work folder too, since overlayfs wants the upper layer and the work folder on one
  // file system.
  bool upper_on_image;
};

// Each layout builds the same files twice, once in memory and once on an ext2 image, then mounts
// an overlay over the set it asks for. Rows copy between the merged view and the layers' own
// names, where one file has two paths and the overlay's device and inode numbers need not match
// those of the layer.
TEST(SameNames, AFileSeenThroughAnOverlayMeetsTheFilesOfItsLayers) {
  const std::vector<OverlayLayout> layouts = {
      {"every layer in memory", false, false},
      {"the lower layer on an image", true, false},
      {"every layer on the image", true, true},
  };
  {
    // Asks first, with all layers in memory, whether overlays can be mounted at all, so that a
    // machine without them skips the whole test with one reason. The layers are not put in an
    // ordinary folder because a container's root is often an overlay itself, which cannot serve as
    // an upper layer.
    ScratchFolder dir("/dev/shm");
    for (const char* folder : {"lower layer", "upper layer", "work folder", "merged view"})
      fs::create_directory(dir / folder);
    const std::string why_no_overlay = WhyNoMount(
        "overlay", "overlay", dir / "merged view",
        "lowerdir=" + dir / "lower layer" + ",upperdir=" + dir / "upper layer" + ",workdir=" + dir / "work folder");
    if (!why_no_overlay.empty()) GTEST_SKIP() << why_no_overlay;
  }
  SkippedRows skipped;
  for (const OverlayLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    ScratchFolder dir("/dev/shm");
    const std::string bytes = MarkedContent(dir);
    // Needs the content folder that MarkedContent leaves in dir: create_directory makes only the
    // last folder of a name and fails where its parent is missing.
    for (const char* folder : {"content/lower layer", "content/upper layer", "content/work folder", "lower layer",
                               "upper layer", "work folder"}) {
      fs::create_directory(dir / folder);
    }
    // Both lower layers get the same files, so the rows below are the same in every layout. The
    // files under content must be written before the image is made from that folder.
    for (const std::string& lower : {dir / "content/lower layer", dir / "lower layer"}) {
      for (const char* name : {"f", "g", "h", "i"}) WriteFile(lower + "/" + name, bytes);
    }
    for (const std::string& upper : {dir / "content/upper layer", dir / "upper layer"}) WriteFile(upper + "/u", bytes);
    const std::string image = dir / "image";
    const std::string why_no_image = MakeExt2Image(image, dir / "content");
    // Even the layout with every layer in memory needs the image, which is mounted in each round
    // and is the source of the last row.
    if (!why_no_image.empty()) {
      skipped.Skip(layout.name, why_no_image);
      continue;
    }
    const LoopDevice image_loop(image);
    if (image_loop.path().empty()) {
      skipped.Skip(layout.name, image_loop.why_not());
      continue;
    }
    const std::string mount = dir / "image mount";
    const std::string merged = dir / "merged view";
    fs::create_directory(mount);
    fs::create_directory(merged);
    // With only the lower layer on the image, lower is "image mount/lower layer" while upper and
    // work are "upper layer" and "work folder" directly in dir.
    const std::string lower = (layout.lower_on_image ? mount : dir.path().string()) + "/lower layer";
    const std::string upper = (layout.upper_on_image ? mount : dir.path().string()) + "/upper layer";
    const std::string work = (layout.upper_on_image ? mount : dir.path().string()) + "/work folder";
    const std::string layers = "lowerdir=" + lower + (",upperdir=" + upper) + (",workdir=" + work);
    // The order matters. The namespace comes first, to keep both mounts out of the test's own
    // table; then ext2, because the overlay looks up its layers as it is mounted and would find
    // the mount folder still empty.
    const auto mount_both = [&] {
      EnterPrivateMountNamespace();
      Mount(image_loop.path(), "ext2", mount);
      Mount("overlay", "overlay", merged, layers);
    };
    const std::string shown = merged + "/f";  // a file of the lower layer only
    // The last value of a row is true where the copy must be refused. A new upper "f" is refused
    // though nothing is there yet: once made, it would take the place of the lower file in the
    // merged view. Only the mounts are private to a row, while written files last into the next,
    // so f, u and h are never written and g and i take the copies.
    std::vector<CopyRow> cases = {
        {"the file shown against its lower file", shown, lower + "/f", true},
        {"the file shown against a new file of its name in the upper layer", shown, upper + "/f", true},
        {"the file shown to a new file of another name in the upper layer", shown, upper + "/other", false},
        {"an upper file against its own name there", merged + "/u", upper + "/u", true},
        {"an upper file's own name against it", upper + "/u", merged + "/u", true},
        {"the lower file to the file it shows: the write copies it up", lower + "/g", merged + "/g", false},
        {"one file shown to another", merged + "/h", merged + "/i", false},
        {"a file shown to a file outside every layer", shown, dir / "copy", false},
    };
    // Only in these layouts do the bytes of the file shown lie in the image, so that writing the
    // image or its loop device would overwrite the source.
    if (layout.lower_on_image) {
      cases.push_back({"the file shown against the image under its lower layer", merged + "/h", image, true});
      cases.push_back(
          {"the file shown against the device under its lower layer", merged + "/h", image_loop.path(), true});
    }
    // Made in the upper layer, on the image or off it.
    cases.push_back({"the image to a new file in the overlay", image, merged + "/new", layout.upper_on_image});
    ExpectEachRefusedOrCopied(cases, mount_both, [&] {
      // Looks for the marked bytes and does not compare the whole image, since mounting ext2 and
      // making files on it change other parts of the image.
      EXPECT_NE(ReadFile(image).find(bytes), std::string::npos) << "the image was written";
      // A layer on the image has no files under this name outside the row's namespace, so only
      // layers in memory can be read here.
      if (!layout.lower_on_image) {
        EXPECT_TRUE(ReadFile(lower + "/f") == bytes) << "the lower file was written";
      }
      if (!layout.upper_on_image) {
        EXPECT_TRUE(ReadFile(upper + "/u") == bytes) << "the upper file was written";
        EXPECT_FALSE(fs::exists(upper + "/f")) << "a refused file was left behind";
      }
    });
    // A copy that is allowed leaves the shifted bytes, not equal ones, so this also tells that the
    // command did its work. The file lies outside every mount and can be read from here.
    EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes));
  }
  // The test counts as skipped only if no layout could run. One that ran is enough for a result.
  if (skipped.All(layouts.size())) GTEST_SKIP() << skipped.reasons();
}

// One file system with a journal or log elsewhere. Both functions take device paths, and make
// gives an empty string on success or else the reason it failed.
struct JournalLayout {
  const char* name;
  std::string type;
  // Makes the journal or log on the first device and the file system on
  // the second, using it.
  std::function<std::string(const std::string&, const std::string&)> make;
  // The mount options that name the journal's device. ext4 needs none, as its superblock records
  // where the journal is; xfs has to be told at each mount.
  std::function<std::string(const std::string&)> options;
};

// The file system's own device does not lead to the journal, so a walk that follows only that
// device would miss it. Each layout puts the two on separate loop devices, and the rows then pair
// files of the mount with the journal's image and device, in both directions.
TEST(SameNames, AJournalOrALogOnADeviceOfItsOwnIsPartOfItsFileSystem) {
  const std::vector<JournalLayout> layouts = {
      {"ext4 with its journal on another device", "ext4",
       [](const std::string& journal, const std::string& device) {
         // The journal device is formatted first because the second command looks for a journal on
         // it. Both take 4096-byte blocks, since ext4 accepts an outside journal only with its own
         // block size.
         std::string why_not = RunTool("/sbin/mke2fs", "-q -F -O journal_dev -b 4096 '" + journal + "'", "e2fsprogs");
         if (why_not.empty()) {
           why_not =
               RunTool("/sbin/mkfs.ext4", "-q -F -b 4096 -J device='" + journal + "' '" + device + "'", "e2fsprogs");
         }
         return why_not;
       },
       [](const std::string&) { return std::string(); }},
      {"xfs with its log on another device", "xfs",
       [](const std::string& log, const std::string& device) {
         // One command formats both devices, so there is no order to keep here.
         return RunTool("/sbin/mkfs.xfs", "-q -f -l logdev='" + log + "' '" + device + "'", "xfsprogs");
       },
       [](const std::string& log) { return "logdev=" + log; }},
  };
  SkippedRows skipped;
  for (const JournalLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    ScratchFolder dir;
    const std::string journal = dir / "journal";
    const std::string image = dir / "image";
    // From here each step runs only while why_not is empty, so the first failure is the reason
    // reported. The loop devices are made regardless, to live until the round ends; over a file
    // that is missing they just leave path() empty.
    std::string why_not = MakeEmptyImage(journal, 64LL * 1024 * 1024);
    if (why_not.empty()) why_not = MakeEmptyImage(image, 320LL * 1024 * 1024);
    const LoopDevice journal_loop(journal);
    const LoopDevice image_loop(image);
    if (why_not.empty() && journal_loop.path().empty()) why_not = journal_loop.why_not();
    if (why_not.empty() && image_loop.path().empty()) why_not = image_loop.why_not();
    if (why_not.empty()) why_not = layout.make(journal_loop.path(), image_loop.path());
    const std::string mount = dir / "mount";
    fs::create_directory(mount);
    const std::string options = layout.options(journal_loop.path());
    if (why_not.empty()) why_not = WhyNoMount(image_loop.path(), layout.type, mount, options);
    if (!why_not.empty()) {
      skipped.Skip(layout.name, why_not);
      continue;
    }
    const auto mount_it = [&] {
      EnterPrivateMountNamespace();
      Mount(image_loop.path(), layout.type, mount, options);
    };
    const std::string bytes = MarkerBytes();
    // The file system is mounted only in the namespace that prepare enters, so the file is made
    // from there as well. It lies on the image, and the mount of each later row finds it by the
    // same name.
    ASSERT_EQ(RunCommand({"/dev/null", mount + "/inside"}, {.prepare =
                                                                [&] {
                                                                  mount_it();
                                                                  WriteFile(mount + "/inside", bytes);
                                                                }})
                  .exit_status,
              0);
    // The rows that write a new file on the mount are refused too: making a file there goes
    // through the journal, which is the very source being read.
    const std::vector<CopyRow> cases = {
        {"a file against the journal's image", mount + "/inside", journal, true},
        {"a file against the journal's device", mount + "/inside", journal_loop.path(), true},
        {"the journal's image against a new file", journal, mount + "/new", true},
        {"the journal's device against a new file", journal_loop.path(), mount + "/new", true},
        {"another file on the same file system", mount + "/inside", mount + "/copy", false},
    };
    // Each mount writes the journal itself, so only the outcomes tell here.
    ExpectEachRefusedOrCopied(cases, mount_it, [] {});
  }
  if (skipped.All(layouts.size())) GTEST_SKIP() << skipped.reasons();
}

// Two block devices share the same bytes here: the whole disk, which is mounted, and a partition
// that starts at its first byte. The mount table names only the disk, so the partition has to be
// traced to the disk it lies on.
TEST(SameNames, APartitionOverAFileSystemOnItsWholeDiskMeetsIt) {
  ScratchFolder dir;
  const std::string bytes = MarkedContent(dir);
  const std::string image = dir / "image";
  const std::string why_no_image = MakeExt2Image(image, dir / "content");
  if (!why_no_image.empty()) GTEST_SKIP() << why_no_image;
  // For this kind of access both answers count. The device may be attached, with a path, and still
  // have a reason in why_not() because partitions could not be allowed on it.
  const LoopDevice disk(image, LoopDevice::Partitioned);
  if (disk.path().empty() || !disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  // As an old partition table left after making the file system on the whole disk gives.
  const std::string why_no_partition = AddPartition(disk.path(), 1, 0, 512LL * 1024);
  if (!why_no_partition.empty()) GTEST_SKIP() << why_no_partition;
  const std::string disk_name = fs::path(disk.path()).filename();
  // The partition's device number, as sysfs tells it. For disk loop3 the file is
  // /sys/block/loop3/loop3p1/dev, and a text such as "259:5" gives makedev(259, 5). A text without
  // two numbers, an empty one too, gives none.
  const std::optional<dev_t> number = [&]() -> std::optional<dev_t> {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    const std::string text = ReadFile("/sys/block/" + disk_name + "/" + disk_name + "p1/dev");
    if (std::sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2) return std::nullopt;
    return makedev(major_number, minor_number);
  }();
  if (!number) GTEST_SKIP() << "no partition over " << disk.path();
  // A node of the test's own, as /dev need not have one for the partition where no device manager
  // runs.
  const std::string partition = MakeNode(dir, "partition", *number);
  ASSERT_FALSE(partition.empty());
  const std::string mount = dir / "mount";
  fs::create_directory(mount);
  const std::string why_no_mount = WhyNoMount(disk.path(), "ext2", mount);
  if (!why_no_mount.empty()) GTEST_SKIP() << why_no_mount;
  // The partition covers the first 512 KiB of the mounted file system. Writing it would damage
  // that file system, and writing a new file there may change what is read from it. A file in dir
  // is not on the disk, so that copy goes through.
  const std::vector<CopyRow> cases = {
      {"a file against the partition", mount + "/inside", partition, true},
      {"the partition against a new file", partition, mount + "/new", true},
      {"the partition to a file elsewhere", partition, dir / "copy", false},
  };
  ExpectEachRefusedOrCopied(
      cases,
      [&] {
        EnterPrivateMountNamespace();
        Mount(disk.path(), "ext2", mount);
      },
      [&] { EXPECT_NE(ReadFile(image).find(bytes), std::string::npos) << "the image was written"; });
}

// A sanitizer's runtime reads /proc as the command starts and ends, so a
// sanitized build cannot run without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizerNeedsProc = true;
#elif defined(__has_feature)
// Tested in a branch of its own, so that a compiler without __has_feature never has to parse its
// call.
constexpr bool SanitizerNeedsProc = __has_feature(address_sanitizer);
#else
constexpr bool SanitizerNeedsProc = false;
#endif

// A kernel file tree to take away before the command runs.
struct MissingTable {
  const char* name;
  // Null where nothing is unmounted.
  const char* mount_point;
};

// Runs the same rows three times: with both trees in place, without /sys and without /proc. Names
// are gone as well: one loop device rests on a node removed before the rows, and btrfs is mounted
// through a node removed at once. Refusals must hold in each round, and a plain copy in memory
// must still succeed.
TEST(SameNames, WhereATableCannotBeReadOrANameIsGoneWhatLiesBelowIsStillFoundOrUnknown) {
  ScratchFolder dir;
  const std::string bytes = MarkedContent(dir);
  const ImagesOnLoops images(dir);
  if (!images.why_not().empty()) GTEST_SKIP() << images.why_not();
  // A loop device over a node of the ext2 device that is then removed.
  const std::string ext2_node = MakeNode(dir, "ext2-node", DeviceNumber(images.ext2_loop().path()));
  ASSERT_FALSE(ext2_node.empty());
  const LoopDevice loop_over_node(ext2_node);
  if (loop_over_node.path().empty()) GTEST_SKIP() << loop_over_node.why_not();
  // Only now, after the loop device has opened the node by its name. It keeps the file open and
  // goes on working, but the name it was given leads nowhere, and below it are two steps: the ext2
  // loop device, then the image.
  ASSERT_EQ(::unlink(ext2_node.c_str()), 0);
  // A file system in memory rests on no device or image, so a missing table must not be taken as a
  // reason to refuse copies within it.
  ScratchFolder memory("/dev/shm");
  WriteFile(memory / "file", bytes);
  const std::vector<CopyRow> cases = {
      {"a file against the image under it", images.ext2_mount + "/inside", images.ext2_image, true},
      {"a btrfs file against its image", images.btrfs_mount + "/inside", images.btrfs_image, true},
      {"a loop device over a removed node against the image under it", loop_over_node.path(), images.ext2_image, true},
      {"the image against a loop device over a removed node", images.ext2_image, loop_over_node.path(), true},
      {"a file in memory to a new file beside it", memory / "file", memory / "copy", false},
  };
  const std::vector<MissingTable> tables = {
      {"every table there; btrfs mounted through a node since removed", nullptr},
      {"no /sys", "/sys"},
      {"no /proc", "/proc"},
  };
  SkippedRows skipped;
  for (const MissingTable& table : tables) {
    SCOPED_TRACE(table.name);
    // The null test has to come first, as a string_view cannot be made from a null pointer. Losing
    // /proc gets two more checks than losing /sys, because starting the command can itself depend
    // on it.
    if (table.mount_point != nullptr && std::string_view(table.mount_point) == "/proc") {
      if (SanitizerNeedsProc) {
        skipped.Skip(table.name, "a sanitized build needs /proc");
        continue;
      }
      if (const std::string_view emulated = WhyNotEmulated(EmulatorGap::ExecveatWithoutProc); !emulated.empty()) {
        skipped.Skip(table.name, emulated);
        continue;
      }
    }
    // Asked ahead of the rows, so that a machine where the tree cannot be unmounted gives a skip
    // with its reason. Inside prepare the same failure would show only as exit status 125.
    if (const std::string why_not_here = table.mount_point ? WhyNoUnmount(table.mount_point) : "";
        !why_not_here.empty()) {
      skipped.Skip(table.name, why_not_here);
      continue;
    }
    // Only the name is settled here. The node is made and removed again within each row's prepare.
    const std::string btrfs_node = dir / "btrfs-node";
    ExpectEachRefusedOrCopied(
        cases,
        [&] {
          EnterPrivateMountNamespace();
          Mount(images.ext2_loop().path(), "ext2", images.ext2_mount);
          // mknod fails on a name that exists, so each row relies on the one before having removed
          // the node. A failure ends the process with _exit, which runs none of the exit handlers
          // and flushes none of the buffers it shares with the test.
          if (::mknod(btrfs_node.c_str(), S_IFBLK | 0600, DeviceNumber(images.btrfs_loop().path())) != 0) ::_exit(125);
          // btrfs reports device numbers of its own for its files, not the disk's, and the source
          // in the mount table will name a node that is gone by the time the command looks.
          Mount(btrfs_node, "btrfs", images.btrfs_mount);
          ::unlink(btrfs_node.c_str());
          // As in a container or a chroot without it.
          if (table.mount_point != nullptr && ::umount2(table.mount_point, MNT_DETACH) != 0) ::_exit(125);
        },
        [&] {
          // Runs in the test's own namespace, where /proc and /sys are still mounted.
          EXPECT_NE(ReadFile(images.ext2_image).find(bytes), std::string::npos) << "the ext2 image was written";
          EXPECT_NE(ReadFile(images.btrfs_image).find(bytes), std::string::npos) << "the btrfs image was written";
        },
        images.btrfs_mount);
  }
  if (skipped.All(tables.size())) GTEST_SKIP() << skipped.reasons();
  // Comes after the skip, as the copy exists only if some round ran. Each round writes it again,
  // so this sees the last one.
  EXPECT_TRUE(ReadFile(memory / "copy") == Shifted(bytes));
}

// A chain of folders whose full name is longer than PATH_MAX, reached
// through descriptors only, as no one call can name its bottom. Removed
// again, bottom first, at the end.
class DeepFolder {
 public:
  // Walks down one level at a time: the folder reached so far goes into folders_, then its child
  // is made and opened relative to it. With 18 levels folders_ ends with 18 descriptors and
  // bottom_ is the nineteenth. A failure sets at to -1, which ends the loop and becomes bottom_,
  // while the folders already opened stay listed for the destructor.
  DeepFolder(const std::string& top, int levels) {
    // 250 characters fit within the 255 that Linux allows for one name, so each single call is
    // within its limits. The destructor has to use the same length.
    const std::string part(250, 'd');
    int at = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && at >= 0; ++level) {
      folders_.push_back(at);
      at = ::mkdirat(at, part.c_str(), 0700) == 0 ? ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    }
    bottom_ = at;
  }
  // The files go first, since AT_REMOVEDIR takes only an empty folder. In a test the object is
  // declared after its scratch folder and so is destroyed before it, which leaves that folder
  // without the deep chain.
  ~DeepFolder() {
    const std::string part(250, 'd');
    if (bottom_ >= 0) {
      // The result is ignored, as a name may be listed for a file that was never made.
      for (const char* name : names_) ::unlinkat(bottom_, name, 0);
      ::close(bottom_);
    }
    // Each folder removes the one it holds, from the bottom up.
    while (!folders_.empty()) {
      ::unlinkat(folders_.back(), part.c_str(), AT_REMOVEDIR);
      ::close(folders_.back());
      folders_.pop_back();
    }
  }
  // A copy would close the same descriptors and remove the same folders a second time.
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  // The bottom folder; -1 where the chain could not be made.
  int bottom() const { return bottom_; }
  // Names a file of the bottom folder, to be removed with it.
  void Holds(const char* name) { names_.push_back(name); }

 private:
  // Open descriptors from the top down, each the parent of the next. The bottom is not among them.
  std::vector<int> folders_;
  // Only the pointers are kept, so the names must outlive the object, as string literals do.
  std::vector<const char*> names_;
  int bottom_ = -1;
};

// The image is made under a short name, moved to the bottom of the chain and attached from there,
// so that its full name is too long for sysfs to give. The rows name it from its own folder.
TEST(SameNames, ALoopDeviceWhoseBackingFileHasALongerNameThanSysfsGivesRestsOnIt) {
  ScratchFolder dir;
  const std::string bytes = MarkedContent(dir);
  const std::string why_no_image = MakeExt2Image(dir / "image", dir / "content");
  if (!why_no_image.empty()) GTEST_SKIP() << why_no_image;
  // 18 folders of 250 characters: longer than PATH_MAX, and than a page, as sysfs writes a name.
  DeepFolder deep(dir.path(), 18);
  ASSERT_GE(deep.bottom(), 0) << std::strerror(errno);
  const NativeFile top(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Moved by descriptor, because no full name could reach the bottom. A rename works here because
  // the chain lies in the same scratch folder, and so on the same file system.
  ASSERT_EQ(::renameat(top.get(), "image", deep.bottom(), "image"), 0) << std::strerror(errno);
  // Both names are listed before anything can end the test early, though "copy" is made only by
  // the second row.
  deep.Holds("image");
  deep.Holds("copy");
  // Opened by its name below, as a loop device's file is opened.
  const NativeFile here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::fchdir(deep.bottom()), 0);
  const LoopDevice image_loop("image");
  // Goes back before the checks that may skip. A return from the bottom folder would leave later
  // tests with a working folder that has been removed.
  ASSERT_EQ(::fchdir(here.get()), 0);
  if (image_loop.path().empty()) GTEST_SKIP() << image_loop.why_not();
  const std::string mount = dir / "mount";
  fs::create_directory(mount);
  const std::string why_no_mount = WhyNoMount(image_loop.path(), "ext2", mount);
  if (!why_no_mount.empty()) GTEST_SKIP() << why_no_mount;
  const std::vector<CopyRow> cases = {
      {"a file against the image, named from beside it", mount + "/inside", "image", true},
      {"the loop device to a new file beside the image", image_loop.path(), "copy", false},
  };
  // Reads through the bottom's descriptor, so it does not depend on the working folder. Only the
  // first MiB is searched, and a failed read gives an empty string, which then fails the check for
  // the marked bytes.
  const auto read_image = [&] {
    const NativeFile image(::openat(deep.bottom(), "image", O_RDONLY | O_CLOEXEC));
    std::string content(std::size_t{1024} * 1024, '\0');
    const ssize_t got = ::pread(image.get(), content.data(), content.size(), 0);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return content;
  };
  // The command starts in the bottom folder, where the image has a short name.
  ASSERT_EQ(::fchdir(deep.bottom()), 0);
  ExpectEachRefusedOrCopied(
      cases,
      [&] {
        EnterPrivateMountNamespace();
        Mount(image_loop.path(), "ext2", mount);
      },
      [&] { EXPECT_NE(read_image().find(bytes), std::string::npos) << "the image was written"; });
  // Must come before deep is destroyed, as that removes the folder the process is standing in.
  ASSERT_EQ(::fchdir(here.get()), 0);
}

// Where the loop driver cannot be asked (an ordinary user may not open
// /dev/loopN), the image is the file that sysfs names, by the whole name it
// writes: a name with a line end in it is not its first line.
// sysfs's name of a loop device's image is no identity (it may be one of
// another mount namespace, or, holding a line end, be read short): where the
// driver cannot be asked, the loop may read any file, though never one still
// to be made.
TEST(SameNames, ALoopDeviceWhoseDriverCannotBeAskedMayReadAnyFileButNoneStillToBeMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make the loop device and to look as another user";
  ScratchFolder dir;
  const std::string bytes = MarkedContent(dir);
  // The command runs as another user and must be able to read this file, so its mode is opened up
  // before the image is made from the folder.
  fs::permissions(dir / "content/inside", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::group_write | fs::perms::others_read |
                                              fs::perms::others_write);
  // Cut at its line end, this name becomes "disk", which is a different file in the same folder.
  const std::string image = dir / "disk\nimage";
  const std::string why_no_image = MakeExt2Image(image, dir / "content");
  if (!why_no_image.empty()) GTEST_SKIP() << why_no_image;
  const LoopDevice loop(image);
  if (loop.path().empty()) GTEST_SKIP() << loop.why_not();
  const std::string mount = dir / "mount";
  fs::create_directory(mount);
  const std::string why_no_mount = WhyNoMount(loop.path(), "ext2", mount);
  if (!why_no_mount.empty()) GTEST_SKIP() << why_no_mount;
  // What the name's first line names: another file.
  const std::string first_line = dir / "disk";
  WriteFile(first_line, "another file");
  fs::permissions(first_line,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write);
  // The other user has to be able to make the new file, which the scratch folder itself need not
  // allow.
  const std::string open_folder = dir / "open to all";
  fs::create_directory(open_folder);
  fs::permissions(open_folder, fs::perms::all);
  const std::string made = open_folder + "/made";
  // The second row is refused although that file has nothing to do with the loop device: without
  // the driver's answer it cannot be ruled out. The third goes through, since a file that does not
  // exist yet cannot be the one the loop device is reading.
  for (const CopyRow& row : std::vector<CopyRow>{
           {"a file of the image to the image", mount + "/inside", image, true},
           {"a file of the image to the file the name's first line names", mount + "/inside", first_line, true},
           {"a file of the image to a new file", mount + "/inside", made, false},
       }) {
    SCOPED_TRACE(row.name);
    // Privileges are dropped last, because entering the namespace and mounting both take root.
    ExpectRefusedOrCopied(row, {.prepare = [&] {
                            EnterPrivateMountNamespace();
                            Mount(loop.path(), "ext2", mount);
                            DropPrivileges();
                          }});
    EXPECT_NE(ReadFile(image).find(bytes), std::string::npos) << "the image was written";
  }
  // The file's mode lets the other user write it, so unchanged content shows that the command
  // refused and was not merely stopped by permissions.
  EXPECT_EQ(ReadFile(first_line), "another file");
  EXPECT_TRUE(ReadFile(made) == Shifted(bytes));
}

// The mounts are made in a namespace that the holder keeps, and the rows reach their files by
// putting holder.root() before the usual path. The images are named directly, so the two names of
// a row meet only if the walk finds the mount in the other namespace.
TEST(SameNames, AFileReachedThroughAnotherMountNamespaceIsStillFollowedDown) {
  ScratchFolder dir;
  const std::string bytes = MarkedContent(dir);
  const ImagesOnLoops images(dir);
  if (!images.why_not().empty()) GTEST_SKIP() << images.why_not();
  // Has to stay alive until the rows are done, as the paths below lead through it.
  const MountHolder holder([&] {
    Mount(images.ext2_loop().path(), "ext2", images.ext2_mount);
    Mount(images.btrfs_loop().path(), "btrfs", images.btrfs_mount);
  });
  ASSERT_FALSE(holder.root().empty());
  // Neither mount is in this namespace's table, nor can the kernel be asked of it from here.
  const std::vector<CopyRow> cases = {
      {"an ext2 file against its image", holder.root() + images.ext2_mount + "/inside", images.ext2_image, true},
      {"a btrfs file against its image", holder.root() + images.btrfs_mount + "/inside", images.btrfs_image, true},
      {"a btrfs file to a file elsewhere", holder.root() + images.btrfs_mount + "/inside", dir / "copy", false},
  };
  // prepare is left empty, so the command runs with the test's own mounts, among which neither
  // image appears.
  ExpectEachRefusedOrCopied(
      cases, {},
      [&] {
        EXPECT_NE(ReadFile(images.ext2_image).find(bytes), std::string::npos) << "the ext2 image was written";
        EXPECT_NE(ReadFile(images.btrfs_image).find(bytes), std::string::npos) << "the btrfs image was written";
      },
      images.btrfs_mount);
  // The row that makes this copy is skipped where btrfs cannot be asked, and then there is no file
  // to compare.
  if (WhyNotEmulated(EmulatorGap::BtrfsIoctls).empty()) {
    EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes));
  }
}

}  // namespace
