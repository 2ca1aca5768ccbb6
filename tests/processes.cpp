#include "processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// What /proc/PID/stat tells of a process that ending it needs.
struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// What the file at path holds, or nothing once its process has gone.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

// Every process there is now; one that ends while it is read is left out.
std::vector<ProcessEntry> Processes() {
  std::vector<ProcessEntry> processes;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = Contents(entry->path() / "stat");
    // The command's name may hold blanks and parentheses: the fields start after the last ')'.
    const std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) continue;
    std::istringstream fields(stat.substr(end_of_name + 1));
    ProcessEntry process{.pid = static_cast<pid_t>(std::stol(name))};
    if (fields >> process.state >> process.parent >> process.group >> process.session) processes.push_back(process);
  }
  return processes;
}

void Pause() {
  const timespec millisecond{.tv_sec = 0, .tv_nsec = 1'000'000};
  ::nanosleep(&millisecond, nullptr);
}

}  // namespace

bool EndSession(pid_t sid) {
  ::kill(sid, SIGKILL);
  // Dead but not reaped, the leader keeps every job's process group from
  // being reaped and so its number from being given to another.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(sid), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::vector<ProcessEntry> processes = Processes();
    bool running = false;
    for (const ProcessEntry& process : processes) {
      if (process.session != sid || process.state == 'Z') continue;
      running = true;
      ::kill(-process.group, SIGKILL);
    }
    if (!running) {
      for (const ProcessEntry& process : processes) {
        if (process.session == sid && process.parent == ::getpid()) ::waitpid(process.pid, nullptr, 0);
      }
      return true;
    }
    if (std::chrono::steady_clock::now() > give_up) return false;
    Pause();
  }
}

int EndProcessGroup(pid_t leader) {
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(leader), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ::kill(-leader, SIGKILL);
  int status = 0;
  while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
  }
  // The others come to this process as orphans, each once what it started has.
  while (::waitpid(-leader, nullptr, 0) > 0 || errno == EINTR) {
  }
  return status;
}

bool AwaitEnd(pid_t pid) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return true;
  pollfd ended{process, POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&ended, 1, 10'000)) < 0 && errno == EINTR) {
  }
  if (ready == 0) ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
  ::close(process);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ready != 0;
}

std::vector<RunningChild> RunningChildren() {
  std::vector<RunningChild> running;
  for (const ProcessEntry& process : Processes()) {
    if (process.parent != ::getpid() || process.state == 'Z') continue;
    std::string command = Contents("/proc/" + std::to_string(process.pid) + "/cmdline");
    std::ranges::replace(command, '\0', ' ');
    running.push_back({.pid = process.pid, .command = command});
  }
  return running;
}
