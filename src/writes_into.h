#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "footing.h"

// Tells whether writing what destination rests on could change the bytes of
// what source rests on. Each footing is a tree: the name's own file, and
// below it what holds it. A place of the one meets a place of the other as
// their two ways up to the names tell:
// - never where the write only reads its place (an overlay's lower layer);
//   where the place read is written only by a copy-up, never by another
//   copy-up, nor by a file of another path;
// - never where the two ways pass through two different files of one
//   volume: writing one file changes no byte of another;
// - where either is a place the walk could not reach, where the other may
//   be what its bound (see Bound) says may lie there;
// - else where the two are one storage, all of the one and all or a part of
//   the other, or two parts whose extents may share a byte (a part whose
//   extent is not known meets every part), and, where both are parts held
//   for one place, only where that place's parts meet.
bool WritesInto(const std::vector<Footing>& destination, const std::vector<Footing>& source);

// Tells whether one and other are shown to be the same file: each is one
// whole file, told by a volume and a number, and those are equal. Where a
// walk gave up or a volume was not told nothing is shown, though WritesInto
// takes the two to meet: a removal needs proof where a refusal needs doubt.
bool ShownToBeOneFile(const std::vector<Footing>& one, const std::vector<Footing>& other);

// What tells which whole files of a footing are images (MarkImages, or the
// same asked of a system other than this one).
using ImageMarker = std::function<void(std::vector<Footing>&)>;

// WritesInto, once each side's paths and images are told where a bounded
// unknown on the other side asks for them.
bool WritesIntoAsSeen(std::vector<Footing> destination, std::vector<Footing> source,
                      const ImageMarker& mark = MarkImages);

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
                         const CopyFootings& footings, const ImageMarker& mark = MarkImages);

// Tells whether standard error writes into the source or the destination
// (standard output when there is no destination name), where the console's
// text would change the one or end up in the other. Only what is seen of
// each counts here: a walk that gave up meets nothing.
bool ConsoleWritesIntoFiles(const CopyFootings& footings);
