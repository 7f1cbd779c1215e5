#include "core/bridge/chat_request.h"

#include "core/base/glib_main_thread.h"
#include "core/base/gobject_ptr.h"
#include "core/base/utf8.h"
#include "core/bridge/api_key.h"
#include "core/bridge/deep_seek.h"
#include "core/bridge/text_graphemes.h"
#include "quirks/cut_short_body.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <utility>

namespace kelvora {

namespace {

constexpr std::size_t kStatusTextClusters = 300;
constexpr gsize kReadChunk = 256 * 1024;
// The first read buffer when the answer announces no length.
constexpr gsize kFirstReadChunk = 16 * 1024;
constexpr std::size_t kDecodeInPlaceLimit = 256 * 1024;

struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

// Every exchange runs on a thread of its own with its own main context. libsoup writes a
// request body in 8 KiB steps, each a turn of the loop it runs on, and an app's main loop
// turns several times slower than an empty one: a 40 MiB body took about 250 ms there. Only
// `done` goes back to the caller's context. The thread lives as long as the process.
GMainContext* chatContext() {
  static GMainContext* const context = [] {
    GMainContext* created = g_main_context_new();
    g_thread_unref(g_thread_new(
        "kelvora.chat",
        [](gpointer data) -> gpointer {
          auto* own = static_cast<GMainContext*>(data);
          g_main_context_push_thread_default(own);
          for (;;) g_main_context_iteration(own, TRUE);
          return nullptr;
        },
        created));
    return created;
  }();
  return context;
}

// One session for the whole process, made on first use (on the chat thread, which is the
// only one that touches it) and kept until the process ends.
// Its own socket timeout is off: each request keeps its own timer (300 s or 900 s), which
// one session-wide value cannot express. The connection limits are raised well above
// libsoup's small defaults so that requests run side by side instead of queueing. The
// content decoder is removed so that it adds no Accept-Encoding header.
SoupSession* sharedSession() {
  static SoupSession* const session = [] {
    SoupSession* created = soup_session_new_with_options(
        "timeout", 0u, "max-conns", 256, "max-conns-per-host", 64, nullptr);
    soup_session_remove_feature_by_type(created, SOUP_TYPE_CONTENT_DECODER);
    return created;
  }();
  return session;
}

// GIO's own words for an I/O timeout, as its sockets report it.
std::string timeoutDescription() { return g_dgettext("glib20", "Socket I/O timed out"); }

// A cut answer must not pass for a whole one (see quirks/cut_short_body.h). A chunked body
// cut at a chunk boundary cannot be told apart from outside libsoup.
bool endedBeforeContentLength(SoupMessage* message, std::size_t received) {
  const unsigned status = soup_message_get_status(message);
  if (status == SOUP_STATUS_NO_CONTENT || status == SOUP_STATUS_NOT_MODIFIED) return false;
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (soup_message_headers_get_one(headers, "Transfer-Encoding")) return false;
  const char* length = soup_message_headers_get_one(headers, "Content-Length");
  guint64 announced = 0;
  return length && g_ascii_string_to_unsigned(length, 10, 0, G_MAXUINT64, &announced, nullptr) &&
         received < announced;
}

struct ChatExchange {
  ChatDone done;
  std::chrono::seconds timeout;
  std::string transportErrorPrefix;
  std::string statusErrorPrefix;
  GObjectPtr<GTlsCertificate> trustedCertificate;
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GInputStream> response;
  std::unique_ptr<GSource, SourceDestroy> timer;
  bool timedOut = false;
  std::string received;
  std::size_t receivedLength = 0;
  unsigned status = 0;
  // The result, made on a worker thread, handed to `done` on the main context.
  std::optional<std::string> text;
  std::optional<std::string> error;

  ~ChatExchange() {
    // The session may keep the message a little longer; its signals must not reach us.
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
  }

