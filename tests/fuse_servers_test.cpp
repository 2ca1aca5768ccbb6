// FUSE file systems as users run them: a view of a folder (bindfs), an
// overlay served by a program (fuse-overlayfs, as rootless Podman keeps its
// containers), images served as file systems (squashfuse, as AppImages are
// mounted; fuse2fs), a USB stick's NTFS and exFAT, a pool of folders
// (mergerfs), an encrypted folder (gocryptfs), a folder rclone serves and
// libfuse's own passthrough examples.
// A FUSE file rests on what its server reads, as the server itself shows
// it, whatever names it was started with.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuse_mount.h"
#include "gtest/gtest.h"
#include "images.h"
#include "loop_device.h"
#include "plain_texts.h"
#include "run_command.h"
#include "shifted_bytes.h"
#include "skipped_rows.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Why the server program cannot be run here, or an empty string.
std::string WhyNoServer(const std::string& program, const std::string& package) {
  if (::access(program.c_str(), X_OK) != 0) return program + ": " + std::strerror(errno) + " (Debian: " + package + ")";
  return "";
}

void ExpectEach(const std::vector<CopyRow>& rows, const std::vector<std::string>& unchanged, const std::string& bytes) {
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row);
    for (const std::string& file : unchanged) EXPECT_TRUE(ReadFile(file) == bytes) << file << " was written";
  }
}

TEST(FuseServers, AViewOfAFolderRestsOnTheFilesItShows) {
  const std::string why_not = WhyNoServer("/usr/bin/bindfs", "bindfs");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  const std::string bytes = MarkerBytes();
  const std::string folder = dir / "folder";
  fs::create_directory(folder);
  WriteFile(folder + "/a", bytes);
  WriteFile(folder + "/b", "another file");
  const FuseMount view("/usr/bin/bindfs", dir, {folder});
  if (!view.why_not().empty()) GTEST_SKIP() << view.why_not();
  ExpectEach(
      {
          {"a file of the view to the file it shows", view / "a", folder + "/a", true},
          {"the file shown to its file in the view", folder + "/a", view / "a", true},
          {"a file of the view to another file of the folder", view / "a", folder + "/b", false},
          {"a file of the view to another of the view", view / "a", view / "b", false},
          {"a file of the folder to a new file of the view", folder + "/a", view / "new", false},
          {"a file of the view to a new file of the folder", view / "a", folder + "/new", false},
          {"a file of the view to a file elsewhere", view / "a", dir / "copy", false},
      },
      {folder + "/a"}, bytes);
  EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes));
  if (::geteuid() != 0) return;
  // A server that the user cannot look at, another user's, may read anything.
  WriteFile(folder + "/a", bytes);
  fs::permissions(folder + "/a",
                  fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(folder + "/b", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  for (const CopyRow& row : std::vector<CopyRow>{
           {"as another user, a file of the view to a file elsewhere", view / "a", dir / "copy", true},
           {"as another user, a file of the view to another of the view", view / "a", view / "b", false},
       }) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row, {.prepare = [] { DropPrivileges(); }});
    EXPECT_TRUE(ReadFile(folder + "/a") == bytes) << "the file was written";
  }
}

