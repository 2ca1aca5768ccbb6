// A write error that a file system gives only at the close, served by a
// FUSE file system whose close waits for the test.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_console.h"
#include "fuse_mount.h"
#include "gtest/gtest.h"
#include "late_error_fs.h"
#include "run_command.h"
#include "test_files.h"

namespace {

void Pause() {
  const timespec pause{.tv_sec = 0, .tv_nsec = 1'000'000};
  ::nanosleep(&pause, nullptr);
}

// The signal mask of /proc/PID/status's line field ("SigBlk", "ShdPnd"...).
std::uint64_t SignalsOf(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  return 0;
}

// Whether pid holds back a SIGINT sent to it: a break that the close it is
// in can no longer hear, so the file system may answer.
bool HoldsBackABreak(pid_t pid) {
  const std::uint64_t bit = std::uint64_t{1} << (SIGINT - 1);
  return (SignalsOf(pid, "SigBlk") & bit) != 0 && ((SignalsOf(pid, "ShdPnd") | SignalsOf(pid, "SigPnd")) & bit) != 0;
}

// Sends a break to the process whose close waits on mount, and has the
// close fail once the break is held back; until the run has ended.
void BreakTheClose(const FuseMount& mount, const std::atomic<bool>& ended) {
  pid_t closing = 0;
  while (!ended && closing == 0) {
    std::ifstream waiting(mount / LateErrorWaiting);
    if (!(waiting >> closing)) Pause();
  }
  if (closing == 0) return;
  ::kill(closing, SIGINT);
  while (!ended) {
    if (HoldsBackABreak(closing)) {
      std::ofstream(mount / LateErrorAnswer) << "EIO";
      return;
    }
    Pause();
  }
}

struct LateErrorCase {
  const char* name;
  bool to_standard_output;
};

TEST(LateWriteError, IsHeardThoughABreakComesDuringTheLastClose) {
  const std::vector<LateErrorCase> cases = {
      {"a named destination", false},
      {"standard output", true},
  };
  ScratchFolder dir;
  const FuseMount mount(LATE_ERROR_FS_PATH, dir, {}, Serving::ManyAtOnce);
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  WriteFile(dir / "source", "bytes the file system takes, and fails to keep");
  for (const LateErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = mount / (std::string("copy to ") + c.name);

    std::atomic<bool> ended{false};
    std::thread breaker([&] { BreakTheClose(mount, ended); });
    const CommandResult run =
        c.to_standard_output
            ? RunCommand({dir / "source"}, {.capture_output = false,
                                            .prepare = [&] { Redirect(STDOUT_FILENO, copy, O_WRONLY | O_CREAT); }})
            : RunCommand({dir / "source", copy});
    ended = true;
    breaker.join();
    // The error is told, and then the break is acted on.
    EXPECT_EQ(run.console, PlainWriteFailed + "^C\n");
    EXPECT_EQ(run.exit_status, 255);
  }
}

}  // namespace
