#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

// Tells whether two stat results describe one file.
bool SameFile(const struct stat& a, const struct stat& b);

// Tells whether writing to the open file fd, whose stat is file, would write
// into source: it is the source, or a loop device backed by it.
bool WritesInto(int fd, const struct stat& file, const struct stat& source);

// Tells whether the destination is the source: the names are equal as text,
// or the destination leads to the existing source file. No destination name
// stands for standard output, and reads as the empty string in the comparison
// of the texts.
bool DestinationIsSource(const std::string& source_name, const std::optional<std::string>& destination_name);
