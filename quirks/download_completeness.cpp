#include "quirks/download_completeness.h"

#include <cctype>

#include "core/base/ascii_case.h"

namespace kelvora {
namespace {

bool isIdentity(std::string_view encoding) {
  while (!encoding.empty() && std::isspace(static_cast<unsigned char>(encoding.front())))
    encoding.remove_prefix(1);
  while (!encoding.empty() && std::isspace(static_cast<unsigned char>(encoding.back())))
    encoding.remove_suffix(1);
  return encoding.empty() || equalsIgnoringAsciiCase(encoding, "identity");
}

}  // namespace

bool downloadCutShort(std::uint64_t declaredLength, std::uint64_t receivedLength,
                      std::string_view contentEncoding) {
  return isIdentity(contentEncoding) && receivedLength < declaredLength;
}

}  // namespace kelvora
