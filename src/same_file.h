#pragma once

#include <sys/stat.h>

#include <string>

// Tells whether two stat results describe one file.
bool SameFile(const struct stat& a, const struct stat& b);

// Tells whether the destination is the source: the names are equal as text,
// or both lead to one existing file. An empty destination name stands for
// standard output.
bool DestinationIsSource(const std::string& source_name, const std::string& destination_name);
