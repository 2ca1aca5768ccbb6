// A source that fails to read part-way, served by a FUSE file system.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "expected_console.h"
#include "failing_fs.h"
#include "gtest/gtest.h"
#include "run_command.h"
#include "test_files.h"

namespace {

// The failing file system mounted on a directory, for as long as it lives.
class FailingMount {
 public:
  explicit FailingMount(const TempDir& dir) : mount_point_(dir / "mount"), log_(dir / "server.log") {
    std::filesystem::create_directory(mount_point_);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* const arguments[] = {const_cast<char*>("failing_fs"), const_cast<char*>("-f"), const_cast<char*>("-s"),
                               mount_point_.data(), nullptr};
    const int spawned = ::posix_spawn(&server_, FAILING_FS_PATH, &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      why_not_ = std::string("cannot start the file system: ") + std::strerror(spawned);
      server_ = 0;
      return;
    }
    // Mounted once the file shows; five seconds at most.
    const timespec pause{.tv_sec = 0, .tv_nsec = 5'000'000};
    for (int tries = 0; tries < 1000; ++tries) {
      struct stat file {};
      if (::stat(path().c_str(), &file) == 0) return;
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

  ~FailingMount() {
    if (server_ == 0) return;
    if (::umount2(mount_point_.c_str(), MNT_DETACH) != 0) {
      // Not root: the helper that mounted it takes it down.
      const std::string command = "fusermount3 -u -z '" + mount_point_ + "'";
      if (std::system(command.c_str()) != 0) ::kill(server_, SIGTERM);
    }
    ::waitpid(server_, nullptr, 0);
  }

  FailingMount(const FailingMount&) = delete;
  FailingMount& operator=(const FailingMount&) = delete;

  std::string path() const { return mount_point_ + "/" + FailingFileName; }
  // Empty when mounted, otherwise why not.
  const std::string& why_not() const { return why_not_; }

 private:
  std::string mount_point_;
  std::string log_;
  pid_t server_ = 0;
  std::string why_not_;
};

TEST(ReadError, IsReportedAndWhatWasReadIsKept) {
  TempDir dir;
  const FailingMount mount(dir);
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();

  const CommandResult run = RunCommand({mount.path(), dir / "copy"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainReadFailed);
  const std::string copy = ReadFile(dir / "copy");
  // Everything that could be read reached the copy.
  EXPECT_EQ(copy.size(), static_cast<std::size_t>(FailingFileReadable));
  EXPECT_EQ(copy, Shifted(AllByteValues(copy.size())));
}

}  // namespace
