#pragma once
// The shell's decisions at startup, as plain functions of the information dictionary and of
// what the server and the page report: application name, port, entry URL, failure alert
// texts, window title and the application-menu titles.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/info_plist.h"

namespace kelvora {

inline constexpr std::uint16_t kDefaultServerPort = 18765;
inline constexpr std::string_view kFallbackAppName = "凯沃拉3D空间设计";
// The application's id: its name on the session bus, its desktop entry and its icon.
inline constexpr const char* kApplicationId = "io.kelvora.Kelvora";

// `CFBundleDisplayName` when it is text (the empty text included), else the fallback name.
std::string appName(const InfoDictionary& info);

// `KLVServerPort` when it is a number from 0 to 65535 (a real cut to its integer part), else
// 18765. A text, even of digits only, is not a number; neither is a Boolean. 0 asks the system
// for a free port; the app's origin is then on the port the server bound.
std::uint16_t serverPort(const InfoDictionary& info);

// "http://127.0.0.1:<port>/index.html".
std::string entryURL(std::uint16_t port);

// The failure alert's message and informative texts.
std::string startFailureMessage(std::uint16_t port);
std::string startFailureDetail(std::string_view errorDescription);

// The window title after the page's title changed: the page's title when it is present and
// not empty (spaces count), otherwise nothing, and the window keeps the title it has.
std::optional<std::string> windowTitleForPageTitle(const char* pageTitle);

// Application-menu titles: the fixed prefix, one space, then the name.
std::string aboutItemTitle(std::string_view name);
std::string hideItemTitle(std::string_view name);
std::string quitItemTitle(std::string_view name);

}  // namespace kelvora