// Processes that only wait, as a busy machine has thousands of them; ended
// and waited for when it goes.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count) {
    for (int made = 0; made < count; ++made) {
      const pid_t child = ::fork();
      if (child == 0) {
        for (;;) ::pause();
      }
      if (child < 0) break;
      children_.push_back(child);
    }
  }
  IdleProcesses(const IdleProcesses&) = delete;
  IdleProcesses& operator=(const IdleProcesses&) = delete;
  ~IdleProcesses() {
    for (const pid_t child : children_) ::kill(child, SIGKILL);
    for (const pid_t child : children_) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  std::size_t count() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

// The processes are looked at several at once where there are many: the
// server is found whichever of them looks at it.
TEST(FuseServers, AServerIsFoundAmongThousandsOfProcesses) {
  const std::string why_not = WhyNoServer("/usr/bin/bindfs", "bindfs");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  const std::string bytes = MarkerBytes();
  const std::string folder = dir / "folder";
  fs::create_directory(folder);
  WriteFile(folder + "/a", bytes);
  const FuseMount view("/usr/bin/bindfs", dir, {folder});
  if (!view.why_not().empty()) GTEST_SKIP() << view.why_not();
  const IdleProcesses idle(2000);
  std::cout << idle.count() << " idle processes beside the server\n";
  for (int round = 0; round < 3; ++round) {
    ExpectEach(
        {
            {"a file of the view to the file it shows", view / "a", folder + "/a", true},
            {"a file of the view to a file elsewhere", view / "a", dir / "copy", false},
        },
        {folder + "/a"}, bytes);
  }
}

// A process that holds a file open, and waits; ended and waited for when it goes.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& file) {
    std::array<int, 2> opened{};
    if (::pipe(opened.data()) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(opened[0]);
      if (::open(file.c_str(), O_RDONLY) >= 0 && ::write(opened[1], "o", 1) == 1) {
        for (;;) ::pause();
      }
      ::_exit(1);
    }
    ::close(opened[1]);
    char answer = 0;
    holding_ = child_ > 0 && ::read(opened[0], &answer, 1) == 1;
    ::close(opened[0]);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  ~HeldOpen() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  bool holding() const { return holding_; }

 private:
  pid_t child_ = -1;
  bool holding_ = false;
};

// A server stopped for as long as this lives, as one whose network is gone
// answers nothing; a minute at the most, so that a copy held up by it fails
// the test instead of hanging it.
class StoppedServer {
 public:
  explicit StoppedServer(pid_t server) : server_(server), stopped_(::kill(server, SIGSTOP) == 0) {
    if (stopped_) waiting_ = std::thread([this] { ContinueAfterAMinute(); });
  }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;
  ~StoppedServer() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (waiting_.joinable()) waiting_.join();
    if (stopped_) ::kill(server_, SIGCONT);
  }
  bool stopped() const { return stopped_; }
  // Whether the minute ran out, and the server was let go on.
  bool ran_out() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ran_out_;
  }

 private:
  void ContinueAfterAMinute() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, std::chrono::minutes(1), [this] { return done_; })) return;
    ran_out_ = true;
    ::kill(server_, SIGCONT);
  }

  pid_t server_;
  bool stopped_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool ran_out_ = false;
  std::thread waiting_;
};

// The servers are looked for among every process's open files, of any file
// system: a file that another process holds open on a FUSE view whose
// server no longer answers holds up no copy, as nothing is asked of it.
TEST(FuseServers, AFileHeldOpenOnAServerThatNoLongerAnswersHoldsUpNoCopy) {
  const std::string why_not = WhyNoServer("/usr/bin/bindfs", "bindfs");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  ScratchFolder other;
  const std::string bytes = MarkerBytes();
  fs::create_directory(dir / "folder");
  fs::create_directory(other / "folder");
  WriteFile(dir / "folder/a", bytes);
  WriteFile(other / "folder/held", "a file held open");
  const FuseMount view("/usr/bin/bindfs", dir, {dir / "folder"});
  if (!view.why_not().empty()) GTEST_SKIP() << view.why_not();
  // Every ask of its files goes to its server, none is answered from before.
  const FuseMount held_view("/usr/bin/bindfs", other, {"-o", "attr_timeout=0", other / "folder"});
  if (!held_view.why_not().empty()) GTEST_SKIP() << held_view.why_not();
  const HeldOpen holder(held_view / "held");
  ASSERT_TRUE(holder.holding()) << "no process holds " << held_view / "held";
  StoppedServer stopped(held_view.server());
  ASSERT_TRUE(stopped.stopped()) << std::strerror(errno);
  ExpectEach(
      {
          {"a file of the view to a file elsewhere", view / "a", dir / "copy", false},
          {"a file of the view to the file it shows", view / "a", dir / "folder/a", true},
      },
      {dir / "folder/a"}, bytes);
  EXPECT_FALSE(stopped.ran_out()) << "the copy waited for the stopped server";
}

