#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native_file.h"

// Where bytes are kept: a file, by its volume and its number on it, or a
// device, by its number (file 0).
struct Storage {
  bool is_device = false;
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;
  std::uint64_t file = 0;

  bool operator==(const Storage&) const = default;
};

// One place that a name's bytes are kept in: all of the storage, or a part.
struct Footing {
  Storage storage;
  bool whole = false;
};

// Everything that the bytes of a file rest on, walked down as far as the
// platform tells: the file itself (whole) and what holds it. Empty when the
// file cannot be found or asked.
std::vector<Footing> FootingOfName(const std::string& name);
// What a file not yet made under name would rest on: its folder, and what
// the folder rests on.
std::vector<Footing> FootingOfNewFile(const std::string& name);
std::vector<Footing> FootingOfStandardOutput();
std::vector<Footing> FootingOfOpenFile(NativeHandle file);
