#include "bridge/bridge_decision.h"

#include "platform/url_parts.h"

#include <string_view>
#include <utility>

namespace kelvora {

bool isTrustedSender(bool fromMainFrame, const std::optional<std::string>& frameUrl) {
  if (!fromMainFrame || !frameUrl || frameUrl->find('\0') != std::string::npos) return false;
  // The host text as the URL gives it, with no name rewriting, so no other spelling of this
  // machine (a name, IPv6, a shortened address) can pass. The engine's URLs are canonical.
  return urlParts(*frameUrl).host == "127.0.0.1";
}

void handleScriptMessage(ScriptMessage message, const BridgeServices& services, ScriptReplyHandler reply) {
  if (!isTrustedSender(message.fromMainFrame, message.frameUrl) || !message.isDictionary || !message.action) {
    reply(ScriptReply::failure(invalidRequestError));
    return;
  }
  const std::string& action = *message.action;
  const auto* send = action == "deepseek" ? &services.sendDeepSeek
                     : action == "local"  ? &services.sendLocal
                                          : nullptr;
  if (send) {
    if (!message.body) {
      reply(ScriptReply::failure(missingBodyError));
      return;
    }
    (*send)(std::move(*message.body),
            [reply = std::move(reply)](std::optional<std::string> text, std::optional<std::string> error) {
              ScriptReply answer;
              if (text) answer.result = std::move(*text);
              answer.error = std::move(error);
              reply(std::move(answer));
            });
    return;
  }
  if (action == "hasKey") {
    const auto key = services.apiKey();
    reply(ScriptReply::boolean(key && !key->empty()));
    return;
  }
  reply(ScriptReply::failure(unsupportedActionError));
}

}  // namespace kelvora
