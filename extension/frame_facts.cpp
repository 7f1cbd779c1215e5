#include "extension/frame_facts.h"

namespace kelvora {
namespace {

constexpr char kWorldName[] = "kelvora-frame-facts";

// The getter from the world's own, untouched prototype: a named element (<form name="URL">)
// shadows `document.URL` in every world, but not the getter itself.
constexpr char kDocumentURLScript[] =
    "Object.getOwnPropertyDescriptor(Document.prototype, 'URL').get.call(document)";

WebKitScriptWorld* factsWorld() {
  // Kept for the life of the process, as the engine keeps each frame's context in it.
  static WebKitScriptWorld* world = webkit_script_world_new_with_name(kWorldName);
  return world;
}

}  // namespace

bool showsCallingDocument(WebKitFrame* frame, JSCValue* function) {
  g_autoptr(JSCContext) current =
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  return current == jsc_value_get_context(function);
}

std::optional<std::string> shownDocumentURL(WebKitFrame* frame) {
  if (!frame) return std::nullopt;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, factsWorld());
  if (!context) return std::nullopt;
  g_autoptr(JSCValue) url = jsc_context_evaluate(context, kDocumentURLScript, -1);
  const bool failed = jsc_context_get_exception(context) != nullptr;
  jsc_context_clear_exception(context);
  if (failed || !url || !jsc_value_is_string(url)) return std::nullopt;
  g_autofree char* text = jsc_value_to_string(url);
  return std::string(text);
}

}  // namespace kelvora
