#pragma once
// Whether a download the engine reports as finished is really complete. With the engine
// here (WebKitGTK 2.50 on libsoup 3.2), a server that closes the connection before the
// declared Content-Length has been sent ends the download as a success, and the file is
// silently short. Such a download counts as failed.
#include <cstdint>
#include <string_view>

namespace kelvora {

// `declaredLength` is the response's Content-Length (0 when absent or unusable);
// `contentEncoding` its Content-Encoding header ("" when absent). A coded body is counted
// after decoding, so its length cannot be compared with the declared one.
bool downloadCutShort(std::uint64_t declaredLength, std::uint64_t receivedLength,
                      std::string_view contentEncoding);

}  // namespace kelvora
