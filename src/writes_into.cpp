#include "writes_into.h"

#include <algorithm>
#include <vector>

namespace {

// Two places on one storage overlap where either is all of it. Two parts
// overlap where both extents are known and share a byte, or where only one
// is known: a part of no known extent (a file on a file system over the
// whole disk) may lie anywhere, though two such parts are kept apart by
// what keeps them (two files of one file system).
bool Overlap(const Footing& written, const Footing& read) {
  if (written.whole || read.whole) return true;
  if (!written.extent || !read.extent) return written.extent.has_value() != read.extent.has_value();
  return written.extent->start < read.extent->start + read.extent->length &&
         read.extent->start < written.extent->start + written.extent->length;
}

}  // namespace

bool WritesInto(const std::vector<Footing>& destination, const std::vector<Footing>& source) {
  const auto unknown = [](const Footing& footing) { return footing.unknown; };
  if (std::ranges::any_of(destination, unknown) || std::ranges::any_of(source, unknown)) {
    return true;
  }
  return std::ranges::any_of(destination, [&](const Footing& written) {
    return written.reach != Reach::OnlyRead && std::ranges::any_of(source, [&](const Footing& read) {
             const bool changes_what_is_read =
                 read.reach != Reach::CopyUpFolder || written.reach == Reach::ReadAndWritten;
             return changes_what_is_read && written.storage == read.storage && Overlap(written, read);
           });
  });
}

namespace {

// What a walk saw, without the unknown that lies below where it gave up.
std::vector<Footing> Seen(std::vector<Footing> footing) {
  std::erase_if(footing, [](const Footing& place) { return place.unknown; });
  return footing;
}

}  // namespace

CopyFootings FootingsOfCopy(const std::string& source_name, const std::optional<std::string>& destination_name) {
  CopyFootings footings{.source = FootingOfName(source_name),
                        .destination = destination_name ? FootingOfName(*destination_name) : FootingOfStandardOutput()};
  // Making the file would change its folder, and what that rests on.
  if (footings.destination.empty() && destination_name) footings.destination = FootingOfNewFile(*destination_name);
  return footings;
}

bool DestinationIsSource(const std::string& source_name, const std::optional<std::string>& destination_name,
                         const CopyFootings& footings) {
  if (destination_name == source_name) return true;
  return !footings.destination.empty() && WritesInto(footings.destination, footings.source);
}

bool ConsoleWritesIntoFiles(const CopyFootings& footings) {
  // Only what is seen of both counts: a deep stack of devices is no reason to say nothing.
  const std::vector<Footing> console = Seen(FootingOfStandardError());
  return !console.empty() &&
         (WritesInto(console, Seen(footings.source)) || WritesInto(console, Seen(footings.destination)));
}
