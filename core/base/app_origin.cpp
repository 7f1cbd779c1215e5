/*
 * Builds the origin text and matches URLs against it by prefix.
 */
#include "core/base/app_origin.h"

namespace kelvora {

std::string appOrigin(std::uint16_t port) {
  const std::string origin = std::string("http://") + kLoopbackAddress;
  return port == 80 ? origin : origin + ":" + std::to_string(port);
}

bool isAppOriginURL(std::string_view url, std::uint16_t port) {
  const std::string origin = appOrigin(port);
  if (url.substr(0, origin.size()) != origin) return false;
  // For port 808, a URL on port 8080 has the right prefix but fails on its last 0.
  return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
         url[origin.size()] == '#';
}

}  // namespace kelvora
