#pragma once

#include <string>
#include <string_view>

// UTF-8, as the shared code holds every text, to UTF-16, as Windows takes it.
std::wstring Wide(std::string_view text);

// UTF-16 from Windows to UTF-8.
std::string Utf8(std::wstring_view text);

// A file name as the file functions take it: made absolute and given the
// \\?\ prefix, so that a path longer than MAX_PATH works. A name that cannot
// be made absolute is left as it is.
std::wstring FileName(const std::string& name);
