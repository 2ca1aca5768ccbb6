#pragma once

#include <cstddef>
#include <span>

#include "native_file.h"
#include "status.h"

// Writes all of data to file, looping over short writes; a write that wrote
// nothing fails.
Status WriteAll(NativeHandle file, std::span<const std::byte> data);
