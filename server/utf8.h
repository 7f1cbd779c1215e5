#pragma once
// UTF-8 checks for request heads and decoded targets.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora::utf8 {

// The bytes as text: each ill-formed sequence becomes U+FFFD (maximal-subpart rule).
std::string decodeLossy(std::string_view bytes);

bool isValid(std::string_view bytes);

// Byte length of the first character of valid UTF-8 text (0 for empty text).
std::size_t firstCharLength(std::string_view text);

}  // namespace kelvora::utf8
