#pragma once

#include <optional>
#include <string>
#include <vector>

#include "native_file.h"
#include "rights.h"

// The rights of source: the entries of its DACL that apply to it, inherited
// ones included, each made its own and with GENERIC_ALL spelt out, so that
// execute can be taken out of it. No access list where source has no DACL
// (every user may use it) or the system keeps no rights; unreadable where
// the DACL cannot be read.
FileRights RightsOfFile(NativeHandle source);

// A self-relative security descriptor whose DACL is entries, protected from
// the folder's, as a new file is made with it; none where it cannot be made.
std::optional<std::string> SecurityDescriptorOf(const std::vector<AccessEntry>& entries);
