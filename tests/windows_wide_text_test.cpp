// Names between the shared code's WTF-8 and Windows's UTF-16, both ways.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "wide_text.h"

namespace {

struct BothWaysCase {
  const char* name;
  std::string narrow;
  std::wstring wide;
};

TEST(WideText, EveryNameComesBackAsItWas) {
  const std::vector<BothWaysCase> cases = {
      {"nothing", "", L""},
      {"ASCII", "name.txt", L"name.txt"},
      {"two bytes", "caf\xC3\xA9", L"caf\u00E9"},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
      {"four bytes, a surrogate pair", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"the last code point", "\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},
      // A Windows name may hold a surrogate without its other half.
      {"a lone high surrogate", "a\xED\xA0\x80", L"a\xD800"},
      {"a lone low surrogate", "\xED\xB0\x80z", L"\xDC00z"},
      {"a low surrogate before a high one", "\xED\xBF\xBF\xED\xA0\x80", L"\xDFFF\xD800"},
  };
  for (const BothWaysCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Wide(c.narrow) == c.wide);
    EXPECT_EQ(Utf8(c.wide), c.narrow);
  }
}

struct NotWtf8Case {
  const char* name;
  std::string text;
};

TEST(WideText, TextThatIsNoWtf8IsNoName) {
  const std::vector<NotWtf8Case> cases = {
      {"a lead byte cut short", "ab\xC3"},
      {"a continuation byte alone", "\x80"},
      {"a byte no UTF-8 has", "\xFF"},
      {"a longer form than the shortest", "\xC0\xAF"},
      {"past the last code point", "\xF4\x90\x80\x80"},
      // Its pair has one form only, the four bytes.
      {"a surrogate pair written as two surrogates", "\xED\xA0\xBD\xED\xB8\x80"},
      // The system would name the file by what comes before it.
      {"a NUL inside", std::string("name\0.txt", 9)},
  };
  for (const NotWtf8Case& c : cases) EXPECT_TRUE(Wide(c.text).empty()) << c.name;
}

}  // namespace
