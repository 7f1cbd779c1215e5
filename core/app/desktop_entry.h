#pragma once
// The desktop entry's name comes from the same reading of Info.plist as the window's title;
// a build-time tool (app/print_display_name.cpp) prints it for the packaging.
#include <string>
#include <string_view>

namespace kelvora {

// A value for a desktop entry's string key: backslash, line breaks and tabs escaped, and a
// leading space kept as "\s" (readers strip white space after the '=').
std::string desktopEntryString(std::string_view value);

}  // namespace kelvora
