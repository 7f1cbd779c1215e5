/*
 * Looks for the end of a request head and, without one, chooses between closing and reading on.
 */
#include "core/server/head_reader.h"

namespace kelvora {

HeadScan scanHead(std::string_view buffer, std::size_t searchedUpTo, bool streamEnded) {
  // With 10 bytes searched, it starts at 7.
  const std::size_t from = searchedUpTo > 3 ? searchedUpTo - 3 : 0;
  if (from < buffer.size()) {
    const std::size_t at = buffer.find("\r\n\r\n", from);
    if (at != std::string_view::npos) return {HeadScan::Next::Respond, at};
  }
  if (streamEnded) return {HeadScan::Next::Close};
  if (buffer.size() > kHeadLimit) return {HeadScan::Next::Close};
  return {HeadScan::Next::ReadMore};
}

}  // namespace kelvora
