#pragma once
// Messages the web-process extension sends to the view about the main frame's navigations;
// each carries the URL as a string parameter (the link click also its download mark).

namespace kelvora {

// The main frame's page tried to leave the app for an outside web address: the navigation is
// already stopped in the page, and the view hands the URL to the default browser.
inline constexpr char kOpenExternallyMessage[] = "kelvora.navigation.open-externally";

// The main frame's page itself started a navigation to this URL (its navigate event saw it), or
// one such navigation was redirected here. Sent before the navigation's request leaves.
inline constexpr char kPageNavigatesMessage[] = "kelvora.navigation.page-navigates";

// A link in the main frame's document was clicked (or activated from the keyboard) for the
// main frame: "(sb)", the link's URL and whether the engine marks it as a download (a
// same-origin link with a download attribute). Sent before the engine asks the view about the
// navigation the click starts, which names neither the frame nor the mark.
inline constexpr char kMainFrameLinkClickedMessage[] = "kelvora.navigation.main-frame-link-clicked";

}  // namespace kelvora
