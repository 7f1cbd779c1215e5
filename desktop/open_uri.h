#pragma once
// Hands a URL to the desktop's default application for its scheme, as `gio open` does.
#include <string>

namespace kelvora {

// Returns at once; whether an application took the URL is not reported.
void openWithDefaultHandler(const std::string& uri);

}  // namespace kelvora
