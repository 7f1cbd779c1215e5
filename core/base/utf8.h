#pragma once
// UTF-8 as the app meets it from outside: request heads, a service's answer, a tool's output.
// Portable (ICU's header-only macros), shared by the file server and the chat clients.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora::utf8 {

// The bytes as text: each maximal ill-formed subsequence becomes one U+FFFD (Unicode's
// recommended practice, the one the WHATWG decoder follows too). Valid input comes back as
// it went in, uncopied.
std::string decodeLossy(std::string bytes);
std::string decodeLossy(std::string_view bytes);

bool isValid(std::string_view bytes);

// Byte length of the first character of valid UTF-8 text (0 for empty text).
std::size_t firstCharLength(std::string_view text);

}  // namespace kelvora::utf8
