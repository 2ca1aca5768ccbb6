#pragma once

#include "unique_fd.h"

// A file as this platform names it (a descriptor), and its owner.
using NativeHandle = int;
using NativeFile = UniqueFd;
