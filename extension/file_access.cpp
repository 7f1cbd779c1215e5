/*
 * Gives every window native functions for reaching files and hands launch files to the app's own
 * page. For each new document windowObjectCleared runs the page script and passes it functions
 * that share one FrameBinding. An operation goes through request to the view, and replied puts a
 * returned descriptor into the binding under a name before it calls the script's settle function.
 * Reads, writes, truncation and release then find that descriptor by name, with no further message
 * to the app. Launch files come the other way: launchFiles calls the function the main frame's
 * script returned.
 */
#include "extension/file_access.h"

#include "core/base/app_origin.h"
#include "core/base/unique_fd.h"
#include "core/files/file_errors.h"
#include "core/messages/file_message.h"
#include "extension/file_access_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kelvora {
namespace {

std::uint16_t gServerPort = 0;  // 0 until the app says: then no origin is trusted
constexpr char kDeliverLaunchKey[] = "kelvora-deliver-launch";

// What one window's native functions are bound to, shared by them. Weak: the engine owns
// frames and pages. The files of its readers and writers close when the last function is
// collected.
struct FrameBinding {
  GWeakRef page;
  GWeakRef frame;
  std::map<std::string, UniqueFd> files;  // by the writer's name, or "reader-<n>"
  unsigned readers = 0;
  FrameBinding(WebKitWebPage* p, WebKitFrame* f) {
    g_weak_ref_init(&page, p);
    g_weak_ref_init(&frame, f);
  }
  ~FrameBinding() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
};
using BindingRef = std::shared_ptr<FrameBinding>;

FrameBinding& bindingOf(gpointer data) { return **static_cast<BindingRef*>(data); }

// The length travels with the bytes, here and in textOf, so text holding a NUL character is not
// cut short as a C string would be. The caller owns the value returned.
JSCValue* textValue(JSCContext* context, const std::string& text) {
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  return jsc_value_new_string_from_bytes(context, bytes);
}

std::string textOf(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

// Builds [[token, name], ...] in the order given; no handles give an empty array, not undefined.
// The caller owns the list.
JSCValue* handlesValue(JSCContext* context, const std::vector<GrantedHandle>& handles) {
  JSCValue* list = jsc_value_new_array(context, G_TYPE_NONE);
  guint at = 0;
  for (const GrantedHandle& handle : handles) {
    g_autoptr(JSCValue) pair = jsc_value_new_array(context, G_TYPE_NONE);
    g_autoptr(JSCValue) token = textValue(context, handle.token);
    g_autoptr(JSCValue) name = textValue(context, handle.name);
    jsc_value_object_set_property_at_index(pair, 0, token);
    jsc_value_object_set_property_at_index(pair, 1, name);
    jsc_value_object_set_property_at_index(list, at++, pair);
  }
  return list;
}

// What a request keeps until its reply arrives. Its share of the binding keeps the file map even
// if the window's functions are collected meanwhile. Nothing here releases settle, so replied has
// to take that reference over.
struct Pending {
  BindingRef binding;
  JSCValue* settle;  // owned
  std::string operation;
};

// Calls settle(name, message, handles, file). An undefined name marks success, so a failure must
// come with a name that is not empty. An absent file becomes undefined too. settle and file stay
// the caller's to release.
void settleWith(JSCValue* settle, const std::string& name, const std::string& message,
                const std::vector<GrantedHandle>& handles, JSCValue* file) {
  JSCContext* context = jsc_value_get_context(settle);
  g_autoptr(JSCValue) nameValue =
      name.empty() ? jsc_value_new_undefined(context) : textValue(context, name);
  g_autoptr(JSCValue) messageValue = textValue(context, message);
  g_autoptr(JSCValue) list = handlesValue(context, handles);
  g_autoptr(JSCValue) none = file ? nullptr : jsc_value_new_undefined(context);
  g_autoptr(JSCValue) ignored = jsc_value_function_call(
      settle, JSC_TYPE_VALUE, nameValue, JSC_TYPE_VALUE, messageValue, JSC_TYPE_VALUE, list,
      JSC_TYPE_VALUE, file ? file : none, G_TYPE_NONE);
  jsc_context_clear_exception(context);
}

void setProperty(JSCValue* object, const char* key, JSCValue* value) {
  jsc_value_object_set_property(object, key, value);
  g_object_unref(value);
}

void replied(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(JSCValue) settle = pending->settle;
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) answer =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  std::optional<FileReply> reply;
  if (answer && g_strcmp0(webkit_user_message_get_name(answer), fileReplyName) == 0)
    reply = decodeFileReply(webkit_user_message_get_parameters(answer),
                            webkit_user_message_get_fd_list(answer));
  // No usable reply: sending failed, or the answer had another name or did not decode. error is
  // set just for the first, so the others use the fixed text.
  if (!reply)
    return settleWith(settle, "AbortError", error ? error->message : "no reply from the app", {},
                      nullptr);
  if (!reply->errorName.empty())
    return settleWith(settle, reply->errorName, reply->errorMessage, {}, nullptr);

  JSCContext* context = jsc_value_get_context(settle);
  g_autoptr(JSCValue) file = nullptr;
  if (pending->operation == file_ops::kRead) {
    // Read by the page script in pieces (readAt), named like a writer.
    if (reply->fd < 0)
      return settleWith(settle, "NotReadableError", "no file to read", {}, nullptr);
    // The count goes up before use and never down: the first read in a window is "reader-1", the
    // next "reader-2", even if the first was released. A late call with an old name thus cannot
    // reach a newer file.
    const std::string reader = "reader-" + std::to_string(++pending->binding->readers);
    // std::exchange leaves -1 in the reply, so the map entry becomes the descriptor's one holder.
    pending->binding->files[reader] = UniqueFd(std::exchange(reply->fd, -1));
    file = jsc_value_new_object(context, nullptr, nullptr);
    setProperty(file, "reader", textValue(context, reader));
    setProperty(file, "size", jsc_value_new_number(context, static_cast<double>(reply->size)));
    setProperty(file, "lastModified",
                jsc_value_new_number(context, static_cast<double>(reply->lastModified)));
    setProperty(file, "type", textValue(context, reply->type));
  } else if (pending->operation == file_ops::kCreateWritable) {
    if (reply->fd < 0)
      return settleWith(settle, "InvalidStateError", "no file to write", {}, nullptr);
    pending->binding->files[reply->writable] = UniqueFd(std::exchange(reply->fd, -1));
    file = jsc_value_new_object(context, nullptr, nullptr);
    setProperty(file, "writable", textValue(context, reply->writable));
    setProperty(file, "size", jsc_value_new_number(context, static_cast<double>(reply->size)));
  }
  settleWith(settle, "", "", reply->handles, file);
}

// The frame still shows the document whose window `function` belongs to.
bool showsCallingDocument(WebKitFrame* frame, JSCValue* function) {
  // Compares the contexts by identity. A new document brings a new context, so a function kept
  // from the earlier one no longer matches, even when both have the same URL.
  g_autoptr(JSCContext) current =
      webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  return current == jsc_value_get_context(function);
}

// A value that is not an array gives no texts, and an item that is not a string gives "" in its
// place: [".png", 5] becomes {".png", ""}.
std::vector<std::string> texts(JSCValue* array) {
  std::vector<std::string> list;
  if (!jsc_value_is_array(array)) return list;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(array, "length");
  const int count = jsc_value_to_int32(length);
  for (int i = 0; i < count; ++i) {
    g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, i);
    list.push_back(textOf(item));
  }
  return list;
}

