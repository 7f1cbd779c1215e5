/*
 * Turns bridge messages and their replies into GVariant tuples and back. The encoders build tuples
 * from optional byte strings and Booleans, and the decoders compare the whole tuple's type first,
 * so the child readers can then fetch by fixed index without further checks. The order of the
 * children is therefore a contract shared by each encoder, its decoder and the type strings.
 */
#include "bridge/bridge_message.h"

#include <cstring>

namespace kelvora {
namespace {

// Children 0 to 4: main frame flag, frame URL, dictionary flag, action, body. A "may" is an
// optional byte string.
constexpr char messageType[] = "(bmaybmaymay)";
// (error text, text result, Boolean result); at most one is present.
constexpr char replyType[] = "(maymaymb)";

GVariant* bytesValue(GBytes* bytes) {
  // TRUE skips the check for normal form, which every run of bytes meets as an array of bytes.
  return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
}

GVariant* maybeBytes(GBytes* bytes) {
  // With a null child the element type can't be inferred, so it is named here.
  return g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, bytes ? bytesValue(bytes) : nullptr);
}

GVariant* maybeText(const std::string* text) {
  if (!text) return maybeBytes(nullptr);
  g_autoptr(GBytes) bytes = g_bytes_new(text->data(), text->size());
  return maybeBytes(bytes);
}

// Child `index` of `tuple` when it holds a byte string.
std::optional<std::string> childText(GVariant* tuple, gsize index) {
  g_autoptr(GVariant) maybe = g_variant_get_child_value(tuple, index);
  g_autoptr(GVariant) bytes = g_variant_get_maybe(maybe);
  // An absent value gives none, while a present but empty one gives an empty string; callers rely
  // on the difference.
  if (!bytes) return std::nullopt;
  gsize size = 0;
  // An empty array may come back as a null pointer, hence the fallback below.
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  return std::string(data ? data : "", size);
}

bool childBoolean(GVariant* tuple, gsize index) {
  g_autoptr(GVariant) value = g_variant_get_child_value(tuple, index);
  return g_variant_get_boolean(value);
}

}  // namespace

GVariant* encodeScriptMessage(bool fromMainFrame, const char* frameUrl, bool isDictionary,
                              GBytes* action, GBytes* body) {
  g_autoptr(GBytes) url = frameUrl ? g_bytes_new(frameUrl, strlen(frameUrl)) : nullptr;
  GVariant* children[] = {g_variant_new_boolean(fromMainFrame), maybeBytes(url),
                          g_variant_new_boolean(isDictionary), maybeBytes(action),
                          maybeBytes(body)};
  // The tuple takes over the floating children, so none is released here.
  return g_variant_new_tuple(children, G_N_ELEMENTS(children));
}

std::optional<ScriptMessage> decodeScriptMessage(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(messageType))) return std::nullopt;
  ScriptMessage message;
  message.fromMainFrame = childBoolean(parameters, 0);
  message.frameUrl = childText(parameters, 1);
  message.isDictionary = childBoolean(parameters, 2);
  message.action = childText(parameters, 3);
  message.body = childText(parameters, 4);
  return message;
}

GVariant* encodeScriptReply(const ScriptReply& reply) {
  const auto* text = std::get_if<std::string>(&reply.result);
  const auto* boolean = std::get_if<bool>(&reply.result);
  GVariant* children[] = {
      maybeText(reply.error ? &*reply.error : nullptr), maybeText(text),
      g_variant_new_maybe(G_VARIANT_TYPE_BOOLEAN, boolean ? g_variant_new_boolean(*boolean) : nullptr)};
  return g_variant_new_tuple(children, G_N_ELEMENTS(children));
}

std::optional<ScriptReply> decodeScriptReply(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(replyType))) return std::nullopt;
  ScriptReply reply;
  reply.error = childText(parameters, 0);
  // A text wins over a Boolean; with neither, the result stays empty.
  if (auto text = childText(parameters, 1)) {
    reply.result = std::move(*text);
  } else {
    g_autoptr(GVariant) maybe = g_variant_get_child_value(parameters, 2);
    g_autoptr(GVariant) boolean = g_variant_get_maybe(maybe);
    if (boolean) reply.result = static_cast<bool>(g_variant_get_boolean(boolean));
  }
  return reply;
}

}  // namespace kelvora
