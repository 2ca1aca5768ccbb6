#include "open_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "native_file.h"

namespace {

bool IsProcessFolder(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

std::vector<std::string> ProcessesNow() {
  std::vector<std::string> processes;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return processes;
  while (const dirent* entry = ::readdir(proc)) {
    if (IsProcessFolder(entry->d_name)) processes.emplace_back(entry->d_name);
  }
  ::closedir(proc);
  return processes;
}

// Whether the kernel tells how many descriptors a process holds as the size
// of its fd folder (Linux 6.2 on): this process's, asked through a
// descriptor of it, holds at least that one.
bool CountsAreTold() {
  const NativeFile own(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat facts {};
  return own.valid() && ::fstat(own.get(), &facts) == 0 && facts.st_size > 0;
}

// The processes to look at, taken one by one by whichever thread is free.
struct Scan {
  dev_t device = 0;
  // Root may list every process's descriptors, those of the kernel's own
  // threads too, which hold none: where the kernel tells how many a process
  // holds, one call passes over those, where a listing takes four. Any
  // other user is refused those listings at the first call anyway.
  bool count_first = false;
  std::vector<std::string> processes;
  std::atomic<std::size_t> next{0};
};

// Whether the kernel says that the process whose fd folder this is holds
// no descriptor.
bool HoldsNone(const std::string& folder) {
  struct statx listing {};
  const int asked =
      RetryInterrupted([&] { return ::statx(AT_FDCWD, folder.c_str(), AT_NO_AUTOMOUNT, STATX_SIZE, &listing); });
  return asked == 0 && (listing.stx_mask & STATX_SIZE) != 0 && listing.stx_size == 0;
}

// What one thread looks at, and what it finds there.
struct Share {
  Scan* scan = nullptr;
  std::vector<std::string> found;
};

// What an entry of a process's fd folder leads to.
enum class Leads { ToDevice, Elsewhere, NowhereThisProcessMayFollow };

// What the entry name of the fd folder open as folder leads to: the
// character device device, or not. Asked of what the kernel already holds
// of the file, as the file may be any process's, of any file system: one of
// a FUSE or network file system whose server no longer answers would
// otherwise hold the copy up until it did.
Leads WhereLeads(int folder, const char* name, dev_t device) {
  struct statx node {};
  const int asked =
      RetryInterrupted([&] { return ::statx(folder, name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &node); });
  if (asked == 0) {
    const bool is_device = S_ISCHR(node.stx_mode) && makedev(node.stx_rdev_major, node.stx_rdev_minor) == device;
    return is_device ? Leads::ToDevice : Leads::Elsewhere;
  }
  // Root without the right to trace another process (in most containers)
  // may list its descriptors but follows none, as its link says too; a
  // refusal of one file alone (a security module's) leaves the rest to ask.
  char first = 0;
  if (errno == EACCES && ::readlinkat(folder, name, &first, 1) < 0 && errno == EACCES) {
    return Leads::NowhereThisProcessMayFollow;
  }
  return Leads::Elsewhere;
}

// One process's descriptors: its fd folder read by its own descriptor,
// each entry asked of that descriptor. Read with getdents64 rather than a
// directory stream, which costs three more calls a process to set up, and
// most processes hold nothing worth asking.
void LookAt(const Scan& scan, const std::string& process, std::vector<std::string>& found) {
  const std::string folder = "/proc/" + process + "/fd";
  if (scan.count_first && HoldsNone(folder)) return;
  const NativeFile listing(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return;
  const int descriptor = listing.get();
  alignas(dirent64) std::array<char, 8192> entries{};
  for (;;) {
    const ssize_t filled = ::getdents64(descriptor, entries.data(), entries.size());
    if (filled < 0 && errno == EINTR) continue;
    if (filled <= 0) break;
    for (ssize_t at = 0; at < filled;) {
      decltype(dirent64::d_reclen) length = 0;
      std::memcpy(&length, entries.data() + at + offsetof(dirent64, d_reclen), sizeof length);
      if (length == 0) break;
      const char* name = entries.data() + at + offsetof(dirent64, d_name);
      at += length;
      if (name[0] == '.') continue;
      const Leads leads = WhereLeads(descriptor, name, scan.device);
      if (leads == Leads::NowhereThisProcessMayFollow) return;
      if (leads == Leads::ToDevice) found.push_back(folder + "/" + name);
    }
  }
}

void* LookAtWhatIsLeft(void* share_pointer) {
  Share& share = *static_cast<Share*>(share_pointer);
  Scan& scan = *share.scan;
  for (std::size_t at = scan.next++; at < scan.processes.size(); at = scan.next++) {
    LookAt(scan, scan.processes[at], share.found);
  }
  return nullptr;
}

// A thread for every 32 processes (a process that holds a few descriptors
// takes some ten calls; starting a thread costs about as much as three such
// processes), as many as the processors this process may run on, up to
// eight: beyond that the kernel's own locks set the pace.
std::size_t HelpersFor(std::size_t processes) {
  constexpr std::size_t ProcessesEach = 32;
  constexpr int MostThreads = 8;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return std::min(processes / ProcessesEach, static_cast<std::size_t>(std::clamp(processors, 1, MostThreads)) - 1);
}

}  // namespace

std::vector<std::string> OpenDescriptorsOfDevice(dev_t device) {
  Scan scan;
  scan.device = device;
  scan.count_first = ::geteuid() == 0 && CountsAreTold();
  scan.processes = ProcessesNow();
  std::vector<Share> shares(HelpersFor(scan.processes.size()) + 1, Share{.scan = &scan, .found = {}});
  std::vector<pthread_t> helpers(shares.size() - 1);
  std::size_t started = 0;
  // A helper that cannot be started leaves its share to the others.
  while (started < helpers.size() &&
         ::pthread_create(&helpers[started], nullptr, LookAtWhatIsLeft, &shares[started + 1]) == 0) {
    ++started;
  }
  LookAtWhatIsLeft(&shares[0]);
  for (std::size_t helper = 0; helper < started; ++helper) {
    // A thread started here and not yet joined can always be joined; one
    // that could not would go on using what this function hands back.
    if (::pthread_join(helpers[helper], nullptr) != 0) std::abort();
  }
  std::vector<std::string> found;
  for (Share& share : shares) found.insert(found.end(), share.found.begin(), share.found.end());
  std::ranges::sort(found);
  return found;
}
