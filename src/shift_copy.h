#pragma once

#include <optional>
#include <string>

#include "copy_watcher.h"
#include "file_system.h"
#include "native_file.h"

enum class CopyStatus { Copied, ReadFailed, WriteFailed, Interrupted };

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
// turns out to write into the source, or a made file that cannot be given
// its rights. Tells the watcher how far it has come. Returns Copied;
// Interrupted when the watcher ended the wait for the destination, the copy
// of a source with no size or a copy to a terminal; ReadFailed also when a
// file ends before its size, or a block device cannot tell its capacity.
CopyStatus ShiftCopy(FileSystem& files, NativeFile source, const std::optional<std::string>& destination_name,
                     CopyWatcher& watcher);

// The same, on this platform's files.
Status OpenSource(const std::string& name, NativeFile& source);
CopyStatus ShiftCopy(NativeFile source, const std::optional<std::string>& destination_name, CopyWatcher& watcher);
