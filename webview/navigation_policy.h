#pragma once
// What the web view does with a navigation, a response or a new-window request: stay in the
// view, go to the desktop's default handler, or become a download. Plain inputs, no engine:
// the glue (webview/navigation_glue.cpp, extension/navigation_guard.cpp) gathers the facts.
#include "platform/url_parts.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// Numbered as the engine's navigation delegate numbers its answers.
enum class NavigationActionPolicy { Cancel = 0, Allow = 1, Download = 2 };
enum class NavigationResponsePolicy { Allow = 1, Download = 2 };

enum class TargetFrame {
  None,      // the action asks for a new window
  Main,
  Embedded,  // an iframe or another frame inside the page
};

// The five facts the rules read.
struct NavigationAction {
  bool shouldPerformDownload = false;
  bool hasURL = true;
  TargetFrame targetFrame = TargetFrame::Main;
  std::optional<std::string> host;
  std::optional<std::string> scheme;
};

struct NavigationDecision {
  NavigationActionPolicy policy = NavigationActionPolicy::Allow;
  // Hand the URL to the desktop's default handler before answering.
  bool openExternally = false;

  bool operator==(const NavigationDecision&) const = default;
};

// The rules in order; the first that applies decides.
NavigationDecision decideNavigationAction(const NavigationAction& action);

// Displayable responses are shown, everything else is downloaded, whatever the status or frame.
NavigationResponsePolicy decideNavigationResponse(bool canShowMIMEType);

// The facts of a navigation to `url` (empty: no URL) in the given frame.
NavigationAction navigationActionFor(std::string_view url, TargetFrame frame,
                                     bool shouldPerformDownload);

// A new-window request never opens a window; this is the URL to hand to the default handler
// instead, if any. Local files are never handed over: a page, or any frame in it, must not
// make a desktop application open a file on this machine.
std::optional<std::string> newWindowURLToOpen(std::string_view url);

}  // namespace kelvora
