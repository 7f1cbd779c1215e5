#pragma once
// One bridge message as it travels from the web-process extension to the app, and the one
// reply that goes back. The extension fills in the frame facts from the engine's own frame
// object at the moment the page posts; the page supplies only the value.
#include <gio/gunixfdlist.h>
#include <glib.h>

#include <optional>
#include <string>
#include <variant>

namespace kelvora {

struct ScriptMessage {
  // Facts about the frame whose window holds the handler the page called. Unknown facts
  // (the frame is gone, or shows another document by now) are false and none.
  bool fromMainFrame = false;
  std::optional<std::string> frameUrl;  // the URL of the document the frame shows

  // The page's value, reduced to what the bridge reads: whether it is a dictionary with text
  // keys, and the "action" and "body" entries when they are texts (UTF-8, each unpaired
  // surrogate already replaced by U+FFFD).
  bool isDictionary = false;
  std::optional<std::string> action;
  std::optional<std::string> body;
};

// What the page's call settles with: a result (a text, a Boolean or none) and no error text,
// or an error text and no result.
struct ScriptReply {
  std::variant<std::monostate, std::string, bool> result;
  std::optional<std::string> error;

  static ScriptReply text(std::string value) { return {std::move(value), std::nullopt}; }
  static ScriptReply boolean(bool value) { return {value, std::nullopt}; }
  static ScriptReply failure(std::string errorText) { return {std::monostate{}, std::move(errorText)}; }
};

// Names of the user messages between the extension and the app.
inline constexpr char scriptMessageName[] = "kelvora.script-message";
inline constexpr char scriptReplyName[] = "kelvora.script-reply";

// A message's parameters (floating) and the descriptors that go with them (owned, or none).
struct EncodedScriptMessage {
  GVariant* parameters = nullptr;
  GUnixFDList* fds = nullptr;
};

// GVariant forms. Texts travel as byte strings so that U+0000 and lengths survive. The body
// travels in a memory file beside the message: inside it, the engine's message channel would
// copy a body of up to 40 MiB several times over. Fails only when no memory file can be made
// (the error is set).
std::optional<EncodedScriptMessage> encodeScriptMessage(bool fromMainFrame, const char* frameUrl,
                                                        bool isDictionary, GBytes* action, GBytes* body,
                                                        GError** error);
std::optional<ScriptMessage> decodeScriptMessage(GVariant* parameters, GUnixFDList* fds);
GVariant* encodeScriptReply(const ScriptReply& reply);
std::optional<ScriptReply> decodeScriptReply(GVariant* parameters);

}  // namespace kelvora
