#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

// Tells whether writing to the file whose stat is destination could change
// the bytes that source is read from. Each is walked down to what holds its
// bytes, as the kernel publishes it: a file is all of itself and a part of
// the device its file system is on; a loop device is all of itself and of
// its backing file; a partition is a part of its disk; a device made of
// others (device-mapper, md) is a part of each. They meet, and the answer is
// yes, when something is all of the one and all or a part of the other; two
// parts of one thing do not meet.
bool WritesInto(const struct stat& destination, const struct stat& source);

// Tells whether the destination is the source: the names are equal as text,
// or writing the destination could change the source (see WritesInto). No
// destination name stands for standard output, and reads as the empty string
// in the comparison of the texts.
bool DestinationIsSource(const std::string& source_name, const std::optional<std::string>& destination_name);
