#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "footing.h"
#include "native_file.h"
#include "rights.h"
#include "status.h"

// What a file is, as far as the copy's rules ask. A terminal is a terminal
// or a console, which shows what is written to it.
enum class FileKind { Regular, Directory, BlockDevice, Pipe, Terminal, Other };

struct FileFacts {
  FileKind kind = FileKind::Other;
  // The bytes it holds, where it says: a regular file's length, a block
  // device's capacity.
  std::optional<std::int64_t> size;
  // A file of the kernel's own, whose size says nothing of what it holds.
  bool size_is_made_up = false;
  // A device, or a file on a volume, that refuses writing.
  bool read_only = false;
  // Permission bits, where the platform has them.
  std::uint32_t mode = 0;
};

// What a read gave: bytes (count of them), the end, a failure, or a signal
// that came before any byte did.
struct ReadResult {
  enum Kind { Data, End, Failed, Interrupted } kind = Failed;
  std::size_t count = 0;
};

// The primitives of the copy: each answers one question of a file or does
// one thing to it, and decides nothing. The rules (what is refused, in which
// order, when a destination is made or emptied, how far a source is read)
// are the shared code's. An interface, so that a test can stand in for the
// system and fail any one call.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Whether the user may open the existing file name for both reading and
  // writing.
  virtual Status MayReadAndWrite(const std::string& name) = 0;
  // Opens the existing file name for reading only, never waiting for a
  // FIFO's writer, and never creating it.
  virtual Status OpenForReading(const std::string& name, NativeFile& file) = 0;
  // Lets reads of file wait for data, as reads of a pipe must.
  virtual Status LetReadsWait(NativeHandle file) = 0;
  // What file is and how big.
  virtual Status Facts(NativeHandle file, FileFacts& facts) = 0;

  // The rights of source, whose facts these are.
  virtual FileRights RightsOf(NativeHandle source, const FileFacts& facts) = 0;
  // The process's umask, where the platform has one; else 0.
  virtual std::uint32_t Umask() = 0;
  // Makes a new file for writing, with rights, where name leads to none;
  // where name is a link to nothing, its target. Tells the name of the file
  // it made. Exists where name leads to a file.
  virtual Status CreateNew(const std::string& name, const CopyRights& rights, NativeFile& file, std::string& made) = 0;
  // Opens the file name leads to for writing without emptying it, a FIFO
  // once it has a reader: Interrupted where a signal ended that wait. A
  // file that only now comes to be there is made with rights.
  virtual Status OpenExisting(const std::string& name, const CopyRights& rights, NativeFile& file) = 0;
  // Gives rights to a file the command made, where making it could not:
  // Unsupported where its file system keeps no access lists.
  virtual Status GiveRights(NativeHandle file, const CopyRights& rights) = 0;
  // Whether name still leads to file, and not to one put in its place.
  virtual bool StillNames(const std::string& name, NativeHandle file) = 0;
  // Removes the file name leads to.
  virtual Status Remove(const std::string& name) = 0;
  // Cuts file to length 0.
  virtual Status Empty(NativeHandle file) = 0;
  // Widens a pipe, so that each write hands over a whole buffer; only speed
  // depends on it.
  virtual void TunePipe(NativeHandle pipe) = 0;
  // The process's standard output, where the copy goes without a name.
  virtual NativeHandle StandardOutput() = 0;
  // What the open file rests on (see footing.h).
  virtual std::vector<Footing> FootingOfOpenFile(NativeHandle file) = 0;

  // Reads up to buffer.size() bytes of file.
  virtual ReadResult Read(NativeHandle file, std::span<std::byte> buffer) = 0;
  // Reads as Read does, where the read may wait for ever (a source with no
  // size): a break request that came before the call, or comes while it
  // waits, ends it as Interrupted, so that none is lost between the last
  // question and the wait. Where the system cannot wait so, as Read.
  virtual ReadResult ReadUnlessBroken(NativeHandle file, std::span<std::byte> buffer) = 0;
  // Writes all of bytes to file, looping over short writes.
  virtual Status WriteAll(NativeHandle file, std::span<const std::byte> bytes) = 0;
  // Closes a file only read, which is released either way.
  virtual void Close(NativeFile file) = 0;
  // Closes a file the copy wrote, which is released either way, making sure
  // that the system's last word on its bytes (a delayed write error) is
  // heard.
  virtual Status CloseWritten(NativeFile file) = 0;
  // Tells whether the bytes written to standard output have reached it, as
  // far as the system can tell.
  virtual Status FinishStandardOutput() = 0;
};

// This platform's files.
FileSystem& NativeFileSystem();
