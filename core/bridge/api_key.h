#pragma once
// Reading the cloud key from the Secret Service through its command-line tool, anew for
// every call: nothing is cached, logged or shown. The lookup never blocks its caller: an
// unlock prompt or a slow keyring must not freeze the window.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kelvora {

using ApiKeyDone = std::function<void(std::optional<std::string> key)>;

// How long a lookup may take before it counts as no key: long enough for a person to type a
// keyring password. Tests shorten it with KELVORA_TEST_KEY_TIMEOUT_MS (milliseconds).
std::chrono::milliseconds apiKeyLookupBound();

// Runs `<tool> lookup service <service>` without a shell (standard error on the null device)
// and reads its standard output to the end. `done` runs exactly once, always after this has
// returned, on the caller's thread-default main context. Exit status 0 means found: the
// output decoded as UTF-8 (U+FFFD for invalid bytes) and trimmed of white space and line
// breaks. None when the tool cannot start, fails, prints only white space, prints a key with
// CR, LF or NUL inside (it would split the header it goes into), or has not finished within
// apiKeyLookupBound() (it is then killed).
void lookUpApiKey(const std::string& tool, const std::string& service, ApiKeyDone done);

}  // namespace kelvora
