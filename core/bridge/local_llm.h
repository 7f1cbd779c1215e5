#pragma once
// The local chat client: the language-model server on this machine (本机千问), plain HTTP
// on 127.0.0.1:8001, no key. It is the cloud client's request path with its own texts.
#include "core/bridge/chat_request.h"

#include <chrono>
#include <string>

namespace kelvora::LocalLLM {

inline constexpr char endpoint[] = "http://127.0.0.1:8001/v1/chat/completions";
// Local models can think for a long time.
inline constexpr std::chrono::seconds timeout{900};

// Forwards the page's chat-completion body unread; `done` runs exactly once (see
// sendChatRequest).
void send(SharedBytes body, ChatDone done);

// The fixed settings `send` uses; tests point a copy at their own server.
ChatService service();

}  // namespace kelvora::LocalLLM
