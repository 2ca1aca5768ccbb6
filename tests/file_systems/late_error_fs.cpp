// A FUSE file system that takes any file's writes and gives its write error
// only when the file is closed, as a network file system's delayed write
// does. That close waits for the test: while it waits, "waiting" holds the
// closing process's id; a write to "answer" makes it fail with EIO, and an
// interrupt (a signal the closing process catches) makes it fail with
// EINTR, as an interrupted wait of a network file system does.
// Run as: late_error_fs -f MOUNTPOINT (many requests at once, so that an
// interrupt is heard while the close waits).
#define FUSE_USE_VERSION 31
#include "late_error_fs.h"

#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

const std::string WaitingPath = std::string("/") + LateErrorWaiting;
const std::string AnswerPath = std::string("/") + LateErrorAnswer;

std::mutex guard;
std::set<std::string> files;  // every file made, each empty to a reader
std::set<uint64_t> written;   // handles written through: only their close waits
uint64_t last_handle = 0;
std::atomic<pid_t> waiting{0};
std::atomic<bool> answered{false};

constexpr int InterruptSignal = SIGUSR1;

void* Start(fuse_conn_info* /*connection*/, fuse_config* config) {
  config->intr = 1;
  config->intr_signal = InterruptSignal;
  return nullptr;
}

void GiveHandle(fuse_file_info* file) {
  const std::lock_guard<std::mutex> lock(guard);
  file->fh = ++last_handle;
  file->direct_io = 1;
}

int GetAttributes(const char* path, struct stat* attributes, fuse_file_info* /*file*/) {
  *attributes = {};
  attributes->st_nlink = 1;
  if (std::strcmp(path, "/") == 0) {
    attributes->st_mode = S_IFDIR | 0755;
    attributes->st_nlink = 2;
    return 0;
  }
  if (path == WaitingPath) {
    if (waiting == 0) return -ENOENT;
    attributes->st_mode = S_IFREG | 0444;
    attributes->st_size = static_cast<off_t>(std::to_string(waiting).size());
    return 0;
  }
  if (path == AnswerPath) {
    attributes->st_mode = S_IFREG | 0222;
    return 0;
  }
  const std::lock_guard<std::mutex> lock(guard);
  if (files.count(path) == 0) return -ENOENT;
  attributes->st_mode = S_IFREG | 0644;
  return 0;
}

int Create(const char* path, mode_t /*mode*/, fuse_file_info* file) {
  {
    const std::lock_guard<std::mutex> lock(guard);
    if (path == WaitingPath || path == AnswerPath || !files.insert(path).second) return -EEXIST;
  }
  GiveHandle(file);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  struct stat attributes = {};
  if (const int found = GetAttributes(path, &attributes, file); found != 0) return found;
  GiveHandle(file);
  return 0;
}

int Truncate(const char* path, off_t /*length*/, fuse_file_info* file) {
  struct stat attributes = {};
  return GetAttributes(path, &attributes, file);
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*file*/) {
  if (path != WaitingPath) return 0;
  const std::string pid = std::to_string(waiting);
  if (offset >= static_cast<off_t>(pid.size())) return 0;
  const size_t count = std::min(size, pid.size() - static_cast<size_t>(offset));
  std::copy_n(pid.data() + offset, count, buffer);
  return static_cast<int>(count);
}

int Write(const char* path, const char* /*buffer*/, size_t size, off_t /*offset*/, fuse_file_info* file) {
  if (path == AnswerPath) {
    answered = true;
  } else {
    const std::lock_guard<std::mutex> lock(guard);
    written.insert(file->fh);
  }
  return static_cast<int>(size);
}

int Flush(const char* /*path*/, fuse_file_info* file) {
  {
    const std::lock_guard<std::mutex> lock(guard);
    if (written.erase(file->fh) == 0) return 0;
  }
  waiting = fuse_get_context()->pid;
  const timespec pause{.tv_sec = 0, .tv_nsec = 1'000'000};
  int result = 0;
  while (result == 0) {
    if (fuse_interrupted() != 0) result = -EINTR;
    if (answered.exchange(false)) result = -EIO;
    if (result == 0) ::nanosleep(&pause, nullptr);
  }
  waiting = 0;
  return result;
}

}  // namespace

int main(int argc, char* argv[]) {
  static const fuse_operations operations = {.getattr = GetAttributes,
                                             .truncate = Truncate,
                                             .open = Open,
                                             .read = Read,
                                             .write = Write,
                                             .flush = Flush,
                                             .init = Start,
                                             .create = Create};
  // The library tells a request's thread of its interrupt with this signal,
  // which only has to cut the thread's pause short.
  struct sigaction wake = {};
  wake.sa_handler = [](int /*signal*/) {};
  ::sigemptyset(&wake.sa_mask);
  if (::sigaction(InterruptSignal, &wake, nullptr) != 0) return 1;
  return fuse_main(argc, argv, &operations, nullptr);
}
