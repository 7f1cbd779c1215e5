#pragma once
// What the web view does with a navigation, a response or a new-window request: stay in the
// view, go to the desktop's default handler, or become a download. Plain inputs, no engine:
// the glue (webview/navigation_glue.cpp, extension/navigation_guard.cpp) gathers the facts.
#include "core/base/url_parts.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvora {

// Numbered as the engine's navigation delegate numbers its answers.
enum class NavigationActionPolicy { Cancel = 0, Allow = 1, Download = 2 };
enum class NavigationResponsePolicy { Allow = 1, Download = 2 };

enum class TargetFrame {
  None,  // the action asks for a new window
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
// instead, if any. Only web and mail links are handed over: any frame in the page can ask for
// a window, and every other scheme reaches desktop handlers (local files, file shares, help
// viewers, view-source) that no page should be able to start. A mail link keeps only the
// fields that write a message (mailtoForHandOver).
std::optional<std::string> newWindowURLToOpen(std::string_view url);

// The main frame's response, as far as the rules below read it.
struct MainFrameResponse {
  std::string_view url;
  unsigned status = 200;
  bool emptyBody = false;  // the response says so (a zero Content-Length)
  // The main frame's own document (or a same-origin frame) started the navigation, or a
  // redirect of one: its navigate event saw it. Another origin's frame steering the main frame
  // fires no such event.
  bool askedByPage = false;
};

// Whether the main frame may show this document, given the app's own origin
// ("http://127.0.0.1:<port>"); a refused one fails before it commits and the page stays.
// - A blob: document carries the origin that made it; only the app's own may replace the
//   app's page, so a frame of another origin cannot put a page of its choosing under the app's
//   window title.
// - A document on the app's host but not of the app's origin (another port) only when the page
//   asked for it: the engine counts every port of the host as one site, so a frame of another
//   origin could otherwise move the main frame to any local server and hand it the bridge.
// - An error status with an empty body has nothing to show: it counts as a failed load, like a
//   host that does not answer, instead of replacing the app with a blank page.
bool mainFrameMayShow(const MainFrameResponse& response, std::string_view appOrigin);

// Whether the engine shows this URL without a response to check: about:blank, with any query or
// fragment. A navigation to it is decided when it starts or never.
bool showsWithoutResponse(std::string_view url);

// Whether a redirect was asked for by the document the main frame shows (`shownURL`): its
// request's Referer (`referrer`, empty when none) names that document's origin. The engine
// sets the Referer from the document that started the navigation, and no document can name
// another origin there; one that sends none is not taken for the page's.
bool redirectOfShownDocument(std::string_view referrer, std::string_view shownURL);

// Main-frame navigations the page itself started, and the redirects they led to; the last few.
class PageNavigations {
 public:
  void add(std::string url);
  bool contains(std::string_view url) const;

 private:
  std::deque<std::string> urls_;
};

// The main frame's last link click, as its document reported it, until the engine asks about
// the navigation it starts. The engine's own question names neither the frame nor the download
// mark; a link-click navigation to the same URL right after the report is that click's.
class MainFrameLinkClick {
 public:
  void clicked(std::string url, bool download);
  // For a link-click navigation to url: the click's download mark when it is the main frame's
  // click, nullopt otherwise. Either way the click is used up (one the page cancelled must not
  // claim a later frame's navigation).
  std::optional<bool> take(std::string_view url);

 private:
  std::optional<std::pair<std::string, bool>> last_;
};

}  // namespace kelvora
