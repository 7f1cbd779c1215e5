#pragma once
// The bridge's decision for one page message: who sent it, whether it has the right shape,
// and which service answers it. Plain inputs and callbacks, no engine in sight.
#include "core/bridge/api_key.h"
#include "core/bridge/chat_request.h"
#include "core/messages/bridge_message.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvora {

inline constexpr char invalidRequestError[] = "无效的请求";
inline constexpr char missingBodyError[] = "缺少请求内容";
inline constexpr char unsupportedActionError[] = "不支持的操作";

// The page must post from the main frame, showing a document of the app's own origin:
// http://127.0.0.1:<the server's port>. Any other port of this machine may serve anything.
bool isTrustedSender(bool fromMainFrame, const std::optional<std::string>& frameUrl,
                     std::uint16_t serverPort);

// The services a message can reach (the chat clients and the key lookup in the app).
struct BridgeServices {
  std::function<void(ApiKeyDone)> apiKey;
  std::function<void(SharedBytes body, ChatDone done)> sendDeepSeek;
  std::function<void(SharedBytes body, ChatDone done)> sendLocal;
};

using ScriptReplyHandler = std::function<void(ScriptReply)>;

// Checks the message and hands it to its service; `reply` runs exactly once: before this
// returns for every failed check, otherwise when the key lookup or the chat client is done.
// The body is read only after every check has passed.
void handleScriptMessage(ScriptMessage message, std::uint16_t serverPort,
                         const BridgeServices& services, ScriptReplyHandler reply);

}  // namespace kelvora
