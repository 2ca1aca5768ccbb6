#pragma once

#include <optional>
#include <string>
#include <string_view>

// The shared code's WTF-8 (wtf8.h) as Windows takes it, in UTF-16. Empty
// when text is not WTF-8 or holds a NUL.
std::wstring Wide(std::string_view text);

// UTF-16 from Windows to WTF-8.
std::string Utf8(std::wstring_view text);

// A file name as the file functions take it: made absolute and given the
// \\?\ prefix, so that a path longer than MAX_PATH works. A name that cannot
// be made absolute is left as it is; empty when the name is not WTF-8.
std::wstring FileName(const std::string& name);

// The name of the named pipe that a full name leads to (\\.\pipe\NAME or
// \\?\pipe\NAME, in any letter case), or none where it leads to no pipe.
std::optional<std::wstring> PipeName(const std::wstring& path);
