#include "webview/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvora {
namespace {

using P = NavigationActionPolicy;
using F = TargetFrame;
using std::nullopt;

constexpr NavigationDecision kAllow{P::Allow, false};
constexpr NavigationDecision kDownload{P::Download, false};
constexpr NavigationDecision kHandOver{P::Cancel, true};

struct ActionCase {
  const char* name;
  NavigationAction action;
  NavigationDecision expected;
};

TEST(NavigationPolicy, RulesApplyInOrder) {
  const ActionCase cases[] = {
      // 1. The download mark comes before every URL test, outside hosts included.
      {"download to outside host", {true, true, F::Main, "example.org", "https"}, kDownload},
      {"download without URL", {true, false, F::Main, nullopt, nullopt}, kDownload},
      {"download into new window", {true, true, F::None, "example.org", "https"}, kDownload},
      {"download in embedded frame", {true, true, F::Embedded, "127.0.0.2", "http"}, kDownload},
      // 2. No URL.
      {"no URL in main frame", {false, false, F::Main, nullopt, nullopt}, kAllow},
      // 3. New window: settled where the window would be made.
      {"new window to outside host", {false, true, F::None, "example.org", "https"}, kAllow},
      // 4. Embedded frames keep whatever they load.
      {"embedded frame, outside host", {false, true, F::Embedded, "127.0.0.2", "https"}, kAllow},
      {"embedded frame, localhost", {false, true, F::Embedded, "localhost", "http"}, kAllow},
      // 5. The app's host on any port, any scheme.
      {"loopback http", {false, true, F::Main, "127.0.0.1", "http"}, kAllow},
      {"loopback https", {false, true, F::Main, "127.0.0.1", "https"}, kAllow},
      // 6. Main frame leaving the app's host over http(s).
      {"localhost is not the app's host", {false, true, F::Main, "localhost", "http"}, kHandOver},
      {"IPv6 loopback", {false, true, F::Main, "::1", "http"}, kHandOver},
      {"other loopback address", {false, true, F::Main, "127.0.0.2", "https"}, kHandOver},
      {"trailing dot is another name", {false, true, F::Main, "127.0.0.1.", "http"}, kHandOver},
      {"http without host", {false, true, F::Main, nullopt, "http"}, kHandOver},
      // 7. Everything else stays.
      {"file", {false, true, F::Main, nullopt, "file"}, kAllow},
      {"about", {false, true, F::Main, nullopt, "about"}, kAllow},
      {"data", {false, true, F::Main, nullopt, "data"}, kAllow},
      {"mailto", {false, true, F::Main, nullopt, "mailto"}, kAllow},
      {"scheme compared exactly", {false, true, F::Main, "example.org", "HTTP"}, kAllow},
      {"no scheme", {false, true, F::Main, "example.org", nullopt}, kAllow},
      {"ftp to outside host", {false, true, F::Main, "example.org", "ftp"}, kAllow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideNavigationAction(c.action), c.expected) << c.name;
  }
}

TEST(NavigationPolicy, ResponsesAreShownOrDownloaded) {
  EXPECT_EQ(decideNavigationResponse(true), NavigationResponsePolicy::Allow);
  EXPECT_EQ(decideNavigationResponse(false), NavigationResponsePolicy::Download);
}

struct URLCase {
  const char* url;
  URLParts expected;
};

TEST(NavigationPolicy, URLPartsReadSchemeAndHost) {
  const URLCase cases[] = {
      {"http://127.0.0.1:8001/x", {"http", "127.0.0.1"}},
      {"https://user:p%40ss@example.org:443/a?b#c", {"https", "example.org"}},
      {"http://[::1]:8080/", {"http", "::1"}},
      {"http://localhost/", {"http", "localhost"}},
      {"http://127.0.0.2/a%zz|^`{}", {"http", "127.0.0.2"}},
      // The app's host in the user part or the fragment is not the host.
      {"http://127.0.0.1:8001@127.0.0.2/", {"http", "127.0.0.2"}},
      {"http://127.0.0.2/#@127.0.0.1", {"http", "127.0.0.2"}},
      {"file:///etc/hostname", {"file", nullopt}},
      {"about:blank", {"about", nullopt}},
      {"data:text/html,<h1>x</h1>", {"data", nullopt}},
      {"mailto:someone@example.org", {"mailto", nullopt}},
      {"", {nullopt, nullopt}},
      {"no scheme here", {nullopt, nullopt}},
      // A host GLib cannot read still keeps the scheme, so the URL is not taken as local.
      {"http://[not-an-address]/", {"http", nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(urlParts(c.url), c.expected) << c.url;
  }
}

struct URLDecisionCase {
  const char* url;
  TargetFrame frame;
  bool download;
  NavigationDecision expected;
};

TEST(NavigationPolicy, URLsAsTheEngineWritesThem) {
  const URLDecisionCase cases[] = {
      {"http://127.0.0.1:8001/x", F::Main, false, kAllow},
      {"http://127.0.0.1:18765/index.html", F::Main, false, kAllow},
      {"http://localhost:18765/index.html", F::Main, false, kHandOver},
      {"https://127.0.0.2/", F::Main, false, kHandOver},
      {"https://127.0.0.2/", F::Embedded, false, kAllow},
      {"https://127.0.0.2/", F::Main, true, kDownload},
      {"http://[::1]/", F::Main, false, kHandOver},
      {"http://[not-an-address]/", F::Main, false, kHandOver},
      {"file:///etc/hostname", F::Main, false, kAllow},
      {"about:blank", F::Main, false, kAllow},
      {"data:text/html,x", F::Main, false, kAllow},
      {"mailto:someone@example.org", F::Main, false, kAllow},
      {"", F::Main, false, kAllow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideNavigationAction(navigationActionFor(c.url, c.frame, c.download)), c.expected)
        << c.url;
  }
}

TEST(NavigationPolicy, NewWindowsHandOverEveryURLButLocalFiles) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      // The app's own page too: a new window never opens inside the app.
      {"http://127.0.0.1:18765/index.html", "http://127.0.0.1:18765/index.html"},
      {"https://example.org/", "https://example.org/"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"", nullopt},
      {"file:///home/user/run.desktop", nullopt},
      {"FILE:///etc/passwd", nullopt},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(newWindowURLToOpen(url), expected) << url;
  }
}

}  // namespace
}  // namespace kelvora
