#pragma once
// One request head in, one response out: status, the head bytes and where the body comes from.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/server/page_folder.h"

namespace kelvora {

// Bodies up to this size are read into memory and written with the head in one write;
// larger ones go from the file to the socket with sendfile(2): the same bytes on the wire,
// without a pass through memory.
inline constexpr std::uint64_t kInMemoryBodyLimit = 256 * 1024;

struct Response {
  // 0 when no descriptor was free to open the file: nothing is answered yet, and the same
  // head is worth handling again once connections have closed.
  int status = 0;
  std::string head;  // status line and headers, ending in CR LF CR LF
  std::string body;  // bytes that follow the head directly
  OpenedFile file;   // then, for a large file, `file.size` bytes of it from offset 0
};

// `port` is the one the listener is bound to; a Host header must name it.
Response respond(const PageFolder& folder, std::uint16_t port, std::string_view head);

}  // namespace kelvora
