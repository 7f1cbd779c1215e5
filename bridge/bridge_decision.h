#pragma once
// The bridge's decision for one page message: who sent it, whether it has the right shape,
// and which service answers it. Plain inputs and callbacks, no engine in sight.
#include "bridge/bridge_message.h"
#include "bridge/chat_request.h"

#include <functional>
#include <optional>
#include <string>

namespace kelvora {

inline constexpr char invalidRequestError[] = "无效的请求";
inline constexpr char missingBodyError[] = "缺少请求内容";
inline constexpr char unsupportedActionError[] = "不支持的操作";

// The page must post from the main frame, showing a document whose URL host is literally
// "127.0.0.1"; scheme and port play no part.
bool isTrustedSender(bool fromMainFrame, const std::optional<std::string>& frameUrl);

// The services a message can reach (the chat clients and the key lookup in the app).
struct BridgeServices {
  std::function<std::optional<std::string>()> apiKey;
  std::function<void(std::string body, ChatDone done)> sendDeepSeek;
  std::function<void(std::string body, ChatDone done)> sendLocal;
};

using ScriptReplyHandler = std::function<void(ScriptReply)>;

// Checks the message and hands it to its service; `reply` runs exactly once: before this
// returns for every failed check and for "hasKey", otherwise when the chat client is done.
void handleScriptMessage(ScriptMessage message, const BridgeServices& services, ScriptReplyHandler reply);

}  // namespace kelvora
