/*
 * Builds the head sent before a response body and picks a media type from a file path.
 * responseHead looks up the status phrase itself but takes type and length from its caller, so
 * contentTypeFor must run before it when a file is served.
 */
#include "core/server/wire_format.h"

#include <array>
#include <utility>

namespace kelvora {

std::string_view contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  }};
  // Dropping the folders first keeps their dots out: "v1.2/readme" has no extension and gets the
  // octet-stream default, while "a.b/X.PNG" yields "png".
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  std::string extension;
  if (dot != std::string_view::npos) {
    // ASCII lower-casing suffices: every extension in the table is ASCII.
    for (char c : name.substr(dot + 1))
      extension += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    for (const auto& [known, type] : kTypes) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    // Any status without its own case reads as "OK", so a new error status needs a case here.
    default:
      return "OK";
  }
}

std::string responseHead(int status, std::string_view contentType, std::uint64_t contentLength) {
  std::string head;
  head.reserve(160);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += reasonPhrase(status);
  head += "\r\nContent-Type: ";
  head += contentType;
  head += "\r\nContent-Length: ";
  head += std::to_string(contentLength);
  // The text ends with the blank line that closes the head, so the body's bytes can follow
  // directly.
  head +=
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace kelvora
