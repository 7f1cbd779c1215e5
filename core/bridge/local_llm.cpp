/*
 * Supplies sendChatRequest with the local server's settings: a null key, so no lookup, and 900
 * seconds instead of the cloud client's 300.
 */
#include "core/bridge/local_llm.h"

namespace kelvora::LocalLLM {

ChatService service() {
  return ChatService{
      .endpoint = endpoint,
      .timeout = timeout,
      .key = std::nullopt,
      .transportErrorPrefix = "连不上本机千问：",
      .statusErrorPrefix = "本机千问返回错误 ",
  };
}

void send(SharedBytes body, ChatDone done) {
  sendChatRequest(service(), std::move(body), std::move(done));
}

}  // namespace kelvora::LocalLLM
