#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native_file.h"

// Where bytes are kept: a file, by its volume and its number on it, or a
// device, by its number (file 0). A volume of 0 is one the system did not
// tell: then the file's number alone decides.
struct Storage {
  bool is_device = false;
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;
  std::uint64_t file = 0;

  bool operator==(const Storage& other) const {
    return is_device == other.is_device && file_high == other.file_high && file == other.file &&
           (volume == other.volume || volume == 0 || other.volume == 0);
  }
};

// Where a part lies on its storage, in bytes, where the system tells it (a
// partition on its disk).
struct Extent {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// How a name's bytes reach a place. A layer that a file only shows through
// (an overlay's lower one) is read and never written through the name. The
// folder that a write first copies such a file into (the overlay's upper
// one) is written through the name, and changes what the name shows only
// where a file is put there by another way than that copy.
enum class Reach { ReadAndWritten, OnlyRead, CopyUpFolder };

// One place that a name's bytes are kept in: all of the storage, or a part,
// at an extent where one is known. Unknown where a walk gave up before it
// reached the bottom, or could not read what it needed: what lies below may
// be anything, so it meets everything.
struct Footing {
  Storage storage;
  bool whole = false;
  bool unknown = false;
  std::optional<Extent> extent;
  Reach reach = Reach::ReadAndWritten;
};

// How many layers below a name a walk follows; deeper ones are unknown.
inline constexpr int FootingDepthLimit = 16;

// Everything that the bytes of a file rest on, walked down as far as the
// platform tells: the file itself (whole) and what holds it. Empty when the
// file cannot be found or asked.
std::vector<Footing> FootingOfName(const std::string& name);
// What a file not yet made under name would rest on: the folder it would be
// made in, every link of the name followed, and what that folder rests on.
std::vector<Footing> FootingOfNewFile(const std::string& name);
// What the process's standard output rests on; empty when it cannot be asked.
std::vector<Footing> FootingOfStandardOutput();
// What the process's standard error rests on; empty when it cannot be asked.
std::vector<Footing> FootingOfStandardError();
// What the open file rests on; empty when it cannot be asked.
std::vector<Footing> FootingOfOpenFile(NativeHandle file);
