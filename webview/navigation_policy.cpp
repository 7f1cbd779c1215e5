#include "webview/navigation_policy.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace kelvora {
namespace {

// Only this host is the app's own; the port plays no part, and no other name for this
// machine (localhost, ::1) counts.
constexpr std::string_view kLoopbackHost = "127.0.0.1";
// Schemes handed to the default browser when the main frame would leave the app's host.
constexpr std::array<std::string_view, 2> kExternalSchemes = {"http", "https"};

bool isExternalScheme(std::string_view scheme) {
  return std::find(kExternalSchemes.begin(), kExternalSchemes.end(), scheme) !=
         kExternalSchemes.end();
}

}  // namespace

NavigationDecision decideNavigationAction(const NavigationAction& action) {
  if (action.shouldPerformDownload) return {NavigationActionPolicy::Download, false};
  if (!action.hasURL) return {NavigationActionPolicy::Allow, false};
  // A new-window request is settled where the window would be created.
  if (action.targetFrame == TargetFrame::None) return {NavigationActionPolicy::Allow, false};
  if (action.targetFrame == TargetFrame::Embedded) return {NavigationActionPolicy::Allow, false};
  if (action.host && *action.host == kLoopbackHost) return {NavigationActionPolicy::Allow, false};
  if (isExternalScheme(action.scheme.value_or(""))) return {NavigationActionPolicy::Cancel, true};
  return {NavigationActionPolicy::Allow, false};
}

NavigationResponsePolicy decideNavigationResponse(bool canShowMIMEType) {
  return canShowMIMEType ? NavigationResponsePolicy::Allow : NavigationResponsePolicy::Download;
}

URLParts urlParts(std::string_view url) {
  URLParts parts;
  if (url.empty()) return parts;
  const std::string text(url);
  // The scheme is read on its own so that a URL GLib cannot split still keeps it: an http URL
  // whose host cannot be read is then treated as leaving the app, never as staying.
  if (const char* scheme = g_uri_peek_scheme(text.c_str())) parts.scheme = scheme;
  g_autofree char* host = nullptr;
  if (g_uri_split(text.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                  nullptr, nullptr, &host, nullptr, nullptr, nullptr, nullptr, nullptr) &&
      host && *host) {
    parts.host = host;
  }
  return parts;
}

NavigationAction navigationActionFor(std::string_view url, TargetFrame frame,
                                     bool shouldPerformDownload) {
  URLParts parts = urlParts(url);
  return NavigationAction{shouldPerformDownload, !url.empty(), frame, std::move(parts.host),
                          std::move(parts.scheme)};
}

std::optional<std::string> newWindowURLToOpen(std::string_view url) {
  if (url.empty()) return std::nullopt;
  if (urlParts(url).scheme == "file") return std::nullopt;
  return std::string(url);
}

}  // namespace kelvora
