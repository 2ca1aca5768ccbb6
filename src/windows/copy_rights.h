#pragma once

#include <optional>
#include <string>

#include "native_file.h"

// The rights a new copy of source is made with, as a self-relative security
// descriptor: the source's DACL as it applies to the source, inherited
// entries included, protected from its folder's and without execute, so
// that nobody may read the copy who may not read the source. None where the
// source has no DACL (every user may use it) or the system keeps no rights:
// then the copy takes its folder's rights like any new file.
std::optional<std::string> CopyDacl(NativeHandle source);
