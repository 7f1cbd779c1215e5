#pragma once
// Bytes from outside (a service's answer, a tool's output) become text the way the page
// expects it: valid UTF-8, each ill-formed sequence replaced by one U+FFFD.
#include <string>

namespace kelvora {

// Replaces each maximal ill-formed subsequence with U+FFFD (Unicode's recommended practice,
// the one the WHATWG decoder follows too). Valid input comes back as it went in, uncopied.
std::string decodeUtf8Lossy(std::string bytes);

}  // namespace kelvora
