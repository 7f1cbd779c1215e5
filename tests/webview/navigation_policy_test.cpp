#include "core/webview/navigation_policy.h"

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

TEST(NavigationPolicy, NewWindowsHandOverOnlyWebAndMailLinks) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      // The app's own page too: a new window never opens inside the app.
      {"http://127.0.0.1:18765/index.html", "http://127.0.0.1:18765/index.html"},
      {"https://example.org/", "https://example.org/"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"", nullopt},
      {"file:///home/user/run.desktop", nullopt},
      {"FILE:///etc/passwd", nullopt},
      {"x-scheme:pwn", nullopt},
      {"ghelp:///etc/passwd", nullopt},
      {"smb://127.0.0.2/share", nullopt},
      {"sftp://127.0.0.2/", nullopt},
      {"view-source:file:///etc/passwd", nullopt},
      {"data:text/html,x", nullopt},
      {"blob:http://127.0.0.1:18765/5f0c", nullopt},
      {"javascript:alert(1)", nullopt},
      {"about:blank", nullopt},
      {"no scheme", nullopt},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(newWindowURLToOpen(url), expected) << url;
  }
}

TEST(NavigationPolicy, MailLinksKeepOnlyTheFieldsThatWriteAMessage) {
  // Kept: the address path, to, cc, bcc, subject, body (any case, percent-encoded names read).
  // Dropped: attach, attachment and every other field (some mail clients attach local files
  // from them), the fragment, fields without a name.
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:victim@example.org?attach=/etc/passwd&attachment=file:///etc/shadow&body=x",
       "mailto:victim@example.org?body=x"},
      {"mailto:a@example.org?to=b@example.org&cc=c@example.org&bcc=d@example.org&subject=Hi%20there"
       "&body=line%0Aline",
       "mailto:a@example.org?to=b@example.org&cc=c@example.org&bcc=d@example.org&subject=Hi%20there"
       "&body=line%0Aline"},
      {"mailto:a@example.org?SUBJECT=x&Body=y", "mailto:a@example.org?SUBJECT=x&Body=y"},
      {"mailto:a@example.org?%61ttach=/etc/passwd&%62ody=y", "mailto:a@example.org?%62ody=y"},
      {"mailto:a@example.org?ATTACH=/etc/passwd&in-reply-to=%3Cx%3E&x-anything=1",
       "mailto:a@example.org"},
      {"mailto:a@example.org?body=x#attach=/etc/passwd", "mailto:a@example.org?body=x"},
      {"mailto:a@example.org?&=x&body&attach", "mailto:a@example.org?body"},
      {"mailto:?to=a@example.org&attach=/etc/passwd", "mailto:?to=a@example.org"},
      {"mailto:a@example.org,b@example.org", "mailto:a@example.org,b@example.org"},
      {"mailto:a@example.org?body=a%26attach%3D%2Fetc%2Fpasswd",
       "mailto:a@example.org?body=a%26attach%3D%2Fetc%2Fpasswd"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(newWindowURLToOpen(url), std::optional<std::string>(expected)) << url;
  }
}

TEST(NavigationPolicy, URLPortIsNamedOrTheSchemesDefault) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"http://127.0.0.1:18765/x", 18765}, {"http://127.0.0.1/x", 80}, {"https://127.0.0.1/", 443},
      {"http://127.0.0.1:443/", 443},      {"about:blank", nullopt},   {"", nullopt},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(urlPort(url), expected) << url;
  }
}

struct ShowCase {
  const char* name;
  MainFrameResponse response;
  bool expected;
};

