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
