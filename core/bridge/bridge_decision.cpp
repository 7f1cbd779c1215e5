/*
 * Takes a page message through a chain of checks, each answering with its own error and stopping
 * there, then hands it to one service. Sender and shape come first, then the action picks the
 * service, and a chat body is measured before it is read. The reply handler moves into the
 * service's callback, which from then on owes the answer.
 */
#include "core/bridge/bridge_decision.h"

#include "core/base/app_origin.h"
#include "core/bridge/deep_seek.h"

#include <string_view>
#include <utility>

namespace kelvora {

bool isTrustedSender(bool fromMainFrame, const std::optional<std::string>& frameUrl,
                     std::uint16_t serverPort) {
  return fromMainFrame && frameUrl && isAppOriginURL(*frameUrl, serverPort);
}

void handleScriptMessage(ScriptMessage message, std::uint16_t serverPort,
                         const BridgeServices& services, ScriptReplyHandler reply) {
  if (!isTrustedSender(message.fromMainFrame, message.frameUrl, serverPort) ||
      !message.isDictionary || !message.action) {
    reply(ScriptReply::failure(invalidRequestError));
    return;
  }
  const std::string& action = *message.action;
  // Null means the action is not a chat one, and control falls through to the key check below.
  const auto* send = action == "deepseek" ? &services.sendDeepSeek
                     : action == "local"  ? &services.sendLocal
                                          : nullptr;
  if (send) {
    if (!message.body) {
      reply(ScriptReply::failure(missingBodyError));
      return;
    }
    // The clients' own size rule, applied before the body is read: a body that will be
    // refused is never copied.
    if (message.body->size() > DeepSeek::maxBody) {
      reply(ScriptReply::failure(bodyTooLargeError));
      return;
    }
    auto body = message.body->bytes();
    // Reading can fail even after the size has passed; reply has not been moved yet, so it can
    // still answer.
    if (!body) {
      reply(ScriptReply::failure(invalidRequestError));
      return;
    }
    (*send)(std::move(*body), [reply = std::move(reply)](std::optional<std::string> text,
                                                         std::optional<std::string> error) {
      ScriptReply answer;
      if (text) answer.result = std::move(*text);
      answer.error = std::move(error);
      reply(std::move(answer));
    });
    return;
  }
  if (action == "hasKey") {
    services.apiKey([reply = std::move(reply)](std::optional<std::string> key) {
      // The page learns only whether a key exists, not its text; an empty key counts as none.
      reply(ScriptReply::boolean(key && !key->empty()));
    });
    return;
  }
  reply(ScriptReply::failure(unsupportedActionError));
}

}  // namespace kelvora