  void rearmTimer() {
    if (timer)
      g_source_set_ready_time(timer.get(),
                              g_get_monotonic_time() + timeout.count() * G_USEC_PER_SEC);
  }
};

using ExchangePtr = std::unique_ptr<ChatExchange>;

void finish(ExchangePtr exchange) {
  ChatDone done = std::move(exchange->done);
  auto text = std::move(exchange->text);
  auto error = std::move(exchange->error);
  exchange.reset();
  done(std::move(text), std::move(error));
}

void failWith(ExchangePtr exchange, const std::string& description) {
  // After the timer cancelled the exchange, whatever failed, failed because of the timeout.
  exchange->error =
      exchange->transportErrorPrefix + (exchange->timedOut ? timeoutDescription() : description);
  finish(std::move(exchange));
}

// The answer's bytes become the text, or the error text with its start.
void decode(ChatExchange& exchange) {
  exchange.received.resize(exchange.receivedLength);
  std::string text = utf8::decodeLossy(std::move(exchange.received));
  if (exchange.status == SOUP_STATUS_OK) {
    exchange.text = std::move(text);
  } else {
    exchange.error = exchange.statusErrorPrefix + std::to_string(exchange.status) + "：" +
                     std::string(firstGraphemeClusters(text, kStatusTextClusters));
  }
}

// Worker thread: decoding a long answer.
void decodeAnswer(GTask* task, gpointer, gpointer data, GCancellable*) {
  decode(*static_cast<ChatExchange*>(data));
  g_task_return_boolean(task, TRUE);
}

void answerDecoded(GObject*, GAsyncResult* result, gpointer data) {
  ExchangePtr exchange(static_cast<ChatExchange*>(data));
  g_task_propagate_boolean(G_TASK(result), nullptr);
  finish(std::move(exchange));
}

void readMore(ExchangePtr exchange);

void chunkRead(GObject* stream, GAsyncResult* result, gpointer data) {
  ExchangePtr exchange(static_cast<ChatExchange*>(data));
  g_autoptr(GError) error = nullptr;
  const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  if (count < 0) return failWith(std::move(exchange), error->message);
  if (count > 0) {
    exchange->receivedLength += static_cast<std::size_t>(count);
    exchange->rearmTimer();
    return readMore(std::move(exchange));
  }

  // End of the body: the exchange is over, the rest is decoding off the main thread.
  exchange->timer.reset();
  g_signal_handlers_disconnect_by_data(exchange->message.get(), exchange.get());
  if (endedBeforeContentLength(exchange->message.get(), exchange->receivedLength))
    return failWith(std::move(exchange), cutShortBodyDescription());
  exchange->status = soup_message_get_status(exchange->message.get());
  g_input_stream_close_async(exchange->response.get(), G_PRIORITY_DEFAULT, nullptr, nullptr,
                             nullptr);
  // A short answer is decoded here: a trip to a worker thread and back would cost more than
  // the decoding. A long one must not hold up the main thread.
  if (exchange->receivedLength <= kDecodeInPlaceLimit) {
    decode(*exchange);
    return finish(std::move(exchange));
  }
  ChatExchange* raw = exchange.release();
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, answerDecoded, raw);
  g_task_set_task_data(task, raw, nullptr);
  g_task_run_in_thread(task, decodeAnswer);
}

void readMore(ExchangePtr exchange) {
  std::string& buffer = exchange->received;
  if (buffer.size() == exchange->receivedLength) {
    // Sized for the announced length (one read more sees the end), else grown by doubling.
    gsize first = kFirstReadChunk;
    if (exchange->receivedLength == 0) {
      const goffset announced =
          soup_message_headers_get_content_length(soup_message_get_response_headers(exchange->message.get()));
      if (announced > 0) first = std::min<gsize>(static_cast<gsize>(announced) + 1, kReadChunk);
    }
    buffer.resize(buffer.empty() ? first : std::max(buffer.size() * 2, exchange->receivedLength + kFirstReadChunk));
  }
  ChatExchange* raw = exchange.release();
  g_input_stream_read_async(raw->response.get(), raw->received.data() + raw->receivedLength,
                            raw->received.size() - raw->receivedLength, G_PRIORITY_DEFAULT,
                            raw->cancellable.get(), chunkRead, raw);
}

void responseStarted(GObject* session, GAsyncResult* result, gpointer data) {
  ExchangePtr exchange(static_cast<ChatExchange*>(data));
  g_autoptr(GError) error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(session), result, &error);
  if (!stream) return failWith(std::move(exchange), error->message);
  exchange->response.reset(stream);
  exchange->rearmTimer();
  readMore(std::move(exchange));
}

gboolean timedOut(gpointer data) {
  auto* exchange = static_cast<ChatExchange*>(data);
  exchange->timedOut = true;
  g_cancellable_cancel(exchange->cancellable.get());
  g_source_set_ready_time(exchange->timer.get(), -1);
  return G_SOURCE_CONTINUE;
}

gboolean dispatchTimer(GSource*, GSourceFunc callback, gpointer data) { return callback(data); }
GSourceFuncs timerFuncs = {nullptr, nullptr, dispatchTimer, nullptr, nullptr, nullptr};

// Anything moving on the wire restarts the timeout, as a URL request's timeout interval does.
void progressed(SoupMessage*, gpointer data) { static_cast<ChatExchange*>(data)->rearmTimer(); }
void bodyDataWritten(SoupMessage*, guint, gpointer data) {
  static_cast<ChatExchange*>(data)->rearmTimer();
}
void networkEvent(SoupMessage*, GSocketClientEvent, GIOStream*, gpointer data) {
  static_cast<ChatExchange*>(data)->rearmTimer();
}

