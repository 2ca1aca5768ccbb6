#pragma once

#include <sys/types.h>

// The one file of the failing file system: its size, and how much of it
// reads before every read fails with EIO. Byte i of it is i modulo 256.
inline constexpr const char* FailingFileName = "file";
inline constexpr off_t FailingFileSize = off_t{1024} * 1024;
inline constexpr off_t FailingFileReadable = off_t{200} * 1024;
