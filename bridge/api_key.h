#pragma once
// Reading the cloud key from the Secret Service through its command-line tool, anew for
// every call: nothing is cached, logged or shown.
#include <optional>
#include <string>

namespace kelvora {

// Runs `<tool> lookup service <service>` without a shell (standard input and error on the
// null device), reads its standard output to the end and waits for it. Exit status 0 means
// found: the output decoded as UTF-8 (U+FFFD for invalid bytes) and trimmed of white space
// and line breaks. None when the tool cannot start, fails, or prints only white space.
std::optional<std::string> lookUpApiKey(const std::string& tool, const std::string& service);

}  // namespace kelvora