TEST(NavigationPolicy, MainFrameShowsOnlyWhatTheAppMayShow) {
  constexpr const char* kApp = "http://127.0.0.1:18765";
  const ShowCase cases[] = {
      {"app's page", {"http://127.0.0.1:18765/index.html", 200, false, false}, true},
      {"port 80 is another port", {"http://127.0.0.1:80/", 200, false, false}, false},
      // Blob documents carry the origin that made them.
      {"app's own blob", {"blob:http://127.0.0.1:18765/5f0c", 200, false, false}, true},
      {"blob of another origin", {"blob:http://127.0.0.2:9200/5f0c", 200, false, true}, false},
      {"blob of another local port", {"blob:http://127.0.0.1:9300/5f0c", 200, false, true}, false},
      {"blob of a longer port", {"blob:http://127.0.0.1:187650/5f0c", 200, false, false}, false},
      {"blob of an opaque origin", {"blob:null/5f0c", 200, false, false}, false},
      // Other local ports: only when the page asked for them.
      {"other port, page asked", {"http://127.0.0.1:9300/steal.html", 200, false, true}, true},
      {"other port, not asked", {"http://127.0.0.1:9300/steal.html", 200, false, false}, false},
      {"https on the app's port, not asked",
       {"https://127.0.0.1:18765/", 200, false, false},
       false},
      // Other hosts are for the navigation rules (handed over), and other schemes stay.
      {"outside host", {"https://127.0.0.2/", 200, false, false}, true},
      {"data", {"data:text/html,x", 200, false, false}, true},
      // An error with nothing to show is a failed load; with a body it is shown.
      {"empty 401", {"http://127.0.0.1:18765/x", 401, true, false}, false},
      {"empty 500 on a port asked for", {"http://127.0.0.1:9300/", 500, true, true}, false},
      {"401 with a body", {"http://127.0.0.1:18765/x", 401, false, false}, true},
      {"empty 200", {"http://127.0.0.1:18765/x", 200, true, false}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mainFrameMayShow(c.response, kApp), c.expected) << c.name;
  }
}

TEST(NavigationPolicy, ARedirectIsTheShownDocumentsWhenItsReferrerNamesThatOrigin) {
  constexpr const char* kShown = "http://127.0.0.1:18765/index.html";
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:18765/", true},
      {"http://127.0.0.1:18765/index.html?x", true},
      {"", false},  // no Referer: not taken for the page's
      {"http://127.0.0.2:18765/", false},
      {"http://127.0.0.1:9300/", false},  // another local port is another origin
      {"https://127.0.0.1:18765/", false},
      {"http://localhost:18765/", false},
      {"about:blank", false},
  };
  for (const auto& [referrer, expected] : cases) {
    EXPECT_EQ(redirectOfShownDocument(referrer, kShown), expected) << referrer;
  }
  EXPECT_FALSE(redirectOfShownDocument("about:blank", "about:blank")) << "no origin to compare";
}

TEST(NavigationPolicy, OnlyAboutBlankShowsWithoutAResponse) {
  for (const char* url : {"about:blank", "about:blank#top", "about:blank?x"})
    EXPECT_TRUE(showsWithoutResponse(url)) << url;
  for (const char* url : {"about:blanket", "about:srcdoc", "http://127.0.0.1:18765/about:blank", "",
                          "blob:http://127.0.0.1:18765/5f0c", "data:text/html,x"})
    EXPECT_FALSE(showsWithoutResponse(url)) << url;
}

TEST(NavigationPolicy, PageNavigationsKeepTheLastFew) {
  PageNavigations asked;
  asked.add("http://127.0.0.1:9300/first");
  for (int i = 0; i < 15; ++i) asked.add("http://127.0.0.1:9300/" + std::to_string(i));
  asked.add("http://127.0.0.1:9300/0");  // already there: nothing drops out
  EXPECT_TRUE(asked.contains("http://127.0.0.1:9300/first"));
  asked.add("http://127.0.0.1:9300/last");
  EXPECT_FALSE(asked.contains("http://127.0.0.1:9300/first"));
  EXPECT_TRUE(asked.contains("http://127.0.0.1:9300/last"));
  EXPECT_FALSE(asked.contains("http://127.0.0.1:9300/never"));
}

TEST(NavigationPolicy, MainFrameLinkClickClaimsOnlyTheNextNavigationToItsURL) {
  MainFrameLinkClick click;
  EXPECT_EQ(click.take("http://127.0.0.2/a"), std::nullopt) << "no click reported";
  click.clicked("http://127.0.0.2/a", false);
  click.clicked("http://127.0.0.1:9300/model.bin", true);  // the later click counts
  EXPECT_EQ(click.take("http://127.0.0.2/a"), std::nullopt);
  EXPECT_EQ(click.take("http://127.0.0.1:9300/model.bin"), std::nullopt) << "used up by a miss";
  click.clicked("http://127.0.0.1:9300/model.bin", true);
  EXPECT_EQ(click.take("http://127.0.0.1:9300/model.bin"), std::optional<bool>(true));
  EXPECT_EQ(click.take("http://127.0.0.1:9300/model.bin"), std::nullopt) << "taken once";
}

}  // namespace
}  // namespace kelvora
