#pragma once
// The bytes of every response head: status line, the fixed header set in its order, and the
// content type chosen by the file's extension.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

inline constexpr std::string_view kNotFoundBody = "Not Found";
inline constexpr std::string_view kNotAllowedBody = "Method Not Allowed";
inline constexpr std::string_view kPlainText = "text/plain";

// By the lower-cased text after the last "." of the path's last component.
std::string_view contentTypeFor(std::string_view path);

std::string_view reasonPhrase(int status);

std::string responseHead(int status, std::string_view contentType, std::uint64_t contentLength);

}  // namespace kelvora
