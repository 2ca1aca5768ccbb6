#pragma once

#include <cstddef>
#include <string>

#include "unique_fd.h"

// Every byte of the copy is its source byte lowered by this, modulo 256.
inline constexpr unsigned char ShiftAmount = 42;

// 0 when the source was opened, otherwise the errno of the failed open.
using OpenStatus = int;

enum class CopyStatus { Copied, ReadFailed, WriteFailed };

// Opens the existing file name for reading and writing, never creating it.
// Returns 0 and hands the descriptor to source, or the errno of the failure.
OpenStatus OpenSource(const std::string& name, UniqueFd& source);

// Writes the shifted copy of source to the file destination_name, created or
// truncated, or to standard output when the name is empty; then closes both
// (standard output stays open). Copies at most the size the source has when
// the copy starts and stops early at its end. Refuses, writing nothing, a
// destination that turns out to be the source. Returns Copied, or which side
// failed.
CopyStatus ShiftCopy(UniqueFd source, const std::string& destination_name);
