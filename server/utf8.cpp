/*
 * Walks bytes with ICU's U8_NEXT, which moves the index past one character or one ill-formed
 * sequence and sets a negative value for the latter. Repairing uses both results, checking only
 * the value, and measuring only the index.
 */
#include "server/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace kelvora::utf8 {

std::string decodeLossy(std::string_view bytes) {
  if (isValid(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // The length bound makes a character cut off at the end count as ill-formed instead of being
    // read past the buffer.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // The replacement takes three bytes, so "a", 0xFF, "b" grows from 3 bytes to 5.
      text += "\xEF\xBF\xBD";
    } else {
      text.append(bytes.substr(start, i - start));
    }
  }
  return text;
}

bool isValid(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    // ASCII bytes are complete characters and skip the decoder.
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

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
