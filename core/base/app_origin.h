#pragma once
// The one origin the app trusts: its own server's, http://127.0.0.1:<port>. The bridge, the
// extension, the navigation rules and the dialogs all compare against this.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

// The address the app's server listens on and its pages are loaded from.
inline constexpr char kLoopbackAddress[] = "127.0.0.1";

// "http://127.0.0.1:<port>", without the port when it is http's default (as origins are written).
std::string appOrigin(std::uint16_t port);

// Whether a URL as the engine writes it (canonical form) names a document of the app's origin.
// Canonical form gives that origin exactly one spelling: no other name, address form, user
// info or port passes.
bool isAppOriginURL(std::string_view url, std::uint16_t port);

}  // namespace kelvora
