/*
 * Decides by a strict byte-count comparison, made only after the encoding, trimmed and
 * lower-cased, turns out to be empty or "identity".
 */
#include "quirks/download_completeness.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kelvora {
namespace {

bool isIdentity(std::string_view encoding) {
  // The cast matters: isspace is undefined for negative char values, which bytes from 0x80 up can
  // be.
  while (!encoding.empty() && std::isspace(static_cast<unsigned char>(encoding.front())))
    encoding.remove_prefix(1);
  while (!encoding.empty() && std::isspace(static_cast<unsigned char>(encoding.back())))
    encoding.remove_suffix(1);
  std::string lower(encoding);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.empty() || lower == "identity";
}

}  // namespace

bool downloadCutShort(std::uint64_t declaredLength, std::uint64_t receivedLength,
                      std::string_view contentEncoding) {
  // A declared length of 0 can never exceed the unsigned count received, so an absent header
  // reports nothing; 900 of 1000 bytes does.
  return isIdentity(contentEncoding) && receivedLength < declaredLength;
}

}  // namespace kelvora
