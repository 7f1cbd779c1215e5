#pragma once
// The one request path behind both chat clients: size check, optional key lookup, a POST
// on a process-wide HTTP session (one per timeout), and the answer (or an error text)
// handed to `done` on the main thread. `DeepSeek` and `LocalLLM` only fix its settings and texts.
#include "core/base/shared_bytes.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// GLib's own name for the type, declared here so this header needs no GIO include.
typedef struct _GTlsCertificate GTlsCertificate;  // NOLINT(bugprone-reserved-identifier)

namespace kelvora {

// The largest request body forwarded, in UTF-8 bytes (40 MiB), by both clients; and the
// answer to a longer one. The bridge refuses a longer body before reading it.
inline constexpr std::size_t maxChatBody = 41943040;
inline constexpr char bodyTooLargeError[] = "图片太大";

// The completion of one chat request: the body after status 200, or an error text.
using ChatDone =
    std::function<void(std::optional<std::string> text, std::optional<std::string> error)>;

// Where a client finds its key: a Secret Service tool run as `tool lookup service <service>`.
struct ChatKeySource {
  std::string tool;
  std::string service;
  std::string missingKeyError;  // the text when no usable key is found
};

struct ChatService {
  std::string endpoint;
  // Like a URL request's timeout interval: the request fails when nothing moves for this long.
  std::chrono::seconds timeout;
  // When set, the key is looked up for every request and sent as "Authorization: Bearer".
  std::optional<ChatKeySource> key;
  std::string transportErrorPrefix;  // put before the transport's own error description
  std::string statusErrorPrefix;     // followed by the status, "：" and the body's start
  // Tests only: one more certificate to trust for this request (borrowed; the request takes
  // its own reference). The clients leave it null and rely on the system's trust store.
  GTlsCertificate* trustedCertificate = nullptr;
};

// Calls `done` exactly once, later, on the thread that runs the caller's GLib main context (the
// main thread for the app), also when no key is found (the key lookup does not block). Hands
// the body's bytes to the request without copying them; `body` is at most `maxChatBody` bytes.
void sendChatRequest(const ChatService& service, SharedBytes body, ChatDone done);

}  // namespace kelvora
