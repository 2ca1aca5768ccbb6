#include "shift_copy.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "copy_loop.h"
#include "scope_exit.h"
#include "writes_into.h"

namespace {

// The size to copy, or none for a source read to its end. A regular file
// and a block device are copied as they are when the copy begins, so that a
// growing file cannot keep it going; a pipe, a file that says it is empty,
// and a file of the kernel's own, to its end; anything else (a character
// device, a console) not at all, as the command reads no keys and never an
// endless device. A block device that cannot tell its capacity is
// refused before.
std::optional<std::int64_t> CopySize(const FileFacts& source) {
  switch (source.kind) {
    case FileKind::Regular:
      if (source.size && *source.size > 0 && !source.size_is_made_up) return source.size;
      return std::nullopt;
    case FileKind::Pipe:
      return std::nullopt;
    case FileKind::BlockDevice:
      return source.size;
    case FileKind::Directory:
    case FileKind::Terminal:
    case FileKind::Other:
      break;
  }
  return 0;
}

// Opens the named destination: a new file where the name leads to none,
// else the file it leads to, which may be a FIFO that waits for a reader;
// asks the watcher whether to go on each time a signal ends that wait.
// Tells the name of the file it made, if it made one: only that one may be
// removed again.
Status OpenNamedDestination(FileSystem& files, const std::string& name, const CopyRights& rights, CopyWatcher& watcher,
                            NativeFile& destination, std::optional<std::string>& made) {
  for (;;) {
    std::string made_name;
    const Status created = files.CreateNew(name, rights, destination, made_name);
    if (created.ok()) made = made_name;
    if (created.kind != Status::Exists) return created;
    const Status opened = files.OpenExisting(name, rights, destination);
    if (opened.kind != Status::Interrupted || watcher.BreakRequested()) return opened;
  }
}

}  // namespace

Status OpenSource(FileSystem& files, const std::string& name, NativeFile& source) {
  // The check a read-write open would make, without holding the file open
  // for writing: watchers would take its close as a change.
  if (const Status refused = files.MayReadAndWrite(name); !refused.ok()) return refused;
  NativeFile opened;
  if (const Status failed = files.OpenForReading(name, opened); !failed.ok()) return failed;
  FileFacts facts;
  if (const Status failed = files.Facts(opened.get(), facts); !failed.ok()) return failed;
  if (facts.kind == FileKind::Directory) return Status::Refused(Status::IsDirectory);
  if (facts.read_only) return Status::Refused(Status::ReadOnly);
  // Opened without waiting for a FIFO's writer; reads wait for its data.
  if (const Status failed = files.LetReadsWait(opened.get()); !failed.ok()) return failed;
  source = std::move(opened);
  return {};
}

CopyStatus OpenForCopy(FileSystem& files, NativeFile source, const std::optional<std::string>& destination_name,
                       CopyWatcher& watcher, OpenedCopy& opened) {
  FileFacts source_facts;
  if (!files.Facts(source.get(), source_facts).ok()) return CopyStatus::ReadFailed;
  // A device that cannot tell its capacity cannot be copied whole, and an
  // empty copy would pass for it: nothing is opened for writing.
  if (source_facts.kind == FileKind::BlockDevice && !source_facts.size) return CopyStatus::ReadFailed;
  // Opened without emptying it: the name may have come to lead to the
  // source since it was checked, and only its identity can tell.
  NativeFile named;
  std::optional<std::string> made;
  NativeHandle destination = files.StandardOutput();
  const CopyRights rights = RightsForCopy(files.RightsOf(source.get(), source_facts), files.Umask());
  if (destination_name) {
    const Status open_status = OpenNamedDestination(files, *destination_name, rights, watcher, named, made);
    if (open_status.kind == Status::Interrupted) return CopyStatus::Interrupted;
    if (!open_status.ok()) return CopyStatus::WriteFailed;
    destination = named.get();
  }
  // A file made for a copy that does not begin is removed, unless another
  // has taken its name since. Should the removal fail, the file stays,
  // empty, and the failure is told all the same.
  ScopeExit remove_made([&] {
    if (made && files.StillNames(*made, destination)) static_cast<void>(files.Remove(*made));
  });
  FileFacts destination_facts;
  if (!files.Facts(destination, destination_facts).ok()) return CopyStatus::WriteFailed;
  watcher.CopyGoesTo(destination);
  // Nothing is left behind where the source lives.
  std::vector<Footing> written = files.FootingOfOpenFile(destination);
  if (made && !written.empty()) written.front().made_by_the_copy = true;
  if (WritesIntoAsSeen(std::move(written), files.FootingOfOpenFile(source.get()))) return CopyStatus::SameFile;
  remove_made.Dismiss();
  opened = OpenedCopy{.source = std::move(source),
                      .named = std::move(named),
                      .destination = destination,
                      .made = std::move(made),
                      .source_facts = source_facts,
                      .destination_facts = destination_facts,
                      .rights = rights};
  return CopyStatus::Copied;
}

