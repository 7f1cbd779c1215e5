// The app's half of the script-message bridge: each message the web-process extension
// carries, with its frame facts, goes through the bridge's decision, and its one reply goes
// back to the extension, which settles the page's Promise.
#include "core/bridge/bridge_decision.h"
#include "core/bridge/deep_seek.h"
#include "core/bridge/local_llm.h"
#include "delegate/app_delegate.h"

#include <memory>

namespace kelvora {
namespace {

const BridgeServices& appServices() {
  static const BridgeServices services{DeepSeek::apiKey, DeepSeek::send, LocalLLM::send};
  return services;
}

}  // namespace

gboolean AppDelegate::didReceiveScriptMessage(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), scriptMessageName) != 0) return FALSE;
  // Kept until its one reply is sent, which for chat requests is long after this returns.
  std::shared_ptr<WebKitUserMessage> held(WEBKIT_USER_MESSAGE(g_object_ref(message)),
                                          g_object_unref);
  auto reply = [held](const ScriptReply& answer) {
    webkit_user_message_send_reply(
        held.get(), webkit_user_message_new(scriptReplyName, encodeScriptReply(answer)));
  };
  auto decoded = decodeScriptMessage(webkit_user_message_get_parameters(message),
                                     webkit_user_message_get_fd_list(message));
  if (!decoded) {
    reply(ScriptReply::failure(invalidRequestError));
    return TRUE;
  }
  handleScriptMessage(std::move(*decoded), port_, appServices(), std::move(reply));
  return TRUE;
}

}  // namespace kelvora
