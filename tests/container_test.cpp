// A container's root, as Docker, Podman and a Kubernetes pod give one: an
// overlay whose layer folders lie outside the root the command sees, with
// /proc, /sys, a tmpfs and a bound volume inside. Everyday copies in it
// must be made; a copy onto a layer file of the source, where a folder of
// the host is bound in, must still be refused. A chroot as Debian's build
// chroots are (/proc, /sys and /dev mounted in a folder that is no mount of
// its own), whose table does not show the mount it lies on. And the real
// things, where they can run: a bubblewrap sandbox and a Podman container.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "fuse_mount.h"
#include "gtest/gtest.h"
#include "images.h"
#include "plain_texts.h"
#include "run_command.h"
#include "shifted_bytes.h"
#include "system_support.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// The host's folders a program needs to run, as the root's lower layer
// holds them: the same link where the host's is a link (as /lib is to
// usr/lib), else an empty folder to bind the host's over. Returns the
// folders to bind.
std::vector<std::string> SystemFoldersIn(const std::string& lower) {
  std::vector<std::string> folders;
  for (const char* name : {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin"}) {
    std::error_code error;
    if (fs::is_symlink(name, error)) {
      fs::create_symlink(fs::read_symlink(name), lower + name);
    } else if (fs::is_directory(name, error)) {
      fs::create_directory(lower + name);
      folders.emplace_back(name);
    }
  }
  return folders;
}

TEST(Container, CopiesInsideItsRootAreMadeAndNoneOntoALayerFileOfTheSource) {
  const std::string why_not = WhyNoMountNamespace();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  for (const char* folder : {"lower", "upper", "work", "root", "volume", "lower/data", "lower/proc", "lower/sys",
                             "lower/tmp", "lower/volume", "lower/host-lower", "lower/host-upper"}) {
    fs::create_directory(dir / folder);
  }
  const std::vector<std::string> system_folders = SystemFoldersIn(dir / "lower");
  const std::string bytes = MarkerBytes();
  WriteFile(dir / "lower/data/a", bytes);
  WriteFile(dir / "lower/data/b", "another file");
  fs::create_directory(dir / "upper/data");
  WriteFile(dir / "upper/data/u", bytes);
  WriteFile(dir / "volume/v", bytes);
  const std::string root = dir / "root";
  const std::string layers = "lowerdir=" + dir / "lower" + ",upperdir=" + dir / "upper" + ",workdir=" + dir / "work";
  const std::string why_no_overlay = WhyNoMount("overlay", "overlay", root, layers);
  if (!why_no_overlay.empty()) GTEST_SKIP() << why_no_overlay;
  // The layers' folders stay outside the root; a user may still bind them in.
  const auto enter_container = [&] {
    EnterPrivateMountNamespace();
    Mount("overlay", "overlay", root, layers);
    for (const std::string& folder : system_folders) {
      if (::mount(folder.c_str(), (root + folder).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) ::_exit(125);
    }
    Mount("proc", "proc", root + "/proc");
    Mount("sysfs", "sysfs", root + "/sys");
    Mount("tmpfs", "tmpfs", root + "/tmp");
    if (::mount((dir / "volume").c_str(), (root + "/volume").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((dir / "lower").c_str(), (root + "/host-lower").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((dir / "upper").c_str(), (root + "/host-upper").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(125);
    }
    WriteFile(root + "/tmp/t", bytes);
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) ::_exit(125);
  };
  const std::vector<CopyRow> rows = {
      {"a file to another of the root", "/data/a", "/data/b", false},
      {"a file to a new file of the root", "/data/a", "/data/new", false},
      {"a file of the root to the tmpfs", "/data/a", "/tmp/y", false},
      {"a file of the tmpfs to the root", "/tmp/t", "/data/from-tmp", false},
      {"a file of the root to the volume", "/data/a", "/volume/w", false},
      {"a file of the volume to the root", "/volume/v", "/data/from-volume", false},
      {"a file of the upper layer to another of the root", "/data/u", "/data/b", false},
      {"a file to another of its path in another layer", "/data/a", "/host-lower/data/b", false},
      {"a file onto its lower file", "/data/a", "/host-lower/data/a", true},
      {"its lower file onto it", "/host-lower/data/a", "/data/a", true},
      {"a file onto a new file of its path in the upper layer", "/data/a", "/host-upper/data/a", true},
      {"a file onto its upper file", "/data/u", "/host-upper/data/u", true},
      {"its upper file onto it", "/host-upper/data/u", "/data/u", true},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row, {.prepare = enter_container});
    EXPECT_TRUE(ReadFile(dir / "lower/data/a") == bytes) << "the lower file was written";
    EXPECT_TRUE(ReadFile(dir / "upper/data/u") == bytes) << "the upper file was written";
    EXPECT_FALSE(fs::exists(dir / "upper/data/a")) << "a refused file was left behind";
  }
  EXPECT_TRUE(ReadFile(dir / "volume/w") == Shifted(bytes)) << "the volume did not take the copy";
}

// A FUSE view's files are told by their paths in their file system. In a
// chroot that is no mount of its own, the mount its files lie on cannot be
// seen from it, and their paths are told from its root.
TEST(Container, InAChrootThatIsNoMountOfItsOwnAFuseViewRestsOnTheFilesItShows) {
  const std::string why_no_namespace = WhyNoMountNamespace();
  if (!why_no_namespace.empty()) GTEST_SKIP() << why_no_namespace;
  if (::access("/usr/bin/bindfs", X_OK) != 0) {
    GTEST_SKIP() << "/usr/bin/bindfs: " << std::strerror(errno) << " (Debian: bindfs)";
  }
  ScratchFolder dir;
  const std::string root = dir.path();
  for (const char* folder : {"proc", "sys", "dev", "folder"}) fs::create_directory(root + "/" + folder);
  const std::vector<std::string> system_folders = SystemFoldersIn(root);
  const std::string bytes = MarkerBytes();
  WriteFile(root + "/folder/a", bytes);
  WriteFile(root + "/folder/b", "another file");
  WriteFile(root + "/other", "a file elsewhere");
  // Started in the chroot's root folder, as a user there starts it.
  const FuseMount view("/usr/bin/bindfs", dir, {root + "/folder"}, Serving::OneAtATime, root);
  if (!view.why_not().empty()) GTEST_SKIP() << view.why_not();
  const auto enter_chroot = [&] {
    EnterPrivateMountNamespace();
    for (const std::string& folder : system_folders) {
      if (::mount(folder.c_str(), (root + folder).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) ::_exit(125);
    }
    Mount("proc", "proc", root + "/proc");
    Mount("sysfs", "sysfs", root + "/sys");
    if (::mount("/dev", (root + "/dev").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) ::_exit(125);
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) ::_exit(125);
  };
  const std::vector<CopyRow> rows = {
      {"a file of the view to a new file", "/mount/a", "/new", false},
      {"a file of the view to a file elsewhere", "/mount/a", "/other", false},
      {"a file of the view to another file of the folder", "/mount/a", "/folder/b", false},
      {"a file of the view to another of the view", "/mount/a", "/mount/b", false},
      {"a file elsewhere to a new file of the view", "/other", "/mount/new", false},
      {"a file of the view to the file it shows", "/mount/a", "/folder/a", true},
      {"the file shown to its file in the view", "/folder/a", "/mount/a", true},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row, {.prepare = enter_chroot});
    EXPECT_TRUE(ReadFile(root + "/folder/a") == bytes) << "the shown file was written";
  }
  EXPECT_TRUE(ReadFile(root + "/new") == Shifted(bytes)) << "the new file was not made";
}

// The sandbox's arguments for a program to run in it: the host's system
// folders read-only, as a desktop sandbox gives them, and what the row needs.
std::vector<std::string> SandboxArguments(const std::vector<std::string>& own) {
  std::vector<std::string> arguments = {"/usr/bin/bwrap", "--die-with-parent"};
  for (const char* name : {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin"}) {
    std::error_code error;
    if (fs::is_symlink(name, error)) {
      arguments.insert(arguments.end(), {"--symlink", fs::read_symlink(name).string(), name});
    } else if (fs::is_directory(name, error)) {
      arguments.insert(arguments.end(), {"--ro-bind", name, name});
    }
  }
  arguments.insert(arguments.end(), {"--ro-bind", "/sys", "/sys", "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
                                     "--ro-bind", BRIMUL_BINARY_PATH, BRIMUL_BINARY_PATH});
  arguments.insert(arguments.end(), own.begin(), own.end());
  return arguments;
}

// In a child: runs command in the sandbox, in place of the child.
[[noreturn]] void RunIn(const std::vector<std::string>& sandbox, const std::vector<std::string>& command) {
  std::vector<std::string> arguments = sandbox;
  arguments.insert(arguments.end(), command.begin(), command.end());
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  ::execv(pointers[0], pointers.data());
  ::_exit(125);
}

// A bubblewrap sandbox as desktop sandboxes and build tools make one:
// folders and a file bound in, and an overlay of a host folder whose upper
// layer is a tmpfs of the sandbox's own, its layers named by descriptor.
TEST(Container, InABubblewrapSandboxCopiesAcrossItsBindsAndItsOverlayAreMade) {
  if (::access("/usr/bin/bwrap", X_OK) != 0) {
    GTEST_SKIP() << "/usr/bin/bwrap: " << std::strerror(errno) << " (Debian: bubblewrap)";
  }
  ScratchFolder dir;
  for (const char* folder : {"host", "volume", "lower"}) fs::create_directory(dir / folder);
  const std::string bytes = MarkerBytes();
  WriteFile(dir / "host/a", bytes);
  WriteFile(dir / "host/b", "another file");
  WriteFile(dir / "volume/v", bytes);
  WriteFile(dir / "lower/f", bytes);
  WriteFile(dir / "lower/g", "another lower file");
  std::vector<std::string> own;
  const std::vector<std::pair<std::string, std::string>> binds = {
      {dir / "host", "/h"},    {dir / "volume", "/v"}, {dir / "volume/v", "/vf"},
      {dir / "host/b", "/bf"}, {dir / "lower", "/l"},
  };
  for (const auto& [from, to] : binds) own.insert(own.end(), {"--bind", from, to});
  own.insert(own.end(), {"--overlay-src", dir / "lower", "--tmp-overlay", "/o", "--"});
  const std::vector<std::string> sandbox = SandboxArguments(own);
  // The command alone, which tells its usage, where the sandbox can run it.
  const CommandResult probe = RunCommand({}, {.prepare = [&] { RunIn(sandbox, {BRIMUL_BINARY_PATH}); }});
  if (probe.console != PlainUsage) GTEST_SKIP() << "bwrap cannot run the command here: " << probe.console;
  const std::vector<CopyRow> rows = {
      {"a file of a bound folder to another of it", "/h/a", "/h/b", false},
      {"a file of a bound folder to a new file of another", "/h/a", "/v/new", false},
      {"a bound file to a file of a bound folder", "/vf", "/h/b", false},
      {"a file of a bound folder onto a bound file", "/h/a", "/bf", false},
      {"a file of the overlay to another of it", "/o/f", "/o/g", false},
      {"a file of the overlay to a new file of it", "/o/f", "/o/new", false},
      {"a file of the overlay to a new file of a bound folder", "/o/f", "/h/new", false},
      {"a file of a bound folder to a new file of the overlay", "/h/a", "/o/from-h", false},
      {"a file of the overlay to the sandbox's tmpfs", "/o/f", "/tmp/y", false},
      {"a lower file to a new file of the overlay", "/l/f", "/o/from-l", false},
      {"a file of a bound folder onto a file of the overlay", "/h/a", "/o/g", false},
      {"a bound file onto the file it binds", "/vf", "/v/v", true},
      {"a file onto its bound file", "/v/v", "/vf", true},
      {"a file of the overlay onto the lower file it shows", "/o/f", "/l/f", true},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row, {.prepare = [&] { RunIn(sandbox, {BRIMUL_BINARY_PATH, row.source, row.destination}); }});
    EXPECT_TRUE(ReadFile(dir / "volume/v") == bytes) << "the bound file was written";
    EXPECT_TRUE(ReadFile(dir / "lower/f") == bytes) << "the lower file was written";
  }
  EXPECT_TRUE(ReadFile(dir / "volume/new") == Shifted(bytes)) << "the copy to a bound folder was not made";
}

// How podman is run: by root, or by an ordinary user with a home and a
// runtime folder of its own (rootless Podman, whose containers run in a
// user namespace of that user's).
class PodmanUser {
 public:
  // Its home is in a folder of a short name of its own: where the name is
  // long (past about 40 characters), podman waits out its 20 s timeout for
  // every container to end, as its conmon cannot be reached below it.
  explicit PodmanUser(bool rootless) : rootless_(rootless) {
    if (!rootless_) return;
    folder_ = std::make_unique<ScratchFolder>("/tmp");
    home_ = *folder_ / "home";
    runtime_ = *folder_ / "run";
    fs::create_directory(home_);
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    for (const std::string& owned : {folder_->path().string(), home_, runtime_}) {
      if (::chown(owned.c_str(), NobodyId, NobodyId) != 0) why_not_ = owned + ": " + std::strerror(errno);
    }
    // The user's own podman keeps a process that holds its user namespace
    // open; it is ended with the test.
    command_ = {"/usr/bin/setpriv",
                "--reuid=" + std::to_string(NobodyId),
                "--regid=" + std::to_string(NobodyId),
                "--clear-groups",
                "/usr/bin/env",
                "HOME=" + home_,
                "XDG_RUNTIME_DIR=" + runtime_,
                "/usr/bin/podman",
                "--storage-driver",
                "overlay"};
  }
  PodmanUser(const PodmanUser&) = delete;
  PodmanUser& operator=(const PodmanUser&) = delete;
  ~PodmanUser() {
    const std::string pause = runtime_ + "/libpod/tmp/pause.pid";
    std::error_code error;
    if (!rootless_ || !fs::exists(pause, error)) return;
    const auto holder = static_cast<pid_t>(std::strtol(ReadFile(pause).c_str(), nullptr, 10));
    if (holder <= 0 || ::kill(holder, SIGKILL) != 0) return;
    // It was started by the podman this test ran, so it is this process's
    // child now, and is waited for.
    while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // podman, run as this user.
  const std::vector<std::string>& command() const { return command_; }
  // The same, as one line for a shell.
  std::string line() const {
    std::string joined;
    for (const std::string& word : command_) joined += (joined.empty() ? "'" : " '") + word + "'";
    return joined;
  }
  bool rootless() const { return rootless_; }
  // Empty where its folders could be made, otherwise why not.
  const std::string& why_not() const { return why_not_; }

 private:
  bool rootless_ = false;
  std::unique_ptr<ScratchFolder> folder_;
  std::string why_not_;
  std::string home_;
  std::string runtime_;
  std::vector<std::string> command_ = {"/usr/bin/podman"};
};

// Why podman's arguments failed, or an empty string.
std::string RunPodman(const PodmanUser& user, const std::string& arguments) {
  const std::string command = user.line() + " " + arguments + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return command + " failed";
  return "";
}

// The first line podman prints for its arguments, run as user.
std::string PodmanAnswer(const PodmanUser& user, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = user.command();
  command.insert(command.end(), arguments.begin(), arguments.end());
  const CommandResult answer = RunCommand({}, {.prepare = [&] { RunIn(command, {}); }});
  return answer.output.substr(0, answer.output.find('\n'));
}

// Something podman makes for a test (a named volume, an imported image),
// removed with it by its own arguments.
class MadeByPodman {
 public:
  // Runs podman's make arguments, unless why_not already says why they
  // cannot be run.
  MadeByPodman(const PodmanUser& user, const std::string& make, std::string remove, const std::string& why_not = "")
      : user_(user), remove_(std::move(remove)), why_not_(why_not.empty() ? RunPodman(user, make) : why_not) {}
  MadeByPodman(const MadeByPodman&) = delete;
  MadeByPodman& operator=(const MadeByPodman&) = delete;
  ~MadeByPodman() {
    if (why_not_.empty()) {
      EXPECT_EQ(RunPodman(user_, remove_), "");
    }
  }
  const std::string& why_not() const { return why_not_; }

 private:
  const PodmanUser& user_;
  std::string remove_;
  std::string why_not_;
};

// Packs the folder's files, as root's, into a tar that user's podman can
// import; why it could not, or an empty string.
std::string PackImage(const PodmanUser& user, const std::string& folder, const std::string& tar) {
  std::string why_not = RunTool("/usr/bin/tar", "--owner=0 --group=0 -C '" + folder + "' -cf '" + tar + "' .", "tar");
  if (why_not.empty() && user.rootless() && ::chown(tar.c_str(), NobodyId, NobodyId) != 0) {
    why_not = tar + ": " + std::strerror(errno);
  }
  return why_not;
}

// A Podman container of an image of its own, with the host's system folders
// bound in read-only: a folder of the host bound in twice, a file of it
// bound in, an overlay volume (":O") of another folder, and a named volume
// with its folder bound in too. Then the same
// container running, its files reached from the host through its process's
// root, as /proc/PID/root/... names them. Podman masks /sys/dev/block, so
// devices are found by their class.
void ExpectCopiesInAPodmanContainer(bool rootless) {
  if (::access("/usr/bin/podman", X_OK) != 0) {
    GTEST_SKIP() << "/usr/bin/podman: " << std::strerror(errno) << " (Debian: podman)";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "the test runs podman as root, and as another user";
  ScratchFolder dir;
  for (const char* folder : {"image", "image/data", "image/tmp", "host", "overlay source"}) {
    fs::create_directory(dir / folder);
  }
  const std::vector<std::string> system_folders = SystemFoldersIn(dir / "image");
  const std::string bytes = MarkerBytes();
  WriteFile(dir / "image/data/a", bytes);
  WriteFile(dir / "image/data/b", "another file");
  WriteFile(dir / "host/h", bytes);
  WriteFile(dir / "host/other", "another host file");
  WriteFile(dir / "host/bound", "a host file bound in");
  WriteFile(dir / "overlay source/o", bytes);
  const PodmanUser user(rootless);
  if (!user.why_not().empty()) GTEST_SKIP() << user.why_not();
  if (rootless) {
    // The user's container writes its volumes' files as that user.
    ASSERT_EQ(::chown(dir.path().c_str(), NobodyId, NobodyId), 0) << std::strerror(errno);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), NobodyId, NobodyId), 0) << entry.path() << ": " << std::strerror(errno);
    }
  }
  const std::string image_name = "localhost/brimul-test-" + std::to_string(::getpid()) + ":1";
  const std::string tar = dir / "image.tar";
  const MadeByPodman image(user, "import '" + tar + "' " + image_name, "rmi -f " + image_name,
                           PackImage(user, dir / "image", tar));
  if (!image.why_not().empty()) GTEST_SKIP() << image.why_not();
  // A named volume is a folder of Podman's own storage, which a container
  // binds in as any host folder.
  const std::string volume_name = "brimul-test-" + std::to_string(::getpid());
  const MadeByPodman volume(user, "volume create " + volume_name, "volume rm -f " + volume_name);
  if (!volume.why_not().empty()) GTEST_SKIP() << volume.why_not();
  const std::string volume_folder = PodmanAnswer(user, {"volume", "inspect", "-f", "{{.Mountpoint}}", volume_name});
  if (volume_folder.empty()) GTEST_SKIP() << "podman names no folder for the volume " << volume_name;
  WriteFile(volume_folder + "/n", bytes);
  if (rootless) {
    ASSERT_EQ(::chown((volume_folder + "/n").c_str(), NobodyId, NobodyId), 0) << std::strerror(errno);
  }
  // runc and cgroupfs, which any machine's cgroups take, and limits no
  // higher than the test's own, which need no privilege to set.
  std::vector<std::string> podman = user.command();
  podman.insert(podman.end(), {"run", "--rm", "--network", "none"});
  podman.insert(podman.end(), {"--runtime", "runc", "--cgroup-manager", "cgroupfs"});
  podman.insert(podman.end(), {"--ulimit", "nofile=1024:1024", "--ulimit", "nproc=1024:1024"});
  std::vector<std::pair<std::string, std::string>> volumes = {
      {dir / "host", "/vol"},
      {dir / "host", "/vol2"},
      {dir / "host/h", "/hf"},
      {dir / "host/bound", "/bound"},
      {dir / "overlay source", "/ovl:O"},
      {dir / "overlay source", "/ovsrc"},
      {volume_name, "/named"},
      {volume_folder, "/named-folder"},
      {BRIMUL_BINARY_PATH, "/brimul:ro"},
  };
  for (const std::string& folder : system_folders) volumes.emplace_back(folder, folder + ":ro");
  for (const auto& [from, to] : volumes) podman.insert(podman.end(), {"-v", std::string(from).append(":").append(to)});
  podman.push_back(image_name);
  const CommandResult probe = RunCommand({}, {.prepare = [&] { RunIn(podman, {"/brimul"}); }});
  if (probe.console != PlainUsage) GTEST_SKIP() << "podman cannot run the command here: " << probe.console;
  const std::vector<CopyRow> rows = {
      {"a file of the root to a new file of a volume", "/data/a", "/vol/new", false},
      {"a file of a volume to a new file of the root", "/vol/h", "/data/new", false},
      {"a file of the root to another of it", "/data/a", "/data/b", false},
      {"a file of a volume to another of it", "/vol/h", "/vol/other", false},
      {"a bound file to a new file of the root", "/hf", "/data/from-bound", false},
      {"a file of the root onto a bound file", "/data/a", "/bound", false},
      {"a file of an overlay volume to a new file of the root", "/ovl/o", "/data/from-overlay", false},
      {"a file of the root to a new file of an overlay volume", "/data/a", "/ovl/new", false},
      {"a file of the root to a new file of a named volume", "/data/a", "/named/new", false},
      {"a file of a named volume to a new file of the root", "/named/n", "/data/from-named", false},
      {"a file of a named volume onto its file in the volume's folder", "/named/n", "/named-folder/n", true},
      {"the same the other way", "/named-folder/n", "/named/n", true},
      {"a file of a volume onto its file in the same folder bound again", "/vol/h", "/vol2/h", true},
      {"the same the other way", "/vol2/h", "/vol/h", true},
      {"a file of a volume onto its bound file", "/vol/h", "/hf", true},
      {"a bound file onto its file in a volume", "/hf", "/vol/h", true},
      {"a file of an overlay volume onto the file it shows", "/ovl/o", "/ovsrc/o", true},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row, {.prepare = [&] { RunIn(podman, {"/brimul", row.source, row.destination}); }});
    EXPECT_TRUE(ReadFile(dir / "host/h") == bytes) << "the host's file was written";
    EXPECT_TRUE(ReadFile(dir / "overlay source/o") == bytes) << "the overlay volume's lower file was written";
    EXPECT_TRUE(ReadFile(volume_folder + "/n") == bytes) << "the named volume's file was written";
  }
  EXPECT_TRUE(ReadFile(dir / "host/new") == Shifted(bytes)) << "the copy to a volume was not made";
  EXPECT_TRUE(ReadFile(volume_folder + "/new") == Shifted(bytes)) << "the copy to a named volume was not made";

  if (const std::string_view why_not = WhyNotEmulated(EmulatorGap::MountIds); !why_not.empty()) {
    GTEST_SKIP() << "from the host: " << why_not;
  }
  std::vector<std::string> detached = podman;
  detached.insert(detached.begin() + static_cast<std::ptrdiff_t>(user.command().size()) + 1, "-d");
  const CommandResult started = RunCommand({}, {.prepare = [&] { RunIn(detached, {"/usr/bin/sleep", "600"}); }});
  const std::string container = started.output.substr(0, started.output.find('\n'));
  ASSERT_EQ(started.exit_status, 0) << started.console;
  const auto asked = [&](const std::string& format) {
    return PodmanAnswer(user, {"inspect", "-f", format, container});
  };
  const std::string root = "/proc/" + asked("{{.State.Pid}}") + "/root";
  const std::string lower = asked("{{.GraphDriver.Data.LowerDir}}");
  const std::vector<CopyRow> from_host = {
      {"a file of its root to a new file of the host", root + "/data/a", dir / "host-copy", false},
      {"a file of the host to a new file of its root", dir / "host/h", root + "/data/from-host", false},
      {"a file of its root to another of it", root + "/data/a", root + "/data/b", false},
      {"a file of its root onto a file of the host", root + "/data/a", dir / "host/other", false},
      {"a file of its root onto its lower file", root + "/data/a", lower + "/data/a", true},
      {"a file of a volume onto its host file", root + "/vol/h", dir / "host/h", true},
      {"a host file onto its file in a volume", dir / "host/h", root + "/vol/h", true},
      {"a file of a named volume onto its file on the host", root + "/named/n", volume_folder + "/n", true},
  };
  // A rootless container's files are reached by the user it is of: root is
  // no user in its namespace, and may make no file there.
  CommandOptions by_its_user;
  if (user.rootless()) by_its_user.prepare = [] { DropPrivileges(); };
  for (const CopyRow& row : from_host) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row, by_its_user);
    EXPECT_TRUE(ReadFile(dir / "host/h") == bytes) << "the host's file was written";
    EXPECT_TRUE(ReadFile(lower + "/data/a") == bytes) << "the image's file was written";
    EXPECT_TRUE(ReadFile(volume_folder + "/n") == bytes) << "the named volume's file was written";
  }
  EXPECT_TRUE(ReadFile(dir / "host-copy") == Shifted(bytes)) << "the copy to the host was not made";
  EXPECT_EQ(RunPodman(user, "rm -f -t 0 " + container), "");
}

TEST(Container, InAPodmanContainerCopiesBetweenItsRootAndItsVolumesAreMade) { ExpectCopiesInAPodmanContainer(false); }

// Rootless Podman, as most of its users run it: the container's root is an
// overlay that user mounted in a user namespace of its own.
TEST(Container, InARootlessPodmanContainerCopiesBetweenItsRootAndItsVolumesAreMade) {
  ExpectCopiesInAPodmanContainer(true);
}

}  // namespace