// [[description, [[mime, [extension...]]...]]...], as the page script checked them.
std::vector<PickerType> typesOf(JSCValue* array) {
  // For example, [["Images", [["image/png", [".png"]]]]] becomes one PickerType with the
  // description "Images" and one accept pair, "image/png" with {".png"}.
  std::vector<PickerType> types;
  if (!jsc_value_is_array(array)) return types;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(array, "length");
  const int count = jsc_value_to_int32(length);
  for (int i = 0; i < count; ++i) {
    g_autoptr(JSCValue) entry = jsc_value_object_get_property_at_index(array, i);
    g_autoptr(JSCValue) description = jsc_value_object_get_property_at_index(entry, 0);
    g_autoptr(JSCValue) accept = jsc_value_object_get_property_at_index(entry, 1);
    PickerType type{textOf(description), {}};
    g_autoptr(JSCValue) acceptLength = jsc_value_object_get_property(accept, "length");
    const int mimes = jsc_value_is_array(accept) ? jsc_value_to_int32(acceptLength) : 0;
    for (int m = 0; m < mimes; ++m) {
      g_autoptr(JSCValue) pair = jsc_value_object_get_property_at_index(accept, m);
      g_autoptr(JSCValue) mime = jsc_value_object_get_property_at_index(pair, 0);
      g_autoptr(JSCValue) extensions = jsc_value_object_get_property_at_index(pair, 1);
      type.accept.emplace_back(textOf(mime), texts(extensions));
    }
    types.push_back(std::move(type));
  }
  return types;
}

