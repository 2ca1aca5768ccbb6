#pragma once

#include <string>
#include <string_view>

// Texts as the shared code holds them, in WTF-8: UTF-8 that also carries a
// lone surrogate, which a Windows name may hold, as the three bytes of its
// code point, so that every UTF-16 name comes back as it was.

// WTF-8 to UTF-16, as Windows takes it. Empty when text is not WTF-8.
std::wstring Wide(std::string_view text);

// UTF-16 from Windows to WTF-8.
std::string Utf8(std::wstring_view text);

// A file name as the file functions take it: made absolute and given the
// \\?\ prefix, so that a path longer than MAX_PATH works. A name that cannot
// be made absolute is left as it is; empty when the name is not WTF-8.
std::wstring FileName(const std::string& name);

// Whether a full name is a named pipe's (\\.\pipe\...), in any letter case.
bool IsPipeName(const std::wstring& path);
