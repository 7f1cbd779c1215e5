#pragma once
// Messages the web-process extension sends to the view about the main frame's navigations;
// each carries one string parameter, the URL.

namespace kelvora {

// The main frame's page tried to leave the app for an outside web address: the navigation is
// already stopped in the page, and the view hands the URL to the default browser.
inline constexpr char kOpenExternallyMessage[] = "kelvora.navigation.open-externally";

// The main frame's page itself started a navigation to this URL (its navigate event saw it), or
// one such navigation was redirected here. Sent before the navigation's request leaves.
inline constexpr char kPageNavigatesMessage[] = "kelvora.navigation.page-navigates";

}  // namespace kelvora
