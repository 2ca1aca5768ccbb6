/*
 * Decides whether writing a destination could change the source, by comparing the storage each one
 * rests on.
 */
#include "same_file.h"

#include <algorithm>

bool WritesInto(const std::vector<Footing>& destination, const std::vector<Footing>& source) {
  const auto unknown = [](const Footing& footing) { return footing.unknown; };
  // One unknown footing on either side is enough for a yes, whatever the others are.
  if (std::any_of(destination.begin(), destination.end(), unknown) ||
      std::any_of(source.begin(), source.end(), unknown)) {
    return true;
  }
  return std::any_of(destination.begin(), destination.end(), [&](const Footing& written) {
    return std::any_of(source.begin(), source.end(), [&](const Footing& read) {
      // Two files on one disk are each only a part of it and do not meet there; the whole disk
      // meets either.
      return written.storage == read.storage && (written.whole || read.whole);
    });
  });
}

bool DestinationIsSource(const std::string& source_name, const std::optional<std::string>& destination_name) {
  if (source_name == destination_name.value_or("")) return true;
  std::vector<Footing> destination = destination_name ? FootingOfName(*destination_name) : FootingOfStandardOutput();
  // Making the file would change its folder, and what that rests on.
  if (destination.empty() && destination_name) destination = FootingOfNewFile(*destination_name);
  // With no footing for the destination the answer is no, and the source is not looked up.
  return !destination.empty() && WritesInto(destination, FootingOfName(source_name));
}
