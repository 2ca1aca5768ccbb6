#include "file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "access_check.h"
#include "copy_rights.h"
#include "file_io.h"
#include "wide_text.h"
#include "writes_into.h"

namespace {

// The failure that GetLastError tells.
Status LastFailure() { return FailureOf(static_cast<int>(::GetLastError())); }

// The status of a call that succeeded where done.
Status StatusOf(bool done) { return done ? Status{} : LastFailure(); }

// Opens path for writing as disposition says; a file it makes gets the
// access list of rights, or where they have none its folder's rights.
// Others may read and write it meanwhile, as a shell that holds it open for
// a redirection does; a file made here may be removed again.
Status OpenForWriting(const std::wstring& path, const CopyRights& rights, DWORD disposition, NativeFile& file) {
  std::optional<std::string> descriptor;
  if (rights.access_list) {
    descriptor = SecurityDescriptorOf(*rights.access_list);
    // A copy without them could be more open than its source.
    if (!descriptor) return FailureOf(ERROR_INVALID_SECURITY_DESCR);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor ? descriptor->data() : nullptr, FALSE};
  file = NativeFile(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  descriptor ? &attributes : nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  return StatusOf(file.valid());
}

class WindowsFileSystem final : public FileSystem {
 public:
  Status MayReadAndWrite(const std::string& name) override {
    const std::wstring path = FileName(name);
    if (path.empty()) return FailureOf(ERROR_FILE_NOT_FOUND);
    // Asking a named pipe of its attributes or rights would connect to it
    // and use up an instance its server may have only one of; a pipe has no
    // read-only attribute, and the open for reading asks its server.
    if (PipeName(path)) return {};
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastFailure();
    // A folder cannot be opened as a file at all.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FailureOf(ERROR_DIRECTORY);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 || !RightsLetReadAndWrite(path))
      return FailureOf(ERROR_ACCESS_DENIED);
    // What only the open itself tells: a read-only volume, a share the user
    // may not write. An open for writing that writes nothing changes
    // nothing another program sees; it is closed at once.
    const NativeFile written(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A program that runs, or holds the file without sharing it, may still
    // be read: only the volume's or the rights' refusal counts.
    if (!written.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) return {};
    return StatusOf(written.valid());
  }

  Status OpenForReading(const std::string& name, NativeFile& file) override {
    const std::wstring path = FileName(name);
    if (path.empty()) return FailureOf(ERROR_FILE_NOT_FOUND);
    // Others may go on reading, writing, renaming or deleting it meanwhile.
    file = NativeFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return StatusOf(file.valid());
  }

  // Reads of a pipe wait for data already.
  Status LetReadsWait(NativeHandle /*file*/) override { return {}; }

  Status Facts(NativeHandle file, FileFacts& facts) override {
    facts = {};
    // FILE_TYPE_UNKNOWN is also the type of a handle of no known kind: only
    // an error set by this very call says that it failed.
    ::SetLastError(NO_ERROR);
    const DWORD type = ::GetFileType(file);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return LastFailure();
    if (type == FILE_TYPE_PIPE) facts.kind = FileKind::Pipe;
    if (type == FILE_TYPE_CHAR && IsConsoleHandle(file)) facts.kind = FileKind::Terminal;
    if (type != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    const bool folder = ::GetFileInformationByHandle(file, &information) &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.kind = folder ? FileKind::Directory : FileKind::Regular;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size)) facts.size = size.QuadPart;
    // A file on a read-only volume (a CD, a read-only share) refuses writing.
    DWORD volume_flags = 0;
    facts.read_only = ::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &volume_flags, nullptr, 0) &&
                      (volume_flags & FILE_READ_ONLY_VOLUME) != 0;
    return {};
  }

  FileRights RightsOf(NativeHandle source, const FileFacts& /*facts*/) override { return RightsOfFile(source); }

  std::uint32_t Umask() override { return 0; }

  Status CreateNew(const std::string& name, const CopyRights& rights, NativeFile& file, std::string& made) override {
    const std::wstring path = FileName(name);
    if (path.empty()) return FailureOf(ERROR_INVALID_NAME);
    const Status created = OpenForWriting(path, rights, CREATE_NEW, file);
    if (created.ok()) made = name;
    return created;
  }

  // No wait here is ever cut short by a signal.
  Status OpenExisting(const std::string& name, const CopyRights& rights, NativeFile& file) override {
    const std::wstring path = FileName(name);
    if (path.empty()) return FailureOf(ERROR_INVALID_NAME);
    return OpenForWriting(path, rights, OPEN_ALWAYS, file);
  }

  // A copy is given its rights as it is made.
  Status GiveRights(NativeHandle /*file*/, const CopyRights& /*rights*/) override { return {}; }

  bool StillNames(const std::string& name, NativeHandle file) override {
    return ShownToBeOneFile(::FootingOfName(name), ::FootingOfOpenFile(file));
  }

  Status Remove(const std::string& name) override { return StatusOf(::DeleteFileW(FileName(name).c_str()) != 0); }

  Status Empty(NativeHandle file) override {
    FILE_END_OF_FILE_INFO end{};
    return StatusOf(::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0);
  }

  // A pipe's size is set by whoever made it.
  void TunePipe(NativeHandle /*pipe*/) override {}

  NativeHandle StandardOutput() override { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

  std::vector<Footing> FootingOfOpenFile(NativeHandle file) override { return ::FootingOfOpenFile(file); }

  // A break does not cut a read short here: the copy of a source with no
  // size stops at the next buffer.
  ReadResult Read(NativeHandle file, std::span<std::byte> buffer) override {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    DWORD got = 0;
    if (::ReadFile(file, buffer.data(), wanted, &got, nullptr)) {
      return got > 0 ? ReadResult{ReadResult::Data, got} : ReadResult{ReadResult::End, 0};
    }
    // The writer of a pipe closed it, or its server disconnected it once it
    // had flushed it, as a server ends a pipe: that is its end.
    const DWORD error = ::GetLastError();
    return {error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? ReadResult::End : ReadResult::Failed, 0};
  }

  // A break cannot end a read that waits for a pipe here: the read waits.
  ReadResult ReadUnlessBroken(NativeHandle file, std::span<std::byte> buffer) override { return Read(file, buffer); }

  Status WriteAll(NativeHandle file, std::span<const std::byte> bytes) override { return ::WriteAll(file, bytes); }

  void Close(NativeFile file) override { file.Close(); }

  // A network redirector may keep back a write error until the file is
  // flushed, and a close does not report it; a local file's flush would
  // only wait for the disk.
  Status CloseWritten(NativeFile file) override {
    FILE_REMOTE_PROTOCOL_INFO remote{};
    const bool is_remote =
        ::GetFileInformationByHandleEx(file.get(), FileRemoteProtocolInfo, &remote, sizeof remote) != 0;
    if (is_remote && ::FlushFileBuffers(file.get()) == 0) {
      const Status flush_failed = LastFailure();
      file.Close();
      return flush_failed;
    }
    const int closed = file.Close();
    return closed == 0 ? Status{} : FailureOf(closed);
  }

  // Windows reports a write's failure to the write itself; standard output
  // is the caller's to close.
  Status FinishStandardOutput() override { return {}; }
};

}  // namespace

FileSystem& NativeFileSystem() {
  static WindowsFileSystem files;
  return files;
}
