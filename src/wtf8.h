#pragma once

#include <optional>
#include <string>
#include <string_view>

// Texts as the shared code holds them, in WTF-8: UTF-8 that also carries a
// lone surrogate, which a Windows name may hold, as the three bytes of its
// code point, so that every UTF-16 text comes back as it was.

// WTF-8 to UTF-16. None where text is not WTF-8 in its one shortest form,
// or holds a NUL: the system would take the text to end there.
std::optional<std::u16string> Utf16OfWtf8(std::string_view text);

// UTF-16, lone surrogates and all, to WTF-8.
std::string Wtf8OfUtf16(std::u16string_view text);
