#pragma once

#include <cstddef>
#include <span>

#include "native_file.h"

// Writes all of data to file, looping over short writes. Returns false when
// a write failed or wrote nothing.
bool WriteAll(NativeHandle file, std::span<const std::byte> data);