CopyStatus ShiftCopy(FileSystem& files, OpenedCopy opened, bool named, CopyWatcher& watcher) {
  ScopeExit remove_made([&] {
    if (opened.made && files.StillNames(*opened.made, opened.destination))
      static_cast<void>(files.Remove(*opened.made));
  });
  // Where the file system keeps no access lists the copy stays its owner's alone.
  if (opened.made) {
    const Status given = files.GiveRights(opened.destination, opened.rights);
    if (!given.ok() && given.kind != Status::Unsupported) return CopyStatus::WriteFailed;
  }
  // Only a named file that holds data is emptied: emptying even an empty
  // file can make its close write the whole copy back to disk at once. One
  // whose size cannot be told may hold an old tail, which must not stay.
  const FileFacts& destination_facts = opened.destination_facts;
  if (named && destination_facts.kind == FileKind::Regular) {
    if (!destination_facts.size) return CopyStatus::WriteFailed;
    if (*destination_facts.size > 0 && !files.Empty(opened.destination).ok()) return CopyStatus::WriteFailed;
  }
  if (destination_facts.kind == FileKind::Pipe) files.TunePipe(opened.destination);

  // A source with no size may never end, and a copy on a terminal is no file
  // to leave whole: a break stops either between two buffers.
  const std::optional<std::int64_t> size = CopySize(opened.source_facts);
  const bool stops_at_break = !size || destination_facts.kind == FileKind::Terminal;
  // From here on what is written is the copy, whole or not.
  remove_made.Dismiss();
  CopyStatus status = CopyInBuffers(files, opened.source.get(), opened.destination, size, stops_at_break, watcher);
  files.Close(std::move(opened.source));
  const Status finished = named ? files.CloseWritten(std::move(opened.named)) : files.FinishStandardOutput();
  if (!finished.ok() && status == CopyStatus::Copied) status = CopyStatus::WriteFailed;
  return status;
}

CopyStatus ShiftCopy(FileSystem& files, NativeFile source, const std::optional<std::string>& destination_name,
                     CopyWatcher& watcher) {
  OpenedCopy opened;
  const CopyStatus ready = OpenForCopy(files, std::move(source), destination_name, watcher, opened);
  if (ready != CopyStatus::Copied) return ready;
  return ShiftCopy(files, std::move(opened), destination_name.has_value(), watcher);
}

Status OpenSource(const std::string& name, NativeFile& source) { return OpenSource(NativeFileSystem(), name, source); }

CopyStatus OpenForCopy(NativeFile source, const std::optional<std::string>& destination_name, CopyWatcher& watcher,
                       OpenedCopy& opened) {
  return OpenForCopy(NativeFileSystem(), std::move(source), destination_name, watcher, opened);
}

CopyStatus ShiftCopy(OpenedCopy opened, bool named, CopyWatcher& watcher) {
  return ShiftCopy(NativeFileSystem(), std::move(opened), named, watcher);
}
