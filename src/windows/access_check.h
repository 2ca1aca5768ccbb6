#pragma once

#include <string>

// Tells whether the user may both read and write the file path, as its
// access rights say, without opening it for writing. Where the file system
// keeps no rights, or the system cannot tell, true: the attributes decide.
bool RightsLetReadAndWrite(const std::wstring& path);
