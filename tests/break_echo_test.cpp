// The run's rule for the break key's echo, on a console that records what
// it is asked to do. Each case runs in a child of its own, as a break ends
// the process; the break comes from the keyboard of a pseudo-terminal that
// is the child's controlling one, or from kill(2).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "break_request.h"
#include "console/console.h"
#include "gtest/gtest.h"
#include "native_file.h"
#include "reporter.h"

namespace {

// Writes a line for each call to a pipe, so that what it was asked survives
// the end of the process. Whether the break key's echo is still seen is
// the test's to say, until the echo is erased.
class RecordingConsole final : public Console {
 public:
  RecordingConsole(int record, bool echo_seen) : record_(record), echo_seen_(echo_seen) {}

  void SetForeground(Colour colour) override { Record(colour == Colour::White ? "white" : "grey"); }
  void WriteText(std::string_view text) override { Record("text " + std::string(text)); }
  void WriteLineEnd() override { Record("line end"); }
  void Beep() override { Record("beep"); }
  void HideTypedKeys() override { Record("hide keys"); }
  void ShowProgress(std::int64_t /*copied*/, std::optional<std::int64_t> /*total*/, bool stopping) override {
    Record(stopping ? "progress, stopping" : "progress");
  }
  void EndProgress() override { Record("end progress"); }
  bool ShowsBreakKeyEcho() override { return echo_seen_; }
  void EraseBreakKeyEcho() override {
    echo_seen_ = false;
    Record("erase echo");
  }

 private:
  void Record(const std::string& call) const {
    const std::string line = call + "\n";
    if (::write(record_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(126);
  }

  int record_;
  bool echo_seen_;
};

enum class BreakBy { Keyboard, Program };

// Requests a break and waits until the process has it: the key typed on the
// terminal at keyboard, or SIGINT sent by the process to itself.
void RequestBreak(BreakBy by, int keyboard) {
  if (by == BreakBy::Program) {
    ::kill(::getpid(), SIGINT);
  } else if (::write(keyboard, "\x03", 1) != 1) {
    ::_exit(126);
  }
  const timespec pause{.tv_sec = 0, .tv_nsec = 1'000'000};
  while (PendingBreak() == BreakOrigin::None) ::nanosleep(&pause, nullptr);
}

struct BreakEchoCase {
  const char* name;
  BreakBy by;
  // Whether the terminal's own echo of the key is still seen.
  bool echo_seen;
  // What the run sequence does, given a way to request the break.
  std::function<void(Reporter&, const std::function<void()>&)> steps;
  std::vector<std::string> recorded;
  int exit_status;
};

// What the run ends with once it acts on a break: the command's "^C" where
// it writes one, then the line end and light grey.
std::vector<std::string> Ending(std::vector<std::string> before, bool writes_caret) {
  if (writes_caret) before.emplace_back("text ^C");
  before.emplace_back("line end");
  before.emplace_back("grey");
  return before;
}

TEST(BreakEcho, IsTheTerminalsOwnWhereStillSeenElseTheCommandsCaret) {
  const std::vector<BreakEchoCase> cases = {
      {"a key whose echo is still seen", BreakBy::Keyboard, true,
       [](Reporter& reporter, const std::function<void()>& request) {
         request();
         reporter.WriteText("a");
       },
       Ending({"text a"}, false), 255},
      {"a key whose echo is gone", BreakBy::Keyboard, false,
       [](Reporter& reporter, const std::function<void()>& request) {
         request();
         reporter.WriteText("a");
       },
       Ending({"text a"}, true), 255},
      {"a break from another program", BreakBy::Program, true,
       [](Reporter& reporter, const std::function<void()>& request) {
         request();
         reporter.WriteLineEnd();
       },
       Ending({"line end"}, true), 255},
      // The tone is where a key's echo is erased, so the next text starts clean.
      {"a key during the tone", BreakBy::Keyboard, true,
       [](Reporter& reporter, const std::function<void()>& request) {
         request();
         reporter.Beep();
         reporter.WriteText("a");
       },
       Ending({"beep", "erase echo", "text a"}, true), 255},
      {"a program's break during the tone leaves no echo to erase", BreakBy::Program, true,
       [](Reporter& reporter, const std::function<void()>& request) {
         request();
         reporter.Beep();
         reporter.WriteText("a");
       },
       Ending({"beep", "text a"}, true), 255},
      // A report is one write: the break falls after its line end.
      {"a break before a report", BreakBy::Program, true,
       [](Reporter& reporter, const std::function<void()>& request) {
         request();
         reporter.WriteReport("Head", " tail");
       },
       Ending({"white", "text Head", "grey", "text  tail", "line end"}, true), 255},
      {"a break during the copy says the run will stop", BreakBy::Program, true,
       [](Reporter& reporter, const std::function<void()>& request) {
         request();
         reporter.Copied(1, 2);
         reporter.EndRun(0);
       },
       Ending({"progress, stopping"}, true), 255},
      {"no break, and the run ends with its status",
       BreakBy::Program,
       true,
       [](Reporter& reporter, const std::function<void()>& /*request*/) {
         reporter.WriteText("a");
         reporter.EndRun(3);
       },
       {"text a"},
       3},
  };
  for (const BreakEchoCase& c : cases) {
    SCOPED_TRACE(c.name);
    int record[2] = {-1, -1};
    ASSERT_EQ(::pipe2(record, O_CLOEXEC), 0);
    const NativeFile record_out(record[0]);
    NativeFile record_in(record[1]);
    const NativeFile keyboard(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(keyboard.valid());
    ASSERT_EQ(::grantpt(keyboard.get()), 0);
    ASSERT_EQ(::unlockpt(keyboard.get()), 0);
    const std::string terminal = ::ptsname(keyboard.get());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The terminal becomes the child's controlling one, with the child in its foreground.
      if (::setsid() < 0) ::_exit(126);
      const int own = ::open(terminal.c_str(), O_RDWR);
      if (own < 0 || ::ioctl(own, TIOCSCTTY, 0) != 0 || !WatchBreakRequests()) ::_exit(126);
      RecordingConsole console(record_in.get(), c.echo_seen);
      Reporter reporter(console);
      c.steps(reporter, [&] { RequestBreak(c.by, keyboard.get()); });
      ::_exit(125);
    }
    record_in.Close();
    std::string recorded;
    char chunk[4096];
    for (ssize_t got = 0; (got = ::read(record_out.get(), chunk, sizeof chunk)) > 0;) {
      recorded.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
    std::string expected;
    for (const std::string& line : c.recorded) expected += line + "\n";
    EXPECT_EQ(recorded, expected);
  }
}

}  // namespace