// request(operation, token, writable, suggestedName, startIn, flags, types, settle)
void request(JSCValue* operation, JSCValue* token, JSCValue* writable, JSCValue* suggestedName,
             JSCValue* startIn, JSCValue* flags, JSCValue* types, JSCValue* settle, gpointer data) {
  BindingRef binding = *static_cast<BindingRef*>(data);
  // Without a function to call, no outcome could be reported, so the request ends before anything
  // is sent.
  if (!jsc_value_is_function(settle)) return;
  g_autoptr(WebKitWebPage) page = WEBKIT_WEB_PAGE(g_weak_ref_get(&binding->page));
  g_autoptr(WebKitFrame) frame = WEBKIT_FRAME(g_weak_ref_get(&binding->frame));
  // The frame facts come from the engine's frame object now, never from the page.
  const bool known = page && frame && showsCallingDocument(frame, settle);
  FileRequest message;
  message.fromMainFrame = known && webkit_frame_is_main_frame(frame);
  if (const char* url = known ? webkit_frame_get_uri(frame) : nullptr) message.frameUrl = url;
  // When the page or frame is gone, or the frame shows another document, fromMainFrame is false
  // and frameUrl unset, so the request is refused here. The other arguments are read after this
  // check, and a refused window sends no message.
  if (!message.fromMainFrame || !message.frameUrl ||
      !isAppOriginURL(*message.frameUrl, gServerPort))
    return settleWith(settle, "NotAllowedError",
                      "File access is allowed only to the app's own page.", {}, nullptr);

  message.operation = textOf(operation);
  message.token = textOf(token);
  message.writable = textOf(writable);
  message.suggestedName = textOf(suggestedName);
  message.startIn = textOf(startIn);
  // One bit per flag: 9 is 8 + 1, so multiple and userActivation are set and the other two are
  // not.
  const int bits = jsc_value_to_int32(flags);
  message.multiple = bits & 1;
  message.excludeAcceptAllOption = bits & 2;
  message.keepExistingData = bits & 4;
  message.userActivation = bits & 8;
  message.types = typesOf(types);
  // The reply arrives after this function has returned, and settle is only lent for the call, so
  // Pending takes its own reference. The operation goes along because replied chooses by it what
  // to do with a descriptor.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(fileRequestName, encodeFileRequest(message)), nullptr, replied,
      new Pending{binding, JSC_VALUE(g_object_ref(settle)), message.operation});
}

// Packs an error into one string, the name before the first line break and the message after it.
// writeAt and truncateTo return "" for success, so any other text means failure.
std::string failure(int code, const char* what) {
  const FileError error = fileErrorFromErrno(code, FileAccess::Write, what);
  return error.name + "\n" + error.message;
}

// -1 stands for a name not in the map: never stored, or already released. The descriptor is only
// lent; the map still holds it, so callers must not close it.
int fileFd(FrameBinding& binding, JSCValue* name) {
  auto found = binding.files.find(textOf(name));
  return found == binding.files.end() ? -1 : found->second.get();
}

