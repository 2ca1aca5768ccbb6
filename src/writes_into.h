#pragma once

#include <optional>
#include <string>
#include <vector>

#include "footing.h"

// Tells whether writing what destination rests on could change the bytes of
// what source rests on: something is all of the one and all or a part of the
// other. Two parts of one thing (two files of one file system, two
// partitions of one disk) do not meet. A walk that gave up on either side
// meets everything, as what it did not see may be anything.
bool WritesInto(const std::vector<Footing>& destination, const std::vector<Footing>& source);

// What the run's two files rest on, each walked once: the source by its
// name; the destination by its name, or, where it does not exist yet, the
// folder it would be made in; or standard output when there is no name.
struct CopyFootings {
  std::vector<Footing> source;
  std::vector<Footing> destination;
};
CopyFootings FootingsOfCopy(const std::string& source_name, const std::optional<std::string>& destination_name);

// Tells whether the destination is the source: the names are equal as text,
// or writing the destination (or making it, where it does not exist yet)
// could change the source (see WritesInto). No destination name stands for
// standard output, which no name is equal to as text.
bool DestinationIsSource(const std::string& source_name, const std::optional<std::string>& destination_name,
                         const CopyFootings& footings);

// Tells whether standard error writes into the source or the destination
// (standard output when there is no destination name), where the console's
// text would change the one or end up in the other. Only what is seen of
// each counts here: a walk that gave up meets nothing.
bool ConsoleWritesIntoFiles(const CopyFootings& footings);
