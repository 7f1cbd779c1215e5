/*
 * Checks and repairs UTF-8 with ICU's macros. One scan looks for the first ill-formed sequence:
 * text is valid when the scan reaches the end, and the lossy decoder then returns its input as it
 * is. Otherwise the decoder keeps the bytes before that point and re-encodes the rest character by
 * character.
 */
#include "core/base/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace kelvora::utf8 {
namespace {

// Index of the first ill-formed sequence, or size when there is none.
std::size_t firstInvalid(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::int64_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // The macro has already moved i past the bad bytes, so the index saved before it is the
    // answer.
    if (c < 0) return static_cast<std::size_t>(start);
  }
  return bytes.size();
}

}  // namespace

std::string decodeLossy(std::string bytes) {
  const std::size_t bad = firstInvalid(bytes);
  if (bad == bytes.size()) return bytes;

  std::string text;
  // U+FFFD takes three bytes, so one bad byte can grow to three; the extra half saves most
  // regrowth and is no limit.
  text.reserve(bytes.size() + bytes.size() / 2);
  text.append(bytes, 0, bad);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  auto i = static_cast<std::int64_t>(bad);
  while (i < length) {
    UChar32 c;
    // ICU advances over the maximal subpart of an ill-formed sequence and yields U+FFFD.
    U8_NEXT_OR_FFFD(s, i, length, c);
    char encoded[U8_MAX_LENGTH];
    std::int32_t n = 0;
    // This macro checks nothing; c is a decoded character or U+FFFD by now.
    U8_APPEND_UNSAFE(encoded, n, c);
    text.append(encoded, static_cast<std::size_t>(n));
  }
  return text;
}

std::string decodeLossy(std::string_view bytes) { return decodeLossy(std::string(bytes)); }

bool isValid(std::string_view bytes) { return firstInvalid(bytes) == bytes.size(); }

std::size_t firstCharLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, length, c);
  return static_cast<std::size_t>(i);
}

}  // namespace kelvora::utf8
