#pragma once
// The web-process extension's report that the app's own page (its main frame's document, of
// the app's origin) begins or ends a call whose request reaches the view without naming its
// frame: "(sb)", the call's name (core/webview/app_page_calls.h) and TRUE at its begin, FALSE
// at its end.

namespace kelvora {

inline constexpr char kAppPageCallMessage[] = "kelvora.app-page.call";

}  // namespace kelvora
