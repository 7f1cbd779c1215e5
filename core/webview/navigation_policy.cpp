/*
 * Answers navigation questions from plain strings and flags. navigationActionFor splits a URL into
 * the facts decideNavigationAction tests; a new-window request is allowed there and settled by
 * newWindowURLToOpen. mainFrameMayShow later judges the main frame's response against the app's
 * origin. PageNavigations and MainFrameLinkClick hold reported URLs, so that a later question can
 * be matched by exact text.
 */
#include "core/webview/navigation_policy.h"

#include "core/base/app_origin.h"
#include "core/webview/mailto_fields.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace kelvora {
namespace {

// Only this host is the app's own; the port plays no part, and no other name for this
// machine (localhost, ::1) counts.
constexpr std::string_view kLoopbackHost = kLoopbackAddress;
// Schemes handed to the default browser when the main frame would leave the app's host.
constexpr std::array<std::string_view, 2> kExternalSchemes = {"http", "https"};
// Schemes a new-window request may hand to the desktop.
constexpr std::array<std::string_view, 3> kNewWindowSchemes = {"http", "https", "mailto"};

constexpr std::size_t kPageNavigationsKept = 16;

// Scheme, host and port all present and equal.
bool sameOrigin(std::string_view a, std::string_view b) {
  // A missing part makes the answer false, so two URLs that both lack a host never pass as the
  // same origin.
  const URLParts pa = urlParts(a), pb = urlParts(b);
  const std::optional<int> portA = urlPort(a);
  return pa.scheme && pa.host && portA && pa == pb && portA == urlPort(b);
}

bool isExternalScheme(std::string_view scheme) {
  return std::find(kExternalSchemes.begin(), kExternalSchemes.end(), scheme) !=
         kExternalSchemes.end();
}

}  // namespace

NavigationDecision decideNavigationAction(const NavigationAction& action) {
  // Tested first, so a download mark wins over the frame, the host and the scheme.
  if (action.shouldPerformDownload) return {NavigationActionPolicy::Download, false};
  if (!action.hasURL) return {NavigationActionPolicy::Allow, false};
  // A new-window request is settled where the window would be created.
  if (action.targetFrame == TargetFrame::None) return {NavigationActionPolicy::Allow, false};
  if (action.targetFrame == TargetFrame::Embedded) return {NavigationActionPolicy::Allow, false};
  // Must come before the scheme test, or the app's own http pages would be sent to the default
  // browser.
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
  // A URL without a scheme becomes "", which is not in the list, so it is refused.
  const std::string scheme = urlParts(url).scheme.value_or("");
  if (std::find(kNewWindowSchemes.begin(), kNewWindowSchemes.end(), scheme) ==
      kNewWindowSchemes.end())
    return std::nullopt;
  if (scheme == "mailto") return mailtoForHandOver(url);
  return std::string(url);
}

bool mainFrameMayShow(const MainFrameResponse& response, std::string_view appOrigin) {
  // Comes before the origin rules, so an empty error response is refused even from the app's own
  // origin.
  if (response.status >= 400 && response.emptyBody) return false;
  const std::string_view url = response.url;
  const URLParts parts = urlParts(url);
  // "blob:<origin>/<id>"; an opaque origin is written "null" and never matches.
  if (parts.scheme == "blob") return sameOrigin(url.substr(url.find(':') + 1), appOrigin);
  if (parts.host == kLoopbackHost && !sameOrigin(url, appOrigin)) return response.askedByPage;
  return true;
}

bool redirectOfShownDocument(std::string_view referrer, std::string_view shownURL) {
  return !referrer.empty() && sameOrigin(referrer, shownURL);
}

bool showsWithoutResponse(std::string_view url) {
  constexpr std::string_view kBlank = "about:blank";
  // The character after the prefix is checked so that "about:blankets" does not count; it is read
  // only when the URL is longer than the prefix.
  return url.substr(0, kBlank.size()) == kBlank &&
         (url.size() == kBlank.size() || url[kBlank.size()] == '?' || url[kBlank.size()] == '#');
}

void PageNavigations::add(std::string url) {
  // A repeated URL keeps its old place in the queue, so it is still dropped by its first arrival.
  // The 17th distinct URL pushes out the oldest.
  if (contains(url)) return;
  if (urls_.size() == kPageNavigationsKept) urls_.pop_front();
  urls_.push_back(std::move(url));
}

bool PageNavigations::contains(std::string_view url) const {
  return std::find(urls_.begin(), urls_.end(), url) != urls_.end();
}

void MainFrameLinkClick::clicked(std::string url, bool download) {
  last_.emplace(std::move(url), download);
}

std::optional<bool> MainFrameLinkClick::take(std::string_view url) {
  // Emptied before the comparison, so a click is used up even when the URL does not match.
  auto last = std::exchange(last_, std::nullopt);
  if (!last || last->first != url) return std::nullopt;
  return last->second;
}

}  // namespace kelvora
