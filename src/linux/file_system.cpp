#include "file_system.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "break_request.h"
#include "copy_rights.h"
#include "file_io.h"
#include "statmount.h"

namespace {

// A pipe this large lets each write hand over a whole buffer.
constexpr int PipeSize = 1024 * 1024;

// Whether the file is on one of the kernel's own file systems, whose files
// say a size (0, or a page) that has nothing to do with what they hold.
bool SizeIsMadeUp(int fd) {
  const std::optional<std::uint64_t> magic = FileSystemMagicOf(fd, "");
  if (!magic) return false;
  switch (*magic) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Runs call with the signals in held held back, giving it the mask from
// before. Returns what call does, or nothing where they could not be held.
template <typename Call>
auto WithSignalsHeld(const sigset_t& held, Call call)
    -> std::optional<decltype(call(std::declval<const sigset_t&>()))> {
  sigset_t before;
  if (::pthread_sigmask(SIG_BLOCK, &held, &before) != 0) return std::nullopt;
  const auto result = call(before);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return result;
}

// Runs call with SIGINT held back, but let through inside the waits that
// call makes with the mask it is given: a break request that came before
// shows in PendingBreak(), and one that comes later ends a wait with EINTR.
// Returns what call does, or nothing where SIGINT could not be held back.
template <typename Call>
auto WithBreaksOnlyInWaits(Call call) -> std::optional<decltype(call(std::declval<const sigset_t&>()))> {
  sigset_t break_signal;
  ::sigemptyset(&break_signal);
  ::sigaddset(&break_signal, SIGINT);
  return WithSignalsHeld(break_signal, call);
}

// A signal caught during a close ends it with EINTR, and the file system's
// last word on the bytes (a network one's delayed write error) is lost
// with it. So the closes whose result is heard hold back the signals the run
// catches and goes on after: the break and ^Z. They come once it is done.
template <typename Close>
int CloseHearingItsResult(Close close) {
  sigset_t caught;
  ::sigemptyset(&caught);
  ::sigaddset(&caught, SIGINT);
  ::sigaddset(&caught, SIGTSTP);
  const std::optional<int> closed = WithSignalsHeld(caught, [&](const sigset_t& /*before*/) { return close(); });
  return closed ? *closed : close();
}

// How long a wait for a FIFO's reader sleeps before it tries again. A reader
// that opens without O_NONBLOCK (cat, a shell's <) waits inside its open
// until a writer comes, and nothing marks its coming (inotify tells an open
// only once it is done): only another try of the open sees that it is there.
constexpr timespec ReaderRetryPause{.tv_sec = 0, .tv_nsec = 50'000'000};

// Opens a FIFO for writing once it has a reader, as a blocking open would,
// but ends the wait with EINTR for a break request that came before it too.
// Returns the descriptor or -1.
int OpenFifoForWriting(const std::string& name) {
  const std::optional<int> opened = WithBreaksOnlyInWaits([&](const sigset_t& unblocked) {
    while (PendingBreak() == BreakOrigin::None) {
      const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
        ::close(fd);
        return -1;
      }
      if (errno != ENXIO) return -1;
      // A sleep that lets the break through. Not ppoll: glibc's fortified
      // ppoll reads a 32-bit timeout where times are 64-bit (i386 with
      // _TIME_BITS=64), and then never sleeps.
      if (::pselect(0, nullptr, nullptr, nullptr, &ReaderRetryPause, &unblocked) < 0 && errno != EINTR) return -1;
    }
    errno = EINTR;
    return -1;
  });
  return opened ? *opened : ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

// The status of a call that returned result, its errno read at once.
Status StatusOf(int result) { return result >= 0 ? Status{} : FailureOf(errno); }

// The status of a system code that is 0 for success, as a close gives.
Status SystemStatus(int code) { return code == 0 ? Status{} : FailureOf(code); }

// What a read's result says, its errno read at once.
ReadResult ResultOfRead(ssize_t got) {
  if (got > 0) return {ReadResult::Data, static_cast<std::size_t>(got)};
  if (got == 0) return {ReadResult::End, 0};
  return {errno == EINTR ? ReadResult::Interrupted : ReadResult::Failed, 0};
}

class LinuxFileSystem final : public FileSystem {
 public:
  Status MayReadAndWrite(const std::string& name) override {
    return StatusOf(RetryInterrupted([&] { return ::faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS); }));
  }

  Status OpenForReading(const std::string& name, NativeFile& file) override {
    // Non-blocking, so that a FIFO with no writer opens at once.
    file = NativeFile(OpenRetrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return StatusOf(file.get());
  }

  Status LetReadsWait(NativeHandle file) override {
    const int flags = ::fcntl(file, F_GETFL);
    return StatusOf(flags < 0 ? flags : ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK));
  }

  Status Facts(NativeHandle file, FileFacts& facts) override {
    struct stat found = {};
    if (::fstat(file, &found) != 0) return FailureOf(errno);
    facts = {};
    facts.mode = found.st_mode & 07777U;
    if (S_ISREG(found.st_mode)) {
      facts.kind = FileKind::Regular;
      facts.size = found.st_size;
      facts.size_is_made_up = SizeIsMadeUp(file);
    } else if (S_ISDIR(found.st_mode)) {
      facts.kind = FileKind::Directory;
    } else if (S_ISFIFO(found.st_mode)) {
      facts.kind = FileKind::Pipe;
    } else if (S_ISCHR(found.st_mode) && ::isatty(file) == 1) {
      facts.kind = FileKind::Terminal;
    } else if (S_ISBLK(found.st_mode)) {
      facts.kind = FileKind::BlockDevice;
      std::uint64_t capacity = 0;
      if (::ioctl(file, BLKGETSIZE64, &capacity) == 0) facts.size = static_cast<std::int64_t>(capacity);
      // One that cannot be asked is taken to refuse writing.
      int read_only = 1;
      facts.read_only = ::ioctl(file, BLKROGET, &read_only) != 0 || read_only != 0;
    }
    return {};
  }

  FileRights RightsOf(NativeHandle source, const FileFacts& facts) override { return RightsOfFile(source, facts.mode); }

  // Only setting the umask can tell it.
  std::uint32_t Umask() override {
    const mode_t umask = ::umask(0);
    ::umask(umask);
    return umask;
  }

  Status CreateNew(const std::string& name, const CopyRights& rights, NativeFile& file, std::string& made) override {
    // A name that leads to a file is that file, also through a link of
    // /proc's whose text names none (/dev/stdout on a pipe, /dev/fd/N of a
    // file since deleted).
    struct stat existing = {};
    if (RetryInterrupted([&] { return ::stat(name.c_str(), &existing); }) == 0) return Status::Refused(Status::Exists);
    const std::string target = NameToCreate(name);
    file = NativeFile(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(rights.mode)));
    if (!file.valid()) return FailureOf(errno);
    made = target;
    return {};
  }