// The bytes of a Uint8Array the page script made; false for anything else.
bool bytesOf(JSCValue* bytes, char** data, gsize* size) {
  // The pointer given back leads into the array's own memory, not to a copy: readAt writes through
  // it, writeAt reads from it, and neither frees it.
  if (!jsc_value_is_typed_array(bytes) ||
      jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8)
    return false;
  *size = jsc_value_typed_array_get_size(bytes);
  *data = static_cast<char*>(jsc_value_typed_array_get_data(bytes, nullptr));
  return true;
}

// readAt(reader, position, bytes): fills the page's Uint8Array from the file; the number of
// bytes read (0 at the end), or "Name\nmessage". The page's buffer is the only copy here: a
// buffer over the file's own pages cannot be given to a web process's scripts.
JSCValue* readAt(JSCValue* reader, JSCValue* position, JSCValue* bytes, gpointer data) {
  JSCContext* context = jsc_value_get_context(bytes);
  const int fd = fileFd(bindingOf(data), reader);
  gsize size = 0;
  char* into = nullptr;
  if (fd < 0 || !bytesOf(bytes, &into, &size))
    return textValue(context, "InvalidStateError\nThe file is closed.");
  ssize_t got;
  do {
    // The position is an argument, so no file offset is kept between calls. A read near the end is
    // short: with a 10-byte file, position 6 and an 8-byte array, got is 4.
    got = pread(fd, into, size, static_cast<off_t>(jsc_value_to_double(position)));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const FileError error = fileErrorFromErrno(errno, FileAccess::Read, "read");
    return textValue(context, error.name + "\n" + error.message);
  }
  return jsc_value_new_number(context, static_cast<double>(got));
}

// writeAt(writable, position, bytes): the page's bytes straight into the writer's file.
char* writeAt(JSCValue* writable, JSCValue* position, JSCValue* bytes, gpointer data) {
  const int fd = fileFd(bindingOf(data), writable);
  if (fd < 0) return g_strdup("InvalidStateError\nThe stream is closed.");
  gsize size = 0;
  char* from = nullptr;
  if (!bytesOf(bytes, &from, &size)) return g_strdup("TypeError\nnot bytes");
  auto at = static_cast<off_t>(jsc_value_to_double(position));
  // pwrite may take fewer bytes than asked: if 4 of 10 bytes at position 100 are written, the next
  // turn writes 6 at 104. An empty array skips the loop and succeeds.
  while (size > 0) {
    const ssize_t written = pwrite(fd, from, size, at);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return g_strdup(failure(errno, "write").c_str());
    // Repeating a write that takes nothing could go on without end, so it is reported as a full
    // disk.
    if (written == 0) return g_strdup(failure(ENOSPC, "write").c_str());
    from += written;
    at += written;
    size -= static_cast<gsize>(written);
  }
  return g_strdup("");
}

char* truncateTo(JSCValue* writable, JSCValue* size, gpointer data) {
  const int fd = fileFd(bindingOf(data), writable);
  if (fd < 0) return g_strdup("InvalidStateError\nThe stream is closed.");
  // A size below the present one cuts the file, a larger one extends it with zero bytes. Writes
  // name their own position, so there is no file offset to move back after a cut.
  if (ftruncate(fd, static_cast<off_t>(jsc_value_to_double(size))) != 0)
    return g_strdup(failure(errno, "truncate").c_str());
  return g_strdup("");
}

// Drops the map's entry and with it the descriptor, for readers and writers alike; an unknown name
// changes nothing. A later call with that name gets InvalidStateError.
void release(JSCValue* name, gpointer data) { bindingOf(data).files.erase(textOf(name)); }

// The main frame and its document's deliverLaunch.
struct LaunchTarget {
  GWeakRef frame;
  JSCValue* deliver;  // owned
  LaunchTarget(WebKitFrame* f, JSCValue* d) : deliver(d) { g_weak_ref_init(&frame, f); }
  ~LaunchTarget() {
    g_weak_ref_clear(&frame);
    g_object_unref(deliver);
  }
};

