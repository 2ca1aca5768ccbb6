#include "system_support.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

std::string WhyNoMountNamespace() {
  if (::geteuid() != 0) return "a mount namespace takes root";
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    const bool made = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    ::_exit(made ? 0 : errno);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return std::string("no private mount namespace here: ") + std::strerror(WEXITSTATUS(status));
}

void EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(126);
}

bool WaitUntilInSystemCall(pid_t pid, long number) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const timespec pause{.tv_sec = 0, .tv_nsec = 1'000'000};
  // Ten seconds at most, so that a command that never waits fails the test instead of hanging it.
  for (int tries = 0; tries < 10'000; ++tries) {
    std::ifstream file(path);
    std::string current;
    if (!(file >> current)) return false;
    if (current == std::to_string(number)) return true;
    // "running", or another call on the way
    if (current != "running" && current.find_first_not_of("0123456789") != std::string::npos) return false;
    ::nanosleep(&pause, nullptr);
  }
  return false;
}