  // A link made since, whose target is missing, has it made.
  Status OpenExisting(const std::string& name, const CopyRights& rights, NativeFile& file) override {
    const auto mode = static_cast<mode_t>(rights.mode);
    // Opened without waiting, so that a FIFO put in the name's place at any
    // moment cannot hold the open where a break cannot end it: one without
    // a reader fails (ENXIO), and only then is the wait for one made.
    file = NativeFile(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CREAT | O_NOCTTY | O_CLOEXEC, mode));
    if (!file.valid()) {
      const int error = errno;
      struct stat facts = {};
      const bool named = ::stat(name.c_str(), &facts) == 0;
      if (error == ENXIO && named && S_ISFIFO(facts.st_mode)) {
        file = NativeFile(OpenFifoForWriting(name));
      } else if (error == EWOULDBLOCK && named && S_ISREG(facts.st_mode)) {
        // Another holds a lease on it (a file server): the open waits until
        // the lease is given up, as any blocking open of it would.
        file = NativeFile(::open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, mode));
      } else {
        return FailureOf(error);
      }
      return StatusOf(file.get());
    }
    // Writes wait, as they would had it been opened so.
    const int flags = ::fcntl(file.get(), F_GETFL);
    return StatusOf(flags < 0 ? flags : ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK));
  }

  Status GiveRights(NativeHandle file, const CopyRights& rights) override {
    return rights.access_list ? SetAccessAcl(file, *rights.access_list) : Status{};
  }

  bool StillNames(const std::string& name, NativeHandle file) override {
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(file, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
  }

  Status Remove(const std::string& name) override { return StatusOf(::unlink(name.c_str())); }

  Status Empty(NativeHandle file) override {
    return StatusOf(RetryInterrupted([&] { return ::ftruncate(file, 0); }));
  }

  void TunePipe(NativeHandle pipe) override { ::fcntl(pipe, F_SETPIPE_SZ, PipeSize); }

  NativeHandle StandardOutput() override { return STDOUT_FILENO; }

  std::vector<Footing> FootingOfOpenFile(NativeHandle file) override { return ::FootingOfOpenFile(file); }

  ReadResult Read(NativeHandle file, std::span<std::byte> buffer) override {
    const ssize_t got = ::read(file, buffer.data(), buffer.size());
    return ResultOfRead(got);
  }

  ReadResult ReadUnlessBroken(NativeHandle file, std::span<std::byte> buffer) override {
    // The source is opened by its name, so its flags are its own: without
    // waiting, a read says EAGAIN, and only ppoll waits.
    const int flags = ::fcntl(file, F_GETFL);
    if (flags < 0 || ::fcntl(file, F_SETFL, flags | O_NONBLOCK) != 0) return Read(file, buffer);
    const std::optional<ReadResult> result = WithBreaksOnlyInWaits([&](const sigset_t& unblocked) {
      pollfd readable{.fd = file, .events = POLLIN, .revents = 0};
      while (PendingBreak() == BreakOrigin::None) {
        const ssize_t got = ::read(file, buffer.data(), buffer.size());
        // Data, an end or a signal ends the wait; each is asked again here.
        if (got >= 0 || errno != EAGAIN) return ResultOfRead(got);
        // A wait that cannot be made would turn this loop into a spin.
        if (::ppoll(&readable, 1, nullptr, &unblocked) < 0 && errno != EINTR) return ResultOfRead(-1);
      }
      return ReadResult{ReadResult::Interrupted, 0};
    });
    const int error = errno;
    ::fcntl(file, F_SETFL, flags);
    errno = error;
    return result ? *result : Read(file, buffer);
  }

  Status WriteAll(NativeHandle file, std::span<const std::byte> bytes) override { return ::WriteAll(file, bytes); }

  void Close(NativeFile file) override { file.Close(); }

  Status CloseWritten(NativeFile file) override {
    return SystemStatus(CloseHearingItsResult([&] { return file.Close(); }));
  }

  // A delayed write error (a network file system's, a quota's) shows only
  // when the file is closed, so standard output is closed here, as cat
  // closes it, and /dev/null takes its place for whatever comes after.
  Status FinishStandardOutput() override {
    const Status closed = SystemStatus(CloseHearingItsResult([] { return HandleTraits::Close(STDOUT_FILENO); }));
    // /dev/null takes the lowest free descriptor, 1; should it not open,
    // nothing more is written there anyway.
    static_cast<void>(OpenRetrying("/dev/null", O_WRONLY | O_CLOEXEC));
    return closed;
  }
};

}  // namespace

FileSystem& NativeFileSystem() {
  static LinuxFileSystem files;
  return files;
}
