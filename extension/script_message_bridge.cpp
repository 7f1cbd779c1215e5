#include "extension/script_message_bridge.h"

#include "core/base/app_origin.h"
#include "core/messages/bridge_message.h"
#include "extension/page_bridge_script.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kelvora {
namespace {

// The port of the app's own origin, from the app; 0 until then, which trusts no one.
std::uint16_t gServerPort = 0;

// What one window's `post` is bound to. Weak: the engine owns frames and pages, and a page
// script may keep the function after its frame is gone.
struct FrameBinding {
  GWeakRef page;
  GWeakRef frame;
};

gpointer bindFrame(WebKitWebPage* page, WebKitFrame* frame) {
  auto* binding = g_new0(FrameBinding, 1);
  g_weak_ref_init(&binding->page, page);
  g_weak_ref_init(&binding->frame, frame);
  return binding;
}

void unbindFrame(gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  g_weak_ref_clear(&binding->page);
  g_weak_ref_clear(&binding->frame);
  g_free(binding);
}

JSCValue* textValue(JSCContext* context, const std::string& text) {
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  return jsc_value_new_string_from_bytes(context, bytes);
}

// Calls the page's settle(error, result) once; that resolves or rejects its Promise.
void settle(JSCValue* settleFunction, const ScriptReply& reply) {
  JSCContext* context = jsc_value_get_context(settleFunction);
  g_autoptr(JSCValue) error =
      reply.error ? textValue(context, *reply.error) : jsc_value_new_undefined(context);
  g_autoptr(JSCValue) result = nullptr;
  if (const auto* text = std::get_if<std::string>(&reply.result)) {
    result = textValue(context, *text);
  } else if (const auto* boolean = std::get_if<bool>(&reply.result)) {
    result = jsc_value_new_boolean(context, *boolean);
  } else {
    result = jsc_value_new_undefined(context);
  }
  g_autoptr(JSCValue) ignored = jsc_value_function_call(settleFunction, JSC_TYPE_VALUE, error,
                                                        JSC_TYPE_VALUE, result, G_TYPE_NONE);
  jsc_context_clear_exception(context);
}

void replied(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(JSCValue) settleFunction = static_cast<JSCValue*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) answer =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  std::optional<ScriptReply> reply;
  if (answer && g_strcmp0(webkit_user_message_get_name(answer), scriptReplyName) == 0)
    reply = decodeScriptReply(webkit_user_message_get_parameters(answer));
  if (!reply) reply = ScriptReply::failure(error ? error->message : "no reply from the app");
  settle(settleFunction, *reply);
}

// The frame still shows the document whose window `settleFunction` belongs to.
bool showsCallingDocument(WebKitFrame* frame, JSCValue* settleFunction) {
  g_autoptr(JSCContext) current =
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  return current == jsc_value_get_context(settleFunction);
}

GBytes* textBytes(JSCValue* value) {
  return jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr;
}

// Where the page script's utf8Pieces puts a body's pieces. Owned by the sink function, which
// the engine may keep a while after the call; `writer` is finished before that.
struct BodySink {
  BodyWriter writer;
  GError* error = nullptr;
  ~BodySink() { g_clear_error(&error); }
};

// A failed write leaves the writer closed, so every later piece is refused as well.
gboolean writePiece(JSCValue* piece, gpointer data) {
  auto* sink = static_cast<BodySink*>(data);
  if (!jsc_value_is_typed_array(piece)) return FALSE;
  gsize size = 0;
  const void* bytes = jsc_value_typed_array_get_data(piece, &size);
  return sink->writer.append(bytes ? bytes : "", size, sink->error ? nullptr : &sink->error);
}

// The text's UTF-8 bytes as a message body, written in pieces by the page script.
std::optional<MessageBody> bodyOf(JSCValue* text, JSCValue* utf8Pieces, GError** error) {
  JSCContext* context = jsc_value_get_context(utf8Pieces);
  auto* sink = new BodySink;
  g_autoptr(JSCValue) sinkFunction = jsc_value_new_function(
      context, nullptr, G_CALLBACK(writePiece), sink,
      [](gpointer data) { delete static_cast<BodySink*>(data); }, G_TYPE_BOOLEAN, 1,
      JSC_TYPE_VALUE);
  g_autoptr(JSCValue) ignored = jsc_value_function_call(utf8Pieces, JSC_TYPE_VALUE, text,
                                                        JSC_TYPE_VALUE, sinkFunction, G_TYPE_NONE);
  if (jsc_context_get_exception(context) && !sink->error)
    g_set_error_literal(&sink->error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                        "the body could not be encoded");
  jsc_context_clear_exception(context);
  if (sink->error) {
    g_propagate_error(error, std::exchange(sink->error, nullptr));
    return std::nullopt;
  }
  return sink->writer.finish(error);
}

// post(isDictionary, action, body, utf8Pieces, settle), called by the page's postMessage.
void post(JSCValue* isDictionary, JSCValue* action, JSCValue* body, JSCValue* utf8Pieces,
          JSCValue* settleFunction, gpointer data) {
  auto* binding = static_cast<FrameBinding*>(data);
  g_autoptr(WebKitWebPage) page = WEBKIT_WEB_PAGE(g_weak_ref_get(&binding->page));
  if (!page || !jsc_value_is_function(settleFunction)) return;
  // The frame facts come from the engine's frame object now, never from the page. When the
  // frame is gone or has moved on to another document, they are unknown.
  g_autoptr(WebKitFrame) frame = WEBKIT_FRAME(g_weak_ref_get(&binding->frame));
  const bool known = frame && showsCallingDocument(frame, settleFunction);
  const bool mainFrame = known && webkit_frame_is_main_frame(frame);
  const char* url = known ? webkit_frame_get_uri(frame) : nullptr;
  EncodedScriptMessage encoded;
  if (!(mainFrame && url && isAppOriginURL(url, gServerPort))) {
    // The app refuses this sender whatever it posted: the page's value is not even looked
    // at, so a huge body costs neither process a copy.
    encoded = encodeScriptMessage(mainFrame, url, false, nullptr, nullptr);
  } else {
    g_autoptr(GBytes) actionText = textBytes(action);
    std::optional<MessageBody> postedBody;
    if (jsc_value_is_string(body)) {
      g_autoptr(GError) error = nullptr;
      postedBody = bodyOf(body, utf8Pieces, &error);
      if (!postedBody) return settle(settleFunction, ScriptReply::failure(error->message));
    }
    encoded = encodeScriptMessage(mainFrame, url, jsc_value_to_boolean(isDictionary), actionText,
                                  postedBody ? &*postedBody : nullptr);
  }
  g_autoptr(GUnixFDList) fds = encoded.fds;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new_with_fd_list(scriptMessageName, encoded.parameters, fds),
      nullptr, replied, g_object_ref(settleFunction));
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) install =
      jsc_context_evaluate_with_source_uri(context, pageBridgeScript, -1, "kelvora-bridge.js", 1);
  g_autoptr(JSCValue) postFunction = jsc_value_new_function(
      context, "post", G_CALLBACK(post), bindFrame(page, frame), unbindFrame, G_TYPE_NONE, 5,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) ignored =
      jsc_value_function_call(install, JSC_TYPE_VALUE, postFunction, G_TYPE_NONE);
  jsc_context_clear_exception(context);
}

}  // namespace

void installScriptMessageBridge(WebKitWebProcessExtension*, std::uint16_t serverPort) {
  gServerPort = serverPort;
  // Only the page's own world: it is where the page's scripts, and the handler the page
  // expects, live.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowObjectCleared), nullptr);
}

}  // namespace kelvora
