#include "extension/dialog_origin.h"

#include "core/webview/script_dialog_source.h"

namespace kelvora {
namespace {

// Run in every frame's window before any page script, with the native `note()` bound to that
// frame. The wrappers convert their arguments as the engine's own functions do and call the
// originals taken now, so a page cannot bend them later; a page that reaches an original some
// other way only gets a dialog without a note, which the app shows as of unknown origin.
constexpr char kWrapScript[] = R"js(
(function (note) {
  'use strict';
  const apply = Reflect.apply;
  const ownProperty = Object.getOwnPropertyDescriptor;
  const defineProperty = Object.defineProperty;
  const win = globalThis;
  // The document's own origin (an about:blank or srcdoc child has its creator's; `location`
  // would say "null" there). The getter is taken now: a page can replace `origin` later.
  const originProperty = ownProperty(win, 'origin');
  const originGetter = originProperty && originProperty.get;
  const origin = () => (originGetter ? `${apply(originGetter, win, [])}` : '');
  const text = (args, i) => (args.length > i && args[i] !== undefined ? `${args[i]}` : '');
  function wrap(name, wrapper) {
    const own = ownProperty(win, name);
    if (!own || typeof own.value !== 'function') return;
    own.value = wrapper(own.value);
    defineProperty(win, name, own);
  }
  wrap('alert', (original) => ({ alert() {
    const message = text(arguments, 0);
    return apply(original, win, [note(origin()) + message]);
  } }).alert);
  wrap('confirm', (original) => ({ confirm() {
    const message = text(arguments, 0);
    return apply(original, win, [note(origin()) + message]);
  } }).confirm);
  wrap('prompt', (original) => ({ prompt() {
    const message = text(arguments, 0);
    const defaultText = text(arguments, 1);
    return apply(original, win, [note(origin()) + message, defaultText]);
  } }).prompt);
})
)js";

// What one window's note() is bound to. Weak: the engine owns frames, and a page script may
// keep a wrapper after its frame is gone.
struct Binding {
  GWeakRef frame;
  const std::string* seal;
};

void unbind(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_weak_ref_clear(&binding->frame);
  delete binding;
}

// note(origin): the sealed note for the calling frame, or "" when the frame is gone or shows
// another document than the one whose window holds the wrappers. `origin` comes from the
// engine's getter taken before any page script ran; only the wrappers can call this.
char* note(const char* origin, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_autoptr(WebKitFrame) frame = WEBKIT_FRAME(g_weak_ref_get(&binding->frame));
  // The window whose wrapper runs now.
  JSCContext* calling = jsc_context_get_current();
  if (!frame || !calling) return g_strdup("");
  g_autoptr(JSCContext) shown =
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  if (shown != calling) return g_strdup("");
  const ScriptDialogSource source{static_cast<bool>(webkit_frame_is_main_frame(frame)),
                                  origin ? origin : ""};
  return g_strdup(sealScriptDialogSource(*binding->seal, source).c_str());
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                         gpointer seal) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* binding = new Binding;
  g_weak_ref_init(&binding->frame, frame);
  binding->seal = static_cast<const std::string*>(seal);
  g_autoptr(JSCValue) wrap =
      jsc_context_evaluate_with_source_uri(context, kWrapScript, -1, "kelvora-dialogs.js", 1);
  g_autoptr(JSCValue) noteFunction = jsc_value_new_function(
      context, "note", G_CALLBACK(note), binding, unbind, G_TYPE_STRING, 1, G_TYPE_STRING);
  g_autoptr(JSCValue) ignored =
      jsc_value_function_call(wrap, JSC_TYPE_VALUE, noteFunction, G_TYPE_NONE);
  jsc_context_clear_exception(context);
}

}  // namespace

void installDialogOrigin(WebKitWebProcessExtension*, std::string seal) {
  if (seal.empty()) return;
  // Lives as long as the web process.
  auto* kept = new std::string(std::move(seal));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowObjectCleared), kept);
}

}  // namespace kelvora