// Each native function gets its own heap-held share, freed by unshare when that function is
// collected. A single share given to all five would be freed five times.
gpointer shared(const BindingRef& binding) { return new BindingRef(binding); }
void unshare(gpointer data) { delete static_cast<BindingRef*>(data); }

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  // New for each document in each frame, so names of files opened in one document mean nothing in
  // another. The local share ends with this function; the native functions and requests under way
  // keep theirs.
  auto binding = std::make_shared<FrameBinding>(page, frame);
  g_autoptr(JSCValue) install = jsc_context_evaluate_with_source_uri(context, fileAccessScript, -1,
                                                                     "kelvora-file-access.js", 1);
  g_autoptr(JSCValue) requestFunction = jsc_value_new_function(
      context, "request", G_CALLBACK(request), shared(binding), unshare, G_TYPE_NONE, 8,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) writeFunction =
      jsc_value_new_function(context, "writeAt", G_CALLBACK(writeAt), shared(binding), unshare,
                             G_TYPE_STRING, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) truncateFunction =
      jsc_value_new_function(context, "truncateTo", G_CALLBACK(truncateTo), shared(binding),
                             unshare, G_TYPE_STRING, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) readFunction =
      jsc_value_new_function(context, "readAt", G_CALLBACK(readAt), shared(binding), unshare,
                             JSC_TYPE_VALUE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) releaseFunction =
      jsc_value_new_function(context, "release", G_CALLBACK(release), shared(binding), unshare,
                             G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  // Arguments go by position, so this order has to match the page script's parameters. Subframes
  // get the functions as well; request refuses them there.
  JSCValue* deliver = jsc_value_function_call(
      install, JSC_TYPE_VALUE, requestFunction, JSC_TYPE_VALUE, writeFunction, JSC_TYPE_VALUE,
      truncateFunction, JSC_TYPE_VALUE, readFunction, JSC_TYPE_VALUE, releaseFunction, G_TYPE_NONE);
  jsc_context_clear_exception(context);
  // The main frame's is kept on the page for launches, replaced with each new document.
  if (deliver && jsc_value_is_function(deliver) && webkit_frame_is_main_frame(frame))
    g_object_set_data_full(G_OBJECT(page), kDeliverLaunchKey, new LaunchTarget(frame, deliver),
                           [](gpointer target) { delete static_cast<LaunchTarget*>(target); });
  else if (deliver)
    g_object_unref(deliver);
}

// Files the app was launched with, for the page's launch queue; the reply says whether the
// app's own page took them.
gboolean launchFiles(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), launchFilesName) != 0) return FALSE;
  bool delivered = false;
  auto handles = decodeGrantedHandles(webkit_user_message_get_parameters(message));
  auto* target = static_cast<LaunchTarget*>(g_object_get_data(G_OBJECT(page), kDeliverLaunchKey));
  g_autoptr(WebKitFrame) frame = target ? WEBKIT_FRAME(g_weak_ref_get(&target->frame)) : nullptr;
  const char* url = frame ? webkit_frame_get_uri(frame) : nullptr;
  JSCValue* deliver = target ? target->deliver : nullptr;
  // A url that is not null implies a live frame and so a target, which means deliver is set when
  // it is used here. Without a target, on another origin or document, or with handles that do not
  // decode, delivered stays false.
  if (handles && url && isAppOriginURL(url, gServerPort) && showsCallingDocument(frame, deliver)) {
    JSCContext* context = jsc_value_get_context(deliver);
    g_autoptr(JSCValue) list = handlesValue(context, *handles);
    g_autoptr(JSCValue) ignored =
        jsc_value_function_call(deliver, JSC_TYPE_VALUE, list, G_TYPE_NONE);
    jsc_context_clear_exception(context);
    delivered = true;
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new(launchFilesName, g_variant_new("(b)", delivered)));
  return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(launchFiles), nullptr);
}

}  // namespace

void installFileAccess(WebKitWebProcessExtension* extension, std::uint16_t serverPort) {
  // Set before the handlers are connected, because request and launchFiles check origins against
  // it.
  gServerPort = serverPort;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowObjectCleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

}  // namespace kelvora
