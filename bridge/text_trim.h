#pragma once
// Trimming as the key lookup needs it: Unicode white space and line breaks at both ends.
#include <string_view>

namespace kelvora {

// True for the characters trimmed: Unicode space separators (Zs), tab, the line breaks
// U+000A to U+000D, NEXT LINE U+0085, LINE SEPARATOR U+2028 and PARAGRAPH SEPARATOR U+2029.
bool isWhitespaceOrNewline(char32_t c);

// The text without those characters at either end. The input is valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

}  // namespace kelvora
