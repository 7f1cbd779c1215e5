#pragma once
// libsoup 3.2 takes the end of a closing connection for the end of a body even when fewer
// bytes came than "Content-Length" announced, and reports success. The chat clients and the
// downloads both check for it; when they find it, they say so in libsoup's own words.
#include <string>

namespace kelvora {

std::string cutShortBodyDescription();

}  // namespace kelvora
