#pragma once
// Engine workaround; README.md here says what it answers and which test shows it.

namespace kelvora {

// WebKitGTK 2.50 fires the page's navigate event for a link click (measured on 2.50.6); 2.52
// fires none (measured on 2.52.6), so from 2.52 on the navigation guard reports each
// main-frame link click and the view decides the navigation that follows. Once a release
// fires the event again, bound this above it.
constexpr bool engineNeedsLinkClickReport(unsigned major, unsigned minor) {
  return major > 2 || (major == 2 && minor >= 52);
}

}  // namespace kelvora