gboolean acceptCertificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags,
                           gpointer data) {
  auto* exchange = static_cast<ChatExchange*>(data);
  return exchange->trustedCertificate &&
         g_tls_certificate_is_same(peer, exchange->trustedCertificate.get());
}

void startRequest(const ChatService& service, const std::optional<std::string>& key, const SharedBytes& body,
                  ChatDone done) {
  auto exchange = std::make_unique<ChatExchange>();
  exchange->done = std::move(done);
  exchange->timeout = service.timeout;
  exchange->transportErrorPrefix = service.transportErrorPrefix;
  exchange->statusErrorPrefix = service.statusErrorPrefix;
  if (service.trustedCertificate)
    exchange->trustedCertificate = retainObject(service.trustedCertificate);

  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) endpoint =
      g_uri_parse(service.endpoint.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (!endpoint) {
    // Reported like any transport failure, and later, as the completion always is.
    exchange->error = exchange->transportErrorPrefix + error->message;
    g_autoptr(GSource) later = g_idle_source_new();
    g_source_set_callback(
        later,
        [](gpointer data) -> gboolean {
          finish(ExchangePtr(static_cast<ChatExchange*>(data)));
          return G_SOURCE_REMOVE;
        },
        exchange.release(), nullptr);
    g_source_attach(later, g_main_context_get_thread_default());
    return;
  }
  SoupMessage* message = soup_message_new_from_uri(SOUP_METHOD_POST, endpoint);
  exchange->message.reset(message);

  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  if (key) soup_message_headers_append(headers, "Authorization", ("Bearer " + *key).c_str());
  soup_message_headers_append(headers, "Content-Type", "application/json");
  // A null content type keeps the header set above, in its place.
  soup_message_set_request_body_from_bytes(message, nullptr, body.get());

  ChatExchange* raw = exchange.get();
  g_signal_connect(message, "network-event", G_CALLBACK(networkEvent), raw);
  g_signal_connect(message, "wrote-headers", G_CALLBACK(progressed), raw);
  g_signal_connect(message, "wrote-body-data", G_CALLBACK(bodyDataWritten), raw);
  g_signal_connect(message, "got-informational", G_CALLBACK(progressed), raw);
  g_signal_connect(message, "got-headers", G_CALLBACK(progressed), raw);
  g_signal_connect(message, "accept-certificate", G_CALLBACK(acceptCertificate), raw);

  exchange->timer.reset(g_source_new(&timerFuncs, sizeof(GSource)));
  g_source_set_callback(exchange->timer.get(), timedOut, raw, nullptr);
  exchange->rearmTimer();
  g_source_attach(exchange->timer.get(), g_main_context_get_thread_default());

  soup_session_send_async(sharedSession(), message, G_PRIORITY_DEFAULT,
                          raw->cancellable.get(), responseStarted, exchange.release());
}


// Starts the exchange on the chat thread; `done` runs on the caller's context.
void startOnChatThread(const ChatService& service, std::optional<std::string> key, SharedBytes body,
                       ChatDone done) {
  std::shared_ptr<GMainContext> caller(g_main_context_ref_thread_default(), g_main_context_unref);
  ChatDone back = [caller, done = std::move(done)](std::optional<std::string> text,
                                                   std::optional<std::string> error) {
    postTo(caller.get(), [done, text = std::move(text), error = std::move(error)] { done(text, error); });
  };
  // The service borrows its test certificate; the exchange must not outlive the caller's.
  std::shared_ptr<GTlsCertificate> certificate(
      service.trustedCertificate ? G_TLS_CERTIFICATE(g_object_ref(service.trustedCertificate)) : nullptr,
      [](GTlsCertificate* c) {
        if (c) g_object_unref(c);
      });
  postTo(chatContext(), [service, certificate, key = std::move(key), body = std::move(body), back = std::move(back)] {
    startRequest(service, key, body, back);
  });
}

}  // namespace

void sendChatRequest(const ChatService& service, SharedBytes body, ChatDone done) {
  if (body.size() > DeepSeek::maxBody) return done(std::nullopt, bodyTooLargeError);
  if (!service.key) return startOnChatThread(service, std::nullopt, std::move(body), std::move(done));
  lookUpApiKey(service.key->tool, service.key->service,
               [service, body = std::move(body), done = std::move(done)](std::optional<std::string> key) mutable {
                 if (!key) return done(std::nullopt, service.key->missingKeyError);
                 startOnChatThread(service, std::move(key), std::move(body), std::move(done));
               });
}

}  // namespace kelvora
