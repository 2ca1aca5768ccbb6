// Linked into every test binary. The runner adopts the orphans of what its
// tests start, instead of init, so that a process a test left running is
// seen: that test fails, and the process is ended before the next begins.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>

#include "gtest/gtest.h"
#include "processes.h"

namespace {

class NoProcessLeft : public testing::EmptyTestEventListener {
  // One that is on its way out (told to end by what the test ended last)
  // is waited for; what each ended one started comes to this process in turn.
  void OnTestEnd(const testing::TestInfo&) override {
    for (std::vector<RunningChild> left = RunningChildren(); !left.empty(); left = RunningChildren()) {
      for (const RunningChild& child : left) {
        if (!AwaitEnd(child.pid))
          ADD_FAILURE() << "the test left a process running: " << child.pid << " " << child.command;
      }
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
};

// Before main, so that it holds for every test; a listener that fails a test
// comes before the one that prints its result.
[[maybe_unused]] const bool Installed = [] {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) std::perror("PR_SET_CHILD_SUBREAPER: orphans go to init, unseen");
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* const printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new NoProcessLeft);
  if (printer != nullptr) listeners.Append(printer);
  return true;
}();

}  // namespace
