// WTF-8 both ways. The first byte says which way: odd, the rest is any
// UTF-16 text (lone surrogates too, two bytes a unit), which must come back
// as it was; even, the rest is any bytes, which are WTF-8 only if they come
// back as they were, and never with a NUL.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "require.h"
#include "wtf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1U) != 0) {
    std::u16string units;
    for (std::size_t at = 1; at + 1 < size; at += 2) units += static_cast<char16_t>(data[at] | (data[at + 1] << 8U));
    const std::string text = Wtf8OfUtf16(units);
    const std::optional<std::u16string> back = Utf16OfWtf8(text);
    // A text with a NUL is refused on the way back, and only it.
    Require(units.find(u'\0') != std::u16string::npos ? !back : back == units);
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (const std::optional<std::u16string> units = Utf16OfWtf8(bytes)) {
    Require(bytes.find('\0') == std::string_view::npos);
    Require(Wtf8OfUtf16(*units) == bytes);
  }
  return 0;
}