// A server started in a folder, which it keeps (archivemount, rclone), may
// name a file of the path there, and no other: a file of that name deeper
// below is another.
TEST(FuseServers, AServerStartedInAFolderMayNameTheFileOfThePathThereAlone) {
  std::string why_not = WhyNoServer("/usr/bin/archivemount", "archivemount");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  const std::string bytes = MarkedContent(dir);
  const std::string working = dir / "started in";
  for (const std::string& made : {working, working + "/deeper"}) fs::create_directory(made);
  why_not = RunTool("/usr/bin/tar", "-C '" + dir / "content" + "' -cf '" + working + "/archive.tar' inside", "tar");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  WriteFile(working + "/inside", "the file of its path there");
  WriteFile(working + "/deeper/inside", "another file of its name");
  const FuseMount archive("/usr/bin/archivemount", dir, {"archive.tar"}, Serving::OneAtATime, working);
  if (!archive.why_not().empty()) GTEST_SKIP() << archive.why_not();
  ExpectEach(
      {
          {"a file of the archive to a file of its name deeper below the server's folder", archive / "inside",
           working + "/deeper/inside", false},
          {"a file of the archive to the file of its path in the server's folder", archive / "inside",
           working + "/inside", true},
          {"a file of the archive to the archive", archive / "inside", working + "/archive.tar", true},
      },
      {}, bytes);
  EXPECT_TRUE(ReadFile(working + "/deeper/inside") == Shifted(bytes));
  EXPECT_EQ(ReadFile(working + "/inside"), "the file of its path there");
}

TEST(FuseServers, AnOverlayServedByAProgramRestsOnItsLayersFiles) {
  const std::string why_not = WhyNoServer("/usr/bin/fuse-overlayfs", "fuse-overlayfs");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  const std::string bytes = MarkerBytes();
  for (const char* folder : {"lower", "upper", "work"}) fs::create_directory(dir / folder);
  // The path is joined before the name is added, since / binds tighter than +: this writes
  // "lower/f" and "lower/g". Neither has a counterpart in the upper layer yet.
  for (const char* name : {"f", "g"}) WriteFile(dir / "lower/" + name, bytes);
  WriteFile(dir / "upper/u", bytes);
  const FuseMount merged(
      "/usr/bin/fuse-overlayfs", dir,
      {"-o", "lowerdir=" + dir / "lower" + ",upperdir=" + dir / "upper" + ",workdir=" + dir / "work"},
      Serving::ManyAtOnce);
  if (!merged.why_not().empty()) GTEST_SKIP() << merged.why_not();
  // The fifth row's destination does not exist, yet it is refused: a file made at upper/f would
  // take the place of lower/f as what merged / "f" shows. Writing merged / "g" is allowed, as the
  // overlay puts the changed file in its upper layer and leaves "f" alone.
  ExpectEach(
      {
          {"a file shown from the lower layer to its lower file", merged / "f", dir / "lower/f", true},
          {"a lower file to the file shown from it", dir / "lower/f", merged / "f", true},
          {"a file of the upper layer to its upper file", merged / "u", dir / "upper/u", true},
          {"an upper file to the file shown from it", dir / "upper/u", merged / "u", true},
          {"a file shown to a new file of its path in the upper layer", merged / "f", dir / "upper/f", true},
          {"one file shown to another", merged / "f", merged / "g", false},
          {"a file shown to a file outside every layer", merged / "f", dir / "copy", false},
      },
      {dir / "lower/f", dir / "upper/u"}, bytes);
  // Even an empty file left there would hide lower/f in the merged folder.
  EXPECT_FALSE(fs::exists(dir / "upper/f")) << "a refused file was left behind";
}

