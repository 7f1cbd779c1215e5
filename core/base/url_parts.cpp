#include "core/base/url_parts.h"

#include <glib.h>

namespace kelvora {

URLParts urlParts(std::string_view url) {
  URLParts parts;
  if (url.empty()) return parts;
  const std::string text(url);
  // The scheme is read on its own so that a URL GLib cannot split still keeps it: an http URL
  // whose host cannot be read is then treated as leaving the app, never as staying.
  if (const char* scheme = g_uri_peek_scheme(text.c_str())) parts.scheme = scheme;
  g_autofree char* host = nullptr;
  if (g_uri_split(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr,
                  nullptr, &host, nullptr, nullptr, nullptr, nullptr, nullptr) &&
      host && *host) {
    parts.host = host;
  }
  return parts;
}

std::optional<int> urlPort(std::string_view url) {
  const std::string text(url);
  int port = -1;
  if (!g_uri_split(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                   nullptr, nullptr, nullptr, &port, nullptr, nullptr, nullptr, nullptr))
    return std::nullopt;
  if (port >= 0) return port;
  const auto scheme = urlParts(url).scheme;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

}  // namespace kelvora
