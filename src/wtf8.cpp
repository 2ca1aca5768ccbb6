/*
 * Converts names between WTF-8 and UTF-16. Utf16OfWtf8 pulls code points one at a time from
 * NextCodePoint, which moves the caller's offset on, and splits those past 0xFFFF into surrogate
 * pairs. Wtf8OfUtf16 joins such pairs again and leaves the bytes to AppendUtf8. Only the first
 * direction can refuse its input; the second takes any units, even a zero that the first would
 * refuse.
 */
#include "wtf8.h"

#include <cstddef>

namespace {

constexpr char32_t HighSurrogates = 0xD800;
constexpr char32_t LowSurrogates = 0xDC00;
constexpr char32_t SurrogatesEnd = 0xE000;
constexpr char32_t SupplementaryPlanes = 0x10000;
constexpr char32_t LastCodePoint = 0x10FFFF;

// The code point that starts at text[at], moving at past it; none where the
// bytes are no shortest form of a code point.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& at) {
  // The caller must keep at below text.size(). The unsigned cast keeps bytes from 0x80 up from
  // turning negative.
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  std::size_t more = 0;
  char32_t code = 0;
  if ((lead & 0xE0U) == 0xC0U) {
    more = 1;
    code = lead & 0x1FU;
  } else if ((lead & 0xF0U) == 0xE0U) {
    more = 2;
    code = lead & 0x0FU;
  } else if ((lead & 0xF8U) == 0xF0U) {
    more = 3;
    code = lead & 0x07U;
  } else {
    return std::nullopt;
  }
  // at is never past the end here, so the subtraction cannot wrap.
  if (text.size() - at < more) return std::nullopt;
  for (std::size_t i = 0; i < more; ++i) {
    const auto next = static_cast<unsigned char>(text[at++]);
    if ((next & 0xC0U) != 0x80U) return std::nullopt;
    code = (code << 6U) | (next & 0x3FU);
  }
  // Indexed by the count of continuation bytes: C0 80 decodes to 0, below 0x80, and is refused.
  // Surrogates pass, as WTF-8 needs.
  constexpr char32_t Shortest[] = {0, 0x80, 0x800, SupplementaryPlanes};
  if (code < Shortest[more] || code > LastCodePoint) return std::nullopt;
  return code;
}

void AppendUtf8(char32_t code, std::string& text) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0U | (code >> 6U));
    text += static_cast<char>(0x80U | (code & 0x3FU));
  } else if (code < SupplementaryPlanes) {
    text += static_cast<char>(0xE0U | (code >> 12U));
    text += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    text += static_cast<char>(0x80U | (code & 0x3FU));
  } else {
    text += static_cast<char>(0xF0U | (code >> 18U));
    text += static_cast<char>(0x80U | ((code >> 12U) & 0x3FU));
    text += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
    text += static_cast<char>(0x80U | (code & 0x3FU));
  }
}

}  // namespace

std::optional<std::u16string> Utf16OfWtf8(std::string_view text) {
  std::u16string wide;
  // Enough for any text, as no code point gives more units than it has bytes.
  wide.reserve(text.size());
  bool after_high_surrogate = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<char32_t> code = NextCodePoint(text, at);
    if (!code || *code == 0) return std::nullopt;
    // A pair of surrogates has one form, its code point's four bytes, so
    // that two texts never name one file.
    const bool low_surrogate = *code >= LowSurrogates && *code < SurrogatesEnd;
    // ED A0 BD ED B8 80 spells D83D DE00 as two halves and is refused; F0 9F 98 80 is its one
    // form.
    if (after_high_surrogate && low_surrogate) return std::nullopt;
    after_high_surrogate = *code >= HighSurrogates && *code < LowSurrogates;
    if (*code < SupplementaryPlanes) {
      wide += static_cast<char16_t>(*code);
    } else {
      // For 0x1F600 the offset is 0xF600, giving D800 + 3D and DC00 + 200.
      const char32_t offset = *code - SupplementaryPlanes;
      wide += static_cast<char16_t>(HighSurrogates + (offset >> 10U));
      wide += static_cast<char16_t>(LowSurrogates + (offset & 0x3FFU));
    }
  }
  return wide;
}

std::string Wtf8OfUtf16(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto unit = static_cast<char32_t>(text[at]);
    // The bound is tested before the next unit is read, so a high surrogate at the end counts as
    // lone.
    const bool pair = unit >= HighSurrogates && unit < LowSurrogates && at + 1 < text.size() &&
                      static_cast<char32_t>(text[at + 1]) >= LowSurrogates &&
                      static_cast<char32_t>(text[at + 1]) < SurrogatesEnd;
    if (!pair) {
      // A lone surrogate is written as any other code point of its plane.
      AppendUtf8(unit, narrow);
      continue;
    }
    // Steps over the low half, which the loop would otherwise write again.
    const auto low = static_cast<char32_t>(text[++at]);
    AppendUtf8(SupplementaryPlanes + ((unit - HighSurrogates) << 10U) + (low - LowSurrogates), narrow);
  }
  return narrow;
}
