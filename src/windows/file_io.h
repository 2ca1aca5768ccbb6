#pragma once

#include <cstddef>
#include <span>

#include "native_file.h"
#include "status.h"

// Writes all of data to file, looping over short writes; a write that wrote
// nothing fails.
Status WriteAll(NativeHandle file, std::span<const std::byte> data);

// Whether handle is the console's: GetConsoleMode answers for it, or, for a
// handle opened for writing only (GetConsoleMode needs reading), writing no
// characters to it as console text succeeds, as it does on no other file.
bool IsConsoleHandle(NativeHandle handle);