TEST(FuseServers, AnImageServedAsAFileSystemIsFoundByItsServerWhateverItsNameNow) {
  ScratchFolder content_dir;
  const std::string bytes = MarkedContent(content_dir);
  SkippedRows skipped;
  // squashfuse names no image as the mount's source; fuse2fs names the one
  // it was started with, here a relative name, and the image is renamed since.
  struct ImageServer {
    const char* name;
    const char* program;
    const char* package;
    std::function<std::string(const std::string& image)> make;
    bool read_only;
    // The mount's source as the server names it: a word, or the image's name as it was given.
    const char* source;
  };
  const std::vector<ImageServer> servers = {
      {"squashfs with squashfuse", "/usr/bin/squashfuse", "squashfuse",
       // Uncompressed, so that the image holds the marker's bytes as they are.
       [&](const std::string& image) {
         const std::string content = content_dir / "content";
         return RunTool("/usr/bin/mksquashfs", "'" + content + "' '" + image + "' -quiet -noI -noD -noF -noX",
                        "squashfs-tools");
       },
       true, "squashfuse"},
      {"ext2 with fuse2fs", "/usr/bin/fuse2fs", "fuse2fs",
       [&](const std::string& image) { return MakeExt2Image(image, content_dir / "content"); }, false, "image"},
  };
  for (const ImageServer& server : servers) {
    SCOPED_TRACE(server.name);
    std::string why_not = WhyNoServer(server.program, server.package);
    ScratchFolder dir;
    fs::create_directory(dir / "started in");
    const std::string image = dir / "started in/image";
    if (why_not.empty()) why_not = server.make(image);
    if (!why_not.empty()) {
      skipped.Skip(server.name, why_not);
      continue;
    }
    const FuseMount mount(server.program, dir, {"image"}, Serving::OneAtATime, dir / "started in");
    if (!mount.why_not().empty()) {
      skipped.Skip(server.name, mount.why_not());
      continue;
    }
    const std::string renamed = dir / "renamed";
    fs::rename(image, renamed);
    std::vector<CopyRow> rows = {
        {"a file of the image to the image", mount / "inside", renamed, true},
        {"a file of the image to a file elsewhere", mount / "inside", dir / "copy", false},
    };
    if (!server.read_only) {
      rows.push_back({"the image to a new file of it", renamed, mount / "new", true});
      rows.push_back({"a file of the image to another of it", mount / "inside", mount / "copy", false});
    }
    for (const CopyRow& row : rows) {
      SCOPED_TRACE(row.name);
      ExpectRefusedOrCopied(row);
      EXPECT_NE(ReadFile(renamed).find(bytes), std::string::npos) << "the image was written";
    }
    EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes));
    // The source names a file only in the server's own folder: a file of that
    // name where the command runs is another file.
    const std::string elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    WriteFile(elsewhere + "/" + server.source, "unrelated");
    ExpectRefusedOrCopied({"a file of the image to a file named as the mount's source, from its folder",
                           mount / "inside", elsewhere + "/" + server.source, false},
                          {.prepare = [&] {
                            if (::chdir(elsewhere.c_str()) != 0) ::_exit(126);
                          }});
  }
  if (skipped.All(servers.size())) GTEST_SKIP() << skipped.reasons();
}

// A USB stick as desktops mount one: NTFS served by ntfs-3g and exFAT by
// exfat-fuse, each serving the block device itself (fuseblk). Its files
// rest on that device and what holds it, here a loop device over an image.
struct DiskServer {
  const char* name;
  std::string server;
  std::string maker;
  std::string maker_arguments;  // before the image's name
  std::string package;
  std::vector<std::string> options;  // before the device: in the foreground
};

