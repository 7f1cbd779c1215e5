#pragma once
// Cutting texts by user-perceived characters (extended grapheme clusters), so that a cut
// never splits a flag, an accented letter or an emoji sequence.
#include <cstddef>
#include <string_view>

namespace kelvora {

// The first `count` extended grapheme clusters of a valid UTF-8 text; the whole text when
// it has fewer.
std::string_view firstGraphemeClusters(std::string_view text, std::size_t count);

}  // namespace kelvora
