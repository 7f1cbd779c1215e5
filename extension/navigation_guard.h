#pragma once
// Applies the navigation rules to the main frame's own navigations inside the web process.
//
// The engine's policy decision in the view tells neither the target frame nor the download
// mark. The main frame's Navigation API "navigate" event knows both (it fires only for
// navigations of that frame, with downloadRequest set for <a download>), and it comes before
// any request leaves, so a navigation that goes to the default browser is stopped there and
// the page stays as it was. Navigations it cannot see (another origin steering the main frame,
// redirects) are caught in the view when the response arrives (webview/navigation_glue.cpp).
// Every navigation the event lets through, and each redirect of one, is reported to the view
// first, so the view can tell the page's own navigations from another origin's frame steering
// the main frame (which fires no event).
#include <webkit/webkit-web-process-extension.h>

namespace kelvora {

// Call once from the extension's entry point.
void installNavigationGuard(WebKitWebProcessExtension* extension);

}  // namespace kelvora