TEST(FuseServers, ADiskServedByItsServerRestsOnTheDevice) {
  const std::vector<DiskServer> servers = {
      {"NTFS by ntfs-3g", "/usr/bin/ntfs-3g", "/usr/sbin/mkntfs", "-F -Q -q", "ntfs-3g", {"-o", "no_detach"}},
      {"exFAT by exfat-fuse",
       "/usr/sbin/mount.exfat-fuse",
       "/usr/sbin/mkfs.exfat",
       "-L stick",
       "exfat-fuse exfatprogs",
       {"-d"}},
  };
  SkippedRows skipped;
  for (const DiskServer& server : servers) {
    SCOPED_TRACE(server.name);
    std::string why_not = WhyNoServer(server.server, server.package);
    if (why_not.empty()) why_not = WhyNoServer(server.maker, server.package);
    ScratchFolder dir;
    const std::string image = dir / "usb-stick";
    if (why_not.empty()) why_not = MakeEmptyImage(image, std::int64_t{16} * 1024 * 1024);
    if (why_not.empty()) why_not = RunTool(server.maker, server.maker_arguments + " '" + image + "'", server.package);
    if (!why_not.empty()) {
      skipped.Skip(server.name, why_not);
      continue;
    }
    const LoopDevice disk(image);
    if (disk.path().empty()) {
      skipped.Skip(server.name, disk.why_not());
      continue;
    }
    std::vector<std::string> arguments = server.options;
    arguments.push_back(disk.path());
    const FuseMount stick(server.server, dir, arguments, Serving::AsItsArgumentsSay);
    if (!stick.why_not().empty()) {
      skipped.Skip(server.name, stick.why_not());
      continue;
    }
    const std::string bytes = MarkerBytes();
    WriteFile(stick / "a", bytes);
    WriteFile(stick / "b", "another file");
    WriteFile(dir / "elsewhere", bytes);
    ExpectEach(
        {
            {"a file of the stick to a new file elsewhere", stick / "a", dir / "copy", false},
            {"a file elsewhere to a new file of the stick", dir / "elsewhere", stick / "new", false},
            {"a file of the stick to another of it", stick / "a", stick / "b", false},
            {"a file of the stick to its device", stick / "a", disk.path(), true},
            {"a file of the stick to the image under its device", stick / "a", image, true},
            {"the device to a new file of the stick", disk.path(), stick / "from-device", true},
        },
        {stick / "a"}, bytes);
    EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes));
    EXPECT_TRUE(ReadFile(stick / "new") == Shifted(bytes));
  }
  if (skipped.All(servers.size())) GTEST_SKIP() << skipped.reasons();
}

// mergerfs, which pools folders (its branches) into one, named as users
// name them in fstab (by full names) or on a command line (from the folder
// it starts in). It opens a branch's file by its path when the pooled file
// is opened: the copies onto another name of the source are refused once
// both files are open.
TEST(FuseServers, APoolOfFoldersRestsOnItsBranchesFiles) {
  const std::string why_not = WhyNoServer("/usr/bin/mergerfs", "mergerfs");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  for (const bool by_full_names : {true, false}) {
    SCOPED_TRACE(by_full_names ? "branches by full names" : "branches from the folder it starts in");
    ScratchFolder dir;
    for (const char* branch : {"disk1", "disk2"}) fs::create_directory(dir / branch);
    const std::string bytes = MarkerBytes();
    WriteFile(dir / "disk1/x", bytes);
    WriteFile(dir / "disk2/y", bytes);
    WriteFile(dir / "elsewhere", "a file elsewhere");
    const std::string branches = by_full_names ? dir / "disk1" + ":" + dir / "disk2" : "disk1:disk2";
    const FuseMount pool("/usr/bin/mergerfs", dir, {"-f", branches}, Serving::AsItsArgumentsSay, dir.path());
    if (!pool.why_not().empty()) GTEST_SKIP() << pool.why_not();
    ExpectEach(
        {
            {"a pooled file onto its branch's file", pool / "x", dir / "disk1/x", true},
            {"a branch's file onto its pooled file", dir / "disk1/x", pool / "x", true},
            {"a pooled file of the second branch onto its file", pool / "y", dir / "disk2/y", true},
            {"a pooled file to another branch's file", pool / "x", dir / "disk2/y", false},
            {"a pooled file to another pooled file", pool / "x", pool / "y", false},
            {"a pooled file to a new file elsewhere", pool / "x", dir / "copy", false},
            {"a file elsewhere to a new pooled file", dir / "elsewhere", pool / "new", false},
        },
        {dir / "disk1/x"}, bytes);
    EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes));
    EXPECT_TRUE(fs::exists(dir / "disk1/new") || fs::exists(dir / "disk2/new")) << "the new pooled file was not made";
  }
}

