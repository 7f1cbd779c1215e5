#pragma once
// The message the web-process extension sends to the view when the main frame's page tries to
// leave the app for an outside web address: the navigation is already stopped in the page, and
// the view hands the URL (the message's one string parameter) to the default browser.

namespace kelvora {

inline constexpr char kOpenExternallyMessage[] = "kelvora.navigation.open-externally";

}  // namespace kelvora
