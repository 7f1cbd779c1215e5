// The text helpers of the chat clients, as tables of the cases that break naive code.
#include "core/base/utf8.h"
#include "core/bridge/text_graphemes.h"
#include "core/bridge/text_trim.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvora {
namespace {

using namespace std::string_literals;

const std::string fffd = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"plain {\"a\":1}", "plain {\"a\":1}"},
      {"中文 ü 😀", "中文 ü 😀"},
      {"a\0b"s, "a\0b"s},  // NUL is valid UTF-8
      {"a\xFF"
       "b",
       "a" + fffd + "b"},  // never a lead byte
      {"\x80", fffd},      // lone continuation byte
      {"\xE4\xB8", fffd},  // truncated at the end
      {"\xE4\xB8"
       "a",
       fffd + "a"},  // truncated in the middle
      {"\xF0\x9F\x98"
       "x",
       fffd + "x"},                                     // truncated 4-byte sequence
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"ok\xE4\xB8\xAD\xFFok", "ok中" + fffd + "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::decodeLossy(c.bytes), c.text) << c.bytes;
}

TEST(TrimWhitespaceAndNewlines, RemovesUnicodeSpacesAndLineBreaksAtBothEndsOnly) {
  const struct {
    std::string text, trimmed;
  } cases[] = {
      {"sk-abc", "sk-abc"},
      {"  sk-abc \n", "sk-abc"},
      {"\t\v\f\r\nsk-abc\r\n", "sk-abc"},
      {"\u3000\u00A0\u1680sk-abc\u2003\u202F", "sk-abc"},  // space separators (Zs)
      {"\u0085sk-abc\u2028\u2029", "sk-abc"},              // NEL, line and paragraph separators
      {"sk a\nb", "sk a\nb"},                              // inside stays
      {"\u200Bsk-abc\uFEFF", "\u200Bsk-abc\uFEFF"},        // format characters are not space
      {" \n\u3000 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
}

TEST(FirstGraphemeClusters, CutsBetweenUserPerceivedCharactersOnly) {
  const std::string family = "👩\u200D👩\u200D👧\u200D👦";
  const struct {
    std::string text;
    std::size_t count;
    std::string first;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"ab", 300, "ab"},
      {"", 300, ""},
      {"abc", 0, ""},
      {"🇨🇳🇺🇸🇯🇵", 2, "🇨🇳🇺🇸"},                           // regional-indicator pairs
      {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},  // combining marks
      {family + "x", 1, family},                       // ZWJ sequence
      {"👍🏽!", 1, "👍🏽"},                    // skin-tone modifier
      {"\r\nx", 1, "\r\n"},
      {"\u1100\u1161\u11A8가", 1, "\u1100\u1161\u11A8"},  // conjoining jamo syllable
      {"中文字", 2, "中文"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(firstGraphemeClusters(c.text, c.count), c.first) << c.text << " / " << c.count;
}

}  // namespace
}  // namespace kelvora