// gocryptfs, which shows a folder of encrypted files (the cipher folder)
// as plain ones under names of their own: a plain file and its cipher file
// differ in name and bytes, and are one file.
TEST(FuseServers, AnEncryptedFolderRestsOnItsCipherFiles) {
  const std::string why_not = WhyNoServer("/usr/bin/gocryptfs", "gocryptfs");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  fs::create_directory(dir / "cipher");
  const std::string password = "-extpass 'echo not-a-secret'";
  const std::string made =
      RunTool("/usr/bin/gocryptfs", "-init -q " + password + " '" + dir / "cipher" + "'", "gocryptfs");
  if (!made.empty()) GTEST_SKIP() << made;
  const FuseMount plain("/usr/bin/gocryptfs", dir, {"-fg", "-q", "-extpass", "echo not-a-secret", dir / "cipher"},
                        Serving::AsItsArgumentsSay);
  if (!plain.why_not().empty()) GTEST_SKIP() << plain.why_not();
  const std::string bytes = MarkerBytes();
  WriteFile(plain / "a", bytes);
  // The cipher file of a: the one the cipher folder gained with it.
  std::string cipher_of_a;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "cipher")) {
    if (!entry.path().filename().string().starts_with("gocryptfs.")) cipher_of_a = entry.path().string();
  }
  ASSERT_FALSE(cipher_of_a.empty()) << "no cipher file in " << dir / "cipher";
  WriteFile(plain / "b", "another file");
  WriteFile(dir / "elsewhere", "a file elsewhere");
  const std::string cipher_bytes = ReadFile(cipher_of_a);
  ExpectEach(
      {
          {"a plain file onto its cipher file", plain / "a", cipher_of_a, true},
          {"a cipher file onto its plain file", cipher_of_a, plain / "a", true},
          {"a plain file to another", plain / "a", plain / "b", false},
          {"a plain file to a new file elsewhere", plain / "a", dir / "copy", false},
          {"a file elsewhere to a new plain file", dir / "elsewhere", plain / "new", false},
      },
      {plain / "a"}, bytes);
  EXPECT_TRUE(ReadFile(cipher_of_a) == cipher_bytes) << "the cipher file was written";
  EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes));
}

// rclone mounting a local folder, started from the root folder as a
// desktop's mount does: it holds nothing of the folder open between
// requests, and with its cache on writes a file back seconds after it was
// written. It reads by path what it serves, so a file of the same path is
// the one it may serve.
TEST(FuseServers, AFolderThatRcloneServesRestsOnTheFileOfItsPath) {
  const std::string why_not = WhyNoServer("/usr/bin/rclone", "rclone");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  for (const char* cache : {"off", "full"}) {
    SCOPED_TRACE(std::string("--vfs-cache-mode ") + cache);
    ScratchFolder dir;
    fs::create_directory(dir / "folder");
    const std::string bytes = MarkerBytes();
    WriteFile(dir / "folder/f", bytes);
    WriteFile(dir / "folder/g", "another file");
    WriteFile(dir / "elsewhere", "a file elsewhere");
    const FuseMount served(
        "/usr/bin/rclone", dir,
        {"mount", dir / "folder", "--vfs-cache-mode", cache, "--cache-dir", dir / "cache", "--config", "/dev/null"},
        Serving::AsItsArgumentsSay, "/");
    if (!served.why_not().empty()) GTEST_SKIP() << served.why_not();
    ExpectEach(
        {
            {"a file of the folder onto its served file", dir / "folder/f", served / "f", true},
            {"a served file onto its file in the folder", served / "f", dir / "folder/f", true},
            {"a served file to another", served / "f", served / "g", false},
            {"a served file onto a file elsewhere", served / "f", dir / "elsewhere", false},
            {"a file elsewhere to a new served file", dir / "elsewhere", served / "new", false},
            {"a served file to a new file elsewhere", served / "f", dir / "copy", false},
        },
        {dir / "folder/f"}, bytes);
    EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes));
  }
}

