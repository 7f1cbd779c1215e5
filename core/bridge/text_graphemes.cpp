/*
 * Steps ICU's character break iterator over the UTF-8 text to find a byte offset, and returns a
 * view of the caller's bytes before it.
 */
#include "core/bridge/text_graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>

namespace kelvora {

namespace {

struct UTextClose {
  void operator()(UText* t) const { utext_close(t); }
};
struct BreakIteratorClose {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

}  // namespace

std::string_view firstGraphemeClusters(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(0, 0);
  UErrorCode status = U_ZERO_ERROR;
  // UText over the UTF-8 bytes: the iterator's offsets are byte offsets, no UTF-16 copy.
  std::unique_ptr<UText, UTextClose> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
  std::unique_ptr<UBreakIterator, BreakIteratorClose> breaks(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  // ICU calls do nothing once status holds a failure, so one check covers both opens.
  if (U_FAILURE(status)) return text;
  ubrk_setUText(breaks.get(), utext.get(), &status);
  if (U_FAILURE(status)) return text;

  std::int32_t boundary = ubrk_first(breaks.get());
  // For "éa" with é as U+00E9, the boundaries are 2 and 3: a count of 1 keeps two bytes, and a
  // count of 3 meets UBRK_DONE and keeps everything.
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t next = ubrk_next(breaks.get());
    if (next == UBRK_DONE) return text;
    boundary = next;
  }
  return text.substr(0, static_cast<std::size_t>(boundary));
}

}  // namespace kelvora
