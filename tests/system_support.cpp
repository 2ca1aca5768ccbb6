#include "system_support.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// Runs work in a child and tells why it failed: work returns 0 or an errno.
std::string WhyChildFails(int (*work)(const void*), const void* argument, const std::string& what) {
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) ::_exit(work(argument));
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return what + ": " + std::strerror(WIFEXITED(status) ? WEXITSTATUS(status) : EINTR);
}

int MakePrivateMountNamespace() {
  const bool made = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made ? 0 : errno;
}

struct MountRequest {
  const std::string& device;
  const std::string& type;
  const std::string& target;
};

}  // namespace

std::string WhyNoMountNamespace() {
  if (::geteuid() != 0) return "a mount namespace takes root";
  return WhyChildFails([](const void*) { return MakePrivateMountNamespace(); }, nullptr,
                       "no private mount namespace here");
}

std::string WhyNoMount(const std::string& device, const std::string& type, const std::string& target) {
  std::string why_not = WhyNoMountNamespace();
  if (!why_not.empty()) return why_not;
  const MountRequest request{device, type, target};
  return WhyChildFails(
      [](const void* argument) {
        const auto* asked = static_cast<const MountRequest*>(argument);
        if (const int failed = MakePrivateMountNamespace(); failed != 0) return failed;
        return ::mount(asked->device.c_str(), asked->target.c_str(), asked->type.c_str(), 0, nullptr) == 0 ? 0 : errno;
      },
      &request, "cannot mount " + type + " here");
}

void Mount(const std::string& device, const std::string& type, const std::string& target) {
  if (::mount(device.c_str(), target.c_str(), type.c_str(), 0, nullptr) != 0) ::_exit(126);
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
