#include "shift_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>

#include "io.h"
#include "same_file.h"

namespace {

// Big enough that the system calls cost little next to the copying, small
// enough that the buffer stays in the processor's second-level cache.
constexpr std::size_t BufferSize = std::size_t{256} * 1024;
// A pipe this large lets each write hand over a whole buffer.
constexpr int PipeSize = 1024 * 1024;

std::byte Shifted(std::byte byte) { return static_cast<std::byte>(std::to_integer<unsigned>(byte) - ShiftAmount); }

void ShiftBytes(std::span<std::byte> bytes) {
  // A loop of a fixed count is what g++ vectorises at -O2; the tail goes one by one.
  constexpr std::size_t Block = 64;
  std::size_t i = 0;
  for (; i + Block <= bytes.size(); i += Block) {
    for (std::size_t j = i; j < i + Block; ++j) bytes[j] = Shifted(bytes[j]);
  }
  for (; i < bytes.size(); ++i) bytes[i] = Shifted(bytes[i]);
}

CopyStatus CopyShifted(int source, int destination, off_t size) {
  std::array<std::byte, BufferSize> storage;
  const std::span<std::byte> buffer(storage);
  for (off_t offset = 0; offset < size;) {
    const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - offset, BufferSize));
    const ssize_t got = ReadAt(source, buffer.first(wanted), offset);
    if (got < 0) return CopyStatus::ReadFailed;
    if (got == 0) break;  // shortened by someone else since the copy began
    const std::span<std::byte> chunk = buffer.first(static_cast<std::size_t>(got));
    ShiftBytes(chunk);
    if (WriteAll(destination, chunk) != 0) return CopyStatus::WriteFailed;
    offset += got;
  }
  return CopyStatus::Copied;
}

}  // namespace

OpenStatus OpenSource(const std::string& name, UniqueFd& source) {
  const int fd = OpenRetrying(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  source = UniqueFd(fd);
  return 0;
}

CopyStatus ShiftCopy(UniqueFd source, const std::string& destination_name) {
  struct stat source_stat {};
  if (::fstat(source.get(), &source_stat) != 0) return CopyStatus::ReadFailed;

  // Opened without truncating: the name may have come to lead to the source
  // since it was checked, and only its identity can tell.
  UniqueFd named;
  int destination = STDOUT_FILENO;
  if (!destination_name.empty()) {
    named = UniqueFd(OpenRetrying(destination_name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    if (!named.valid()) return CopyStatus::WriteFailed;
    destination = named.get();
  }
  struct stat destination_stat {};
  if (::fstat(destination, &destination_stat) != 0) return CopyStatus::WriteFailed;
  if (SameFile(source_stat, destination_stat)) return CopyStatus::WriteFailed;
  if (named.valid() && S_ISREG(destination_stat.st_mode) && ::ftruncate(destination, 0) != 0) {
    return CopyStatus::WriteFailed;
  }
  // Only speed depends on the pipe's size, so a refusal is no failure.
  if (S_ISFIFO(destination_stat.st_mode)) ::fcntl(destination, F_SETPIPE_SZ, PipeSize);

  // A pipe or a device reports size 0, so nothing waits for input, and a
  // growing file is copied as it was when the copy began.
  CopyStatus status = CopyShifted(source.get(), destination, source_stat.st_size);
  source.Close();
  if (named.Close() != 0 && status == CopyStatus::Copied) status = CopyStatus::WriteFailed;
  return status;
}
