/*
 * Finds out which mount operations the kernel allows here, and sets up mounts, a system call
 * filter and waits for tests. The probes try an operation in a forked child and turn its exit
 * status into a reason, so the caller's own mounts stay as they are. The setup functions change
 * the calling process and end it with _exit when they fail, so they belong in a child. MountHolder
 * keeps such a child paused for others to reach through /proc, where the wait functions also poll
 * a process's state.
 */
#include "system_support.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Runs work in a child and tells why it failed: work returns 0 or an errno.
std::string WhyChildFails(int (*work)(const void*), const void* argument, const std::string& what) {
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  // The errno travels as the exit status. _exit leaves alone the stdio buffers and exit handlers
  // that fork copied from the parent.
  if (child == 0) ::_exit(work(argument));
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  // A child ended by a signal has no errno to give, so EINTR's text stands in for it.
  return what + ": " + std::strerror(WIFEXITED(status) ? WEXITSTATUS(status) : EINTR);
}

int MakePrivateMountNamespace() {
  // Unsharing comes first, so that the change to private touches only the new namespace; without
  // that change, mounts made here could propagate back to the parent's. The && stops at the first
  // failure, so errno is that call's.
  const bool made = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made ? 0 : errno;
}

// Packs the arguments behind the one pointer WhyChildFails passes on. It holds references, so the
// strings must outlive it.
struct MountRequest {
  const std::string& device;
  const std::string& type;
  const std::string& target;
  const std::string& options;
};

int MountAsked(const MountRequest& asked) {
  const char* const options = asked.options.empty() ? nullptr : asked.options.c_str();
  return ::mount(asked.device.c_str(), asked.target.c_str(), asked.type.c_str(), 0, options) == 0 ? 0 : errno;
}

}  // namespace

std::string WhyNoMountNamespace() {
  if (::geteuid() != 0) return "a mount namespace takes root";
  return WhyChildFails([](const void*) { return MakePrivateMountNamespace(); }, nullptr,
                       "no private mount namespace here");
}

std::string WhyNoMount(const std::string& device, const std::string& type, const std::string& target,
                       const std::string& options) {
  // Asked first, so that a missing namespace is not told as a failed mount.
  std::string why_not = WhyNoMountNamespace();
  if (!why_not.empty()) return why_not;
  const MountRequest request{device, type, target, options};
  return WhyChildFails(
      [](const void* argument) {
        if (const int failed = MakePrivateMountNamespace(); failed != 0) return failed;
        return MountAsked(*static_cast<const MountRequest*>(argument));
      },
      &request, "cannot mount " + type + " here");
}

std::string WhyNoUnmount(const std::string& mount_point) {
  std::string why_not = WhyNoMountNamespace();
  if (!why_not.empty()) return why_not;
  return WhyChildFails(
      [](const void* argument) {
        if (const int failed = MakePrivateMountNamespace(); failed != 0) return failed;
        // MNT_DETACH takes the mount away even while something still uses it, where a plain
        // unmount would fail with EBUSY.
        return ::umount2(static_cast<const std::string*>(argument)->c_str(), MNT_DETACH) == 0 ? 0 : errno;
      },
      &mount_point, "cannot unmount " + mount_point + " here");
}

void Mount(const std::string& device, const std::string& type, const std::string& target, const std::string& options) {
  if (MountAsked({device, type, target, options}) != 0) ::_exit(126);
}

bool ExistsOnMount(const std::string& device, const std::string& type, const std::string& target,
                   const std::string& path) {
  // Distinct from the 126 with which a failed namespace or mount ends the child, so only a real
  // look at the path can say absent.
  constexpr int Absent = 1;
  const pid_t child = ::fork();
  if (child < 0) return true;
  if (child == 0) {
    EnterPrivateMountNamespace();
    Mount(device, type, target);
    ::_exit(::access(path.c_str(), F_OK) == 0 ? 0 : Absent);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return true;
  }
  return !WIFEXITED(status) || WEXITSTATUS(status) != Absent;
}

void EnterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(126);
}

void RefuseStatmount() {
  // statmount's number, the same on every architecture Linux has given it.
  constexpr unsigned StatmountCall = 457;
  // Loads the call's number and compares it: 457 falls through to the EPERM return, any other
  // number jumps over one instruction to the allow.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, StatmountCall, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{.len = sizeof program / sizeof program[0], .filter = program};
  // Without no_new_privs, an unprivileged process may not install a filter. Both settings survive
  // exec, so they hold for the program run next.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    ::_exit(125);
  }
}

MountHolder::MountHolder(const std::function<void()>& mount) {
  int ready[2] = {-1, -1};
  // child_ is still -1 here, so root() is empty.
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  child_ = ::fork();
  if (child_ == 0) {
    EnterPrivateMountNamespace();
    mount();
    const char done = 'y';
    // The byte tells the parent that the mounts are in place; until then it waits in read.
    if (::write(ready[1], &done, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char done = 0;
  // The parent has closed its own write end, so a child that ended in mount leaves end of file:
  // read returns 0 and Stop reaps it, which makes root() empty.
  if (child_ < 0 || ::read(ready[0], &done, 1) != 1) Stop();
  ::close(ready[0]);
}

MountHolder::~MountHolder() { Stop(); }

std::string MountHolder::root() const { return child_ > 0 ? "/proc/" + std::to_string(child_) + "/root" : ""; }

void MountHolder::Enter() const {
  const std::string name = "/proc/" + std::to_string(child_) + "/ns/mnt";
  const int space = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  // A process joins another mount namespace only with file system facts of
  // its own, which an emulator's threads (qemu-user's) share with it.
  if (child_ <= 0 || space < 0 || ::unshare(CLONE_FS) != 0 || ::setns(space, CLONE_NEWNS) != 0) ::_exit(125);
  ::close(space);
}

void MountHolder::Stop() {
  // Also keeps kill from being given -1, which would signal every process it may. Resetting child_
  // below makes a second Stop do nothing, as in the destructor after a failed start.
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
  child_ = -1;
}

bool WaitUntilRunning(pid_t pid, const std::string& path) {
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const timespec pause{.tv_sec = 0, .tv_nsec = 1'000'000};
  std::error_code error;
  // The exe link names the resolved file, so a path through a symbolic link must be resolved to
  // match it.
  const std::filesystem::path program = std::filesystem::canonical(path, error);
  for (int tries = 0; tries < 10'000; ++tries) {
    const std::filesystem::path running = std::filesystem::read_symlink(exe, error);
    if (!error && running == program) return true;
    // These two errors are tried again until the time is up; any other ends the wait at once.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::permission_denied) return false;
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

bool WaitUntilInSystemCall(pid_t pid, std::initializer_list<long> numbers) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const timespec pause{.tv_sec = 0, .tv_nsec = 1'000'000};
  // Ten seconds at most, so that a command that never waits fails the test instead of hanging it.
  for (int tries = 0; tries < 10'000; ++tries) {
    std::ifstream file(path);
    // The first word is the call's number while the process is blocked in one, or "running". "-1",
    // blocked outside any call, has a character that is no digit and ends the wait with false.
    std::string current;
    if (!(file >> current)) return false;
    for (const long number : numbers) {
      if (current == std::to_string(number)) return true;
    }
    // "running", or another call on the way
    if (current != "running" && current.find_first_not_of("0123456789") != std::string::npos) return false;
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

bool WaitUntilInPselect(pid_t pid) {
  // A 32-bit build with 64-bit times calls pselect6_time64 where the timeout needs it.
#ifdef SYS_pselect6_time64
  return WaitUntilInSystemCall(pid, {SYS_pselect6, SYS_pselect6_time64});
#else
  return WaitUntilInSystemCall(pid, {SYS_pselect6});
#endif
}