// libfuse's passthrough examples show the whole tree from the root folder:
// the high-level ones open each file by its full path when asked and hold
// nothing at rest; the low-level one holds every file and folder it has
// been asked of. Wherever they were started, a file they show rests on the
// file of its path and no other. Built with libfuse numbering its files
// itself, two names of one file get two numbers, and are still one file.
TEST(FuseServers, LibfusesPassthroughExamplesRestOnTheFileOfThePathTheyShow) {
  const std::string built = LIBFUSE_EXAMPLES_BUILT;
  struct Example {
    const char* program;
    bool numbers_its_own;
  };
  const std::vector<Example> examples = {{"libfuse_passthrough", false},
                                         {"libfuse_passthrough_fh", false},
                                         {"libfuse_passthrough_ll", false},
                                         {"libfuse_passthrough_numbering_its_own", true}};
  SkippedRows skipped;
  for (const Example& example : examples) {
    const std::string program = built + "/" + example.program;
    const std::string why_not = WhyNoServer(program, "libfuse3-dev, whose examples the tests build");
    if (!why_not.empty()) {
      skipped.Skip(example.program, why_not);
      continue;
    }
    for (const char* working_folder : {"/", ""}) {
      SCOPED_TRACE(std::string(example.program) + ", started in " +
                   (*working_folder ? working_folder : "the test's folder"));
      ScratchFolder dir;
      const std::string bytes = MarkerBytes();
      const std::string folder = dir / "folder";
      fs::create_directory(folder);
      WriteFile(folder + "/a", bytes);
      ASSERT_EQ(::link((folder + "/a").c_str(), (folder + "/linked").c_str()), 0) << std::strerror(errno);
      WriteFile(folder + "/b", "another file");
      WriteFile(folder + "/c", "a file the view never shows");
      WriteFile(dir / "elsewhere", "a file elsewhere");
      const FuseMount view(program, dir, {}, Serving::OneAtATime, working_folder);
      if (!view.why_not().empty()) GTEST_SKIP() << view.why_not();
      const std::string shown = view.mount_point() + folder;
      struct stat a = {};
      struct stat linked = {};
      ASSERT_EQ(::stat((shown + "/a").c_str(), &a), 0) << std::strerror(errno);
      ASSERT_EQ(::stat((shown + "/linked").c_str(), &linked), 0) << std::strerror(errno);
      EXPECT_EQ(a.st_ino != linked.st_ino, example.numbers_its_own) << "two names of one file, numbered alike or not";
      ExpectEach(
          {
              {"a file of the folder onto its file in the view", folder + "/a", shown + "/a", true},
              {"a file of the view onto the file it shows", shown + "/a", folder + "/a", true},
              {"a file of the view onto another name of the file it shows", shown + "/a", folder + "/linked", true},
              {"a file of the view onto its other name in the view", shown + "/a", shown + "/linked", true},
              {"a file of the view to another of the view", shown + "/a", shown + "/b", false},
              {"a file of the view to a new file of the folder", shown + "/a", folder + "/new", false},
              {"a file of the view onto a file elsewhere", shown + "/a", dir / "elsewhere", false},
              {"a file of the folder the view has not shown to a new file of the view", folder + "/c", shown + "/made",
               false},
          },
          {folder + "/a"}, bytes);
      EXPECT_TRUE(ReadFile(dir / "elsewhere") == Shifted(bytes));
      EXPECT_TRUE(ReadFile(folder + "/made") == Shifted("a file the view never shows"));
    }
  }
  if (skipped.All(examples.size())) GTEST_SKIP() << skipped.reasons();
}

// lxcfs, whose files LXC and Incus containers show as /proc/meminfo and the
// rest: its server holds its cgroup folders in a mount namespace of its own
// and that namespace's file, neither of which holds a file's bytes here. Its
// files are read-only, so as a source each is not found, never the same
// names as a new file.
TEST(FuseServers, AContainersProcFilesAreNoOtherFile) {
  const std::string why_not = WhyNoServer("/usr/bin/lxcfs", "lxcfs");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  const FuseMount view("/usr/bin/lxcfs", dir, {"-p", dir / "lxcfs.pid"}, Serving::ManyAtOnce);
  if (!view.why_not().empty()) GTEST_SKIP() << view.why_not();
  for (const char* file : {"proc/meminfo", "proc/uptime", "proc/cpuinfo", "proc/stat"}) {
    SCOPED_TRACE(file);
    const CommandResult run = RunCommand({view / file, dir / "copy"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.console, PlainNotFound);
  }
}

}  // namespace
