#include "fuse_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

FuseMount::FuseMount(const std::string& program, const ScratchFolder& dir, const std::vector<std::string>& arguments,
                     Serving serving, const std::string& working_folder)
    : mount_point_(dir / "mount"), log_(dir / "server.log") {
  std::filesystem::create_directory(mount_point_);
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  struct stat unmounted = {};
  if (::stat(mount_point_.c_str(), &unmounted) != 0) {
    why_not_ = std::string("stat: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!working_folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  std::vector<std::string> words = {program.substr(program.rfind('/') + 1)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  if (serving != Serving::AsItsArgumentsSay) words.emplace_back("-f");
  if (serving == Serving::OneAtATime) words.emplace_back("-s");
  words.push_back(mount_point_);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&server_, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    why_not_ = std::string("cannot start the file system: ") + std::strerror(spawned);
    server_ = 0;
    return;
  }
  // Mounted once the mount point is on a device of its own; thirty seconds
  // at most, so that a server that never mounts fails the test instead of
  // hanging it.
  const timespec pause{.tv_sec = 0, .tv_nsec = 5'000'000};
  for (int tries = 0; tries < 6000; ++tries) {
    struct stat now = {};
    if (::stat(mount_point_.c_str(), &now) == 0 && now.st_dev != unmounted.st_dev) return;
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = 0;
      why_not_ = "cannot mount a FUSE file system here: " + ReadFile(log_);
      return;
    }
    ::nanosleep(&pause, nullptr);
  }
  why_not_ = "the FUSE file system did not come up: " + ReadFile(log_);
}

FuseMount::~FuseMount() {
  if (server_ == 0) return;
  // Not root: the helper that mounted it takes it down. Where neither can,
  // the server is ended all the same.
  const std::string helper = "fusermount3 -u -z '" + mount_point_ + "' 2>/dev/null";
  if (::umount2(mount_point_.c_str(), MNT_DETACH) != 0 && std::system(helper.c_str()) != 0) {
    std::fprintf(stderr, "could not unmount %s\n", mount_point_.c_str());
  }
  // A copy of the mount in another mount namespace (what a rootless
  // container's pause process holds of every mount there was when it
  // started) keeps the server serving after the unmount here: it is told to
  // end, and ends as it does at an unmount, its file system written out.
  ::kill(server_, SIGTERM);
  ::waitpid(server_, nullptr, 0);
}
