/*
 * Fixes the cloud client's settings and passes the work on: the key goes through lookUpApiKey, and
 * a chat body goes to sendChatRequest with a ChatService built afresh for each call.
 */
#include "core/bridge/deep_seek.h"

#include "core/bridge/api_key.h"

namespace kelvora::DeepSeek {

void apiKey(ApiKeyDone done) { lookUpApiKey(secretTool, keychainService, std::move(done)); }

ChatService service() {
  return ChatService{
      .endpoint = endpoint,
      .timeout = std::chrono::seconds(300),
      .key = ChatKeySource{.tool = secretTool,
                           .service = keychainService,
                           .missingKeyError = "钥匙串里没有 DeepSeek 密钥（服务名 deepseek-api）"},
      .transportErrorPrefix = "",
      .statusErrorPrefix = "DeepSeek 返回错误 ",
  };
}

void send(SharedBytes body, ChatDone done) {
  sendChatRequest(service(), std::move(body), std::move(done));
}

}  // namespace kelvora::DeepSeek
