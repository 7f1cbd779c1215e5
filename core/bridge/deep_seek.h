#pragma once
// The cloud chat client: DeepSeek's chat-completion API over HTTPS, authenticated with the
// key the user keeps in the Secret Service.
#include "core/bridge/api_key.h"
#include "core/bridge/chat_request.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kelvora::DeepSeek {

inline constexpr char endpoint[] = "https://api.deepseek.com/chat/completions";
inline constexpr char keychainService[] = "deepseek-api";
inline constexpr char secretTool[] = "/usr/bin/secret-tool";

// The key, read anew from the Secret Service on every call and handed to `done` later on
// the caller's main context; none when there is none (see lookUpApiKey).
void apiKey(ApiKeyDone done);

// Forwards the page's chat-completion body unread; `done` runs exactly once (see
// sendChatRequest).
void send(SharedBytes body, ChatDone done);

// The fixed settings `send` uses; tests point a copy at their own server.
ChatService service();

}  // namespace kelvora::DeepSeek
