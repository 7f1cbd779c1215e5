#pragma once
// Scheme and host of a URL, read the one way the bridge's sender check and the navigation
// rules both compare them: as text, with no name rewriting.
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

}  // namespace kelvora
