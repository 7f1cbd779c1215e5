/*
 * Keeps two maps in step, token to path for find and path to token for grant, so that granting a
 * path again returns its earlier token.
 */
#include "core/files/file_handles.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace kelvora {

std::string newRandomToken() {
  std::uint8_t bits[16];
  for (std::size_t got = 0; got < sizeof bits;) {
    // getrandom can fill less than asked or fail; a failure adds nothing and the loop asks again
    // for the rest.
    const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string token;
  for (std::uint8_t byte : bits) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    token += pair;
  }
  return token;
}

std::string FileHandleTable::grant(const std::filesystem::path& path) {
  // Normalised as text, without reading the disk: /a/./b and /a/c/../b share a token, a symbolic
  // link and its target do not.
  const auto normal = path.lexically_normal();
  if (auto known = tokens_.find(normal); known != tokens_.end()) return known->second;
  std::string token = newRandomToken();
  while (paths_.count(token)) token = newRandomToken();
  paths_.emplace(token, normal);
  tokens_.emplace(normal, token);
  return token;
}

std::optional<std::filesystem::path> FileHandleTable::find(std::string_view token) const {
  auto found = paths_.find(token);
  if (found == paths_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kelvora
