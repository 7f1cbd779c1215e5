#pragma once
// What a connection does after each read while it collects the request head.
#include <cstddef>
#include <string_view>

namespace kelvora {

inline constexpr std::size_t kReadSize = 16384;
// A buffer larger than this without CR LF CR LF is given up on.
inline constexpr std::size_t kHeadLimit = 65536;

struct HeadScan {
  enum class Next { Respond, Close, ReadMore };
  Next next;
  std::size_t headLength = 0;  // bytes before the terminator, when Next::Respond
};

// `searchedUpTo` is the buffer's size before the last read: a terminator cannot lie wholly
// below it minus three bytes, so the result is the same as a search from the first byte.
// The terminator is looked for before the end of the stream and the limit are honoured, so
// a head that arrives with the end of the stream or beyond the limit is still answered.
HeadScan scanHead(std::string_view buffer, std::size_t searchedUpTo, bool streamEnded);

}  // namespace kelvora
