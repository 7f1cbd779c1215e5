#pragma once
// Scheme, host and port of a URL, read the one way the bridge's sender check and the navigation
// rules both compare them. The scheme is lower-cased (as the engine writes it); the host is
// compared as the text it is, with no name resolution or rewriting.
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

struct URLParts {
  std::optional<std::string> scheme;
  std::optional<std::string> host;

  bool operator==(const URLParts&) const = default;
};

// Scheme and host of a URL as the engine writes it. An empty text has neither; an empty host
// (file:///x) counts as none.
URLParts urlParts(std::string_view url);

// The URL's port: the one it names, else its scheme's default (80 for http, 443 for https);
// none when there is neither.
std::optional<int> urlPort(std::string_view url);

}  // namespace kelvora
