#pragma once
// Trimming as the key lookup needs it: Unicode white space and line breaks at both ends.
#include <string_view>

namespace kelvora {

// The text without Unicode white space (space separators, tab, line breaks U+000A to U+000D,
// U+0085, U+2028, U+2029) at either end. The input is valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

}  // namespace kelvora
