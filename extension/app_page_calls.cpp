#include "extension/app_page_calls.h"

#include "core/base/app_origin.h"
#include "core/messages/app_page_call_message.h"

namespace kelvora {
namespace {

std::uint16_t gServerPort = 0;

// Run in every frame's window before any page script, with the native `mark()` bound to that
// frame. The originals are taken now, so a page cannot bend the wrappers later; a page that
// reaches an original some other way only gets a request the app refuses. mark() answers
// whether the call is the app's page's. A full-screen request of any other document fails
// here, as a browser refuses one (the view's refusal would leave that document believing it
// is full screen); print, open and pointer lock are refused in the view.
constexpr char kWrapScript[] = R"js(
(function (mark) {
  'use strict';
  const apply = Reflect.apply;
  const ownProperty = Object.getOwnPropertyDescriptor;
  const defineProperty = Object.defineProperty;
  const win = globalThis;
  const dispatch = win.EventTarget && win.EventTarget.prototype.dispatchEvent;
  const EventType = win.Event;
  const resolved = Promise.resolve();
  const then = Promise.prototype.then;
  const rejected = (error) => Promise.reject(error);
  function wrap(target, name, call, refused) {
    const own = target && ownProperty(target, name);
    if (!own || typeof own.value !== 'function') return;
    const original = own.value;
    own.value = ({ [name]() {
      if (!mark(call, true) && refused) return refused(this);
      try {
        return apply(original, this === undefined || this === null ? win : this, arguments);
      } finally {
        mark(call, false);
      }
    } })[name];
    defineProperty(target, name, own);
  }
  // The element hears "fullscreenerror" (and the prefixed one) after the call returns.
  function fullscreenRefused(prefixed) {
    return (element) => {
      apply(then, resolved, [() => {
        for (const type of prefixed ? ['webkitfullscreenerror', 'fullscreenerror'] : ['fullscreenerror'])
          apply(dispatch, element, [new EventType(type, {bubbles: true, composed: true})]);
      }]);
      return prefixed ? undefined : rejected(new TypeError('Permissions check failed'));
    };
  }
  wrap(win, 'print', 'print');
  wrap(win, 'open', 'open');
  const element = win.Element && win.Element.prototype;
  wrap(element, 'requestPointerLock', 'pointer-lock');
  wrap(element, 'requestFullscreen', 'fullscreen', fullscreenRefused(false));
  for (const name of ['webkitRequestFullscreen', 'webkitRequestFullScreen'])
    wrap(element, name, 'fullscreen', fullscreenRefused(true));
})
)js";

// What a frame's mark() is bound to. Weak: the engine owns frames and pages, and a page
// script may keep a wrapper after its document is gone.
struct Binding {
  GWeakRef page;
  GWeakRef frame;
};

void unbind(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_weak_ref_clear(&binding->page);
  g_weak_ref_clear(&binding->frame);
  delete binding;
}

// mark(call, begins): reported, and TRUE, only while the calling window is the document the
// main frame shows and that document is of the app's origin; the engine says both, not the page.
gboolean mark(const char* call, gboolean begins, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_autoptr(WebKitWebPage) page = WEBKIT_WEB_PAGE(g_weak_ref_get(&binding->page));
  g_autoptr(WebKitFrame) frame = WEBKIT_FRAME(g_weak_ref_get(&binding->frame));
  JSCContext* calling = jsc_context_get_current();
  if (!page || !frame || !calling || !call || !webkit_frame_is_main_frame(frame)) return FALSE;
  g_autoptr(JSCContext) shown =
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  const char* url = webkit_frame_get_uri(frame);
  if (shown != calling || !url || !isAppOriginURL(url, gServerPort)) return FALSE;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kAppPageCallMessage, g_variant_new("(sb)", call, begins)),
      nullptr, nullptr, nullptr);
  return TRUE;
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* binding = new Binding;
  g_weak_ref_init(&binding->page, page);
  g_weak_ref_init(&binding->frame, frame);
  g_autoptr(JSCValue) wrap =
      jsc_context_evaluate_with_source_uri(context, kWrapScript, -1, "kelvora-app-page.js", 1);
  g_autoptr(JSCValue) markFunction =
      jsc_value_new_function(context, "mark", G_CALLBACK(mark), binding, unbind, G_TYPE_BOOLEAN, 2,
                             G_TYPE_STRING, G_TYPE_BOOLEAN);
  g_autoptr(JSCValue) ignored =
      jsc_value_function_call(wrap, JSC_TYPE_VALUE, markFunction, G_TYPE_NONE);
  jsc_context_clear_exception(context);
}

}  // namespace

void installAppPageCalls(WebKitWebProcessExtension*, std::uint16_t serverPort) {
  gServerPort = serverPort;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowObjectCleared), nullptr);
}

}  // namespace kelvora
