#pragma once

#include <optional>
#include <string>

#include "copy_watcher.h"
#include "file_system.h"
#include "native_file.h"
#include "rights.h"

// SameFile: the open files show that the destination writes into the source.
enum class CopyStatus { Copied, ReadFailed, WriteFailed, Interrupted, SameFile };

// Accepts the existing file name only if the user could open it for reading
// and writing, and it is no directory and no read-only device; opens it for
// reading only, never creating it, and never waiting for a FIFO's writer.
// Hands the open file to source where it is done.
Status OpenSource(FileSystem& files, const std::string& name, NativeFile& source);

// Writes the shifted copy of source to the file destination_name, or to
// standard output when there is no name; then closes both (standard output
// stays open, and its last write error is heard). A new file gets the rights
// RightsForCopy gives (see rights.h); an existing one keeps its own and is
// emptied if it holds data. A file or a block device is copied up to the
// size it has when the copy starts; a pipe, a file whose size reads 0 and a
// kernel's file whose size is made up, to its end; anything else not at all.
// Refuses, writing nothing and removing a file it made, a destination that
// turns out to write into the source (SameFile), or a made file that cannot
// be given its rights. Tells the watcher how far it has come. Returns Copied;
// Interrupted when the watcher ended the wait for the destination, the copy
// of a source with no size or a copy to a terminal; ReadFailed also when a
// file ends before its size, or a block device cannot tell its capacity.
CopyStatus ShiftCopy(FileSystem& files, NativeFile source, const std::optional<std::string>& destination_name,
                     CopyWatcher& watcher);

// Both files of a copy, open, with nothing written yet: the destination by
// its name (named), or standard output; the name of the file made for it,
// if one was; what each is; and the rights a made file gets.
struct OpenedCopy {
  NativeFile source;
  NativeFile named;
  NativeHandle destination{};
  std::optional<std::string> made;
  FileFacts source_facts;
  FileFacts destination_facts;
  CopyRights rights;
};

// ShiftCopy in two steps, so that the run can tell its outcome between
// them: OpenForCopy opens the destination, emptying nothing, and returns
// Copied where the copy may begin, with both files in opened; SameFile,
// removing a file it made, where the open files show that the destination
// writes into the source; else as ShiftCopy. ShiftCopy then gives a made
// file its rights, empties a named file and writes the copy.
CopyStatus OpenForCopy(FileSystem& files, NativeFile source, const std::optional<std::string>& destination_name,
                       CopyWatcher& watcher, OpenedCopy& opened);
CopyStatus ShiftCopy(FileSystem& files, OpenedCopy opened, bool named, CopyWatcher& watcher);

// The same, on this platform's files.
Status OpenSource(const std::string& name, NativeFile& source);
CopyStatus OpenForCopy(NativeFile source, const std::optional<std::string>& destination_name, CopyWatcher& watcher,
                       OpenedCopy& opened);
CopyStatus ShiftCopy(OpenedCopy opened, bool named, CopyWatcher& watcher);
