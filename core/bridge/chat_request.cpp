#include "core/bridge/chat_request.h"

#include "core/base/glib_main_thread.h"
#include "core/base/utf8.h"
#include "core/bridge/api_key.h"
#include "core/bridge/deep_seek.h"
#include "core/bridge/text_graphemes.h"
#include "quirks/cut_short_body.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace kelvora {

namespace {

constexpr std::size_t kStatusTextClusters = 300;
constexpr gsize kReadChunk = 256 * 1024;
// The first read buffer when the answer announces no length.
constexpr gsize kFirstReadChunk = 16 * 1024;

// One session per timeout, made on first use and kept until the process ends. libsoup's
// socket timeout is the request's: it fails an exchange in which nothing moves for that long,
// as a URL request's timeout interval does. The connection limits are raised well above
// libsoup's small defaults so that requests run side by side instead of queueing. The
// content decoder is removed so that it adds no Accept-Encoding header.
// Since libsoup 3.2 messages may be sent from any thread; everything else about a session
// happens here, under the lock, on the thread that made it.
SoupSession* sessionFor(std::chrono::seconds timeout) {
  static std::mutex mutex;
  static std::map<std::chrono::seconds::rep, SoupSession*> sessions;
  std::lock_guard lock(mutex);
  SoupSession*& session = sessions[timeout.count()];
  if (!session) {
    session = soup_session_new_with_options("timeout", static_cast<guint>(timeout.count()),
                                            "max-conns", 256, "max-conns-per-host", 64, nullptr);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  }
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

// What one exchange needs on its worker thread.
struct ChatExchange {
  ChatService service;  // without the borrowed certificate: `certificate` holds a reference
  std::shared_ptr<GTlsCertificate> certificate;
  std::optional<std::string> key;
  SharedBytes body;
  ChatDone done;
};

struct ChatOutcome {
  std::optional<std::string> text;
  std::optional<std::string> error;
};

ChatOutcome transportFailure(const ChatService& service, const GError* error) {
  const bool late = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  return {std::nullopt,
          service.transportErrorPrefix + (late ? timeoutDescription() : error->message)};
}

gboolean acceptCertificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags,
                           gpointer data) {
  auto* trusted = static_cast<GTlsCertificate*>(data);
  return trusted && g_tls_certificate_is_same(peer, trusted);
}

// The whole answer body, read until its end. Sized for the announced length (one read more
// sees the end), else grown by doubling.
bool readBody(GInputStream* stream, SoupMessage* message, std::string& received, GError** error) {
  std::size_t length = 0;
  const goffset announced =
      soup_message_headers_get_content_length(soup_message_get_response_headers(message));
  received.resize(announced > 0 ? std::min<gsize>(static_cast<gsize>(announced) + 1, kReadChunk)
                                : kFirstReadChunk);
  for (;;) {
    if (length == received.size())
      received.resize(std::max(received.size() * 2, length + kFirstReadChunk));
    const gssize count = g_input_stream_read(stream, received.data() + length,
                                             received.size() - length, nullptr, error);
    if (count < 0) return false;
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
  }
  received.resize(length);
  return true;
}

// Worker thread: the whole exchange with libsoup's blocking calls. The asynchronous ones
// write a request body 8 KiB per turn of a main loop: a 40 MiB body took about 150 ms of
// loop turns alone. Blocking, the same steps are plain writes on this thread.
ChatOutcome exchange(const ChatExchange& x) {
  const ChatService& service = x.service;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) endpoint =
      g_uri_parse(service.endpoint.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (!endpoint) return transportFailure(service, error);
  g_autoptr(SoupMessage) message = soup_message_new_from_uri(SOUP_METHOD_POST, endpoint);

  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  if (x.key) soup_message_headers_append(headers, "Authorization", ("Bearer " + *x.key).c_str());
  soup_message_headers_append(headers, "Content-Type", "application/json");
  // A null content type keeps the header set above, in its place.
  soup_message_set_request_body_from_bytes(message, nullptr, x.body.get());
  g_signal_connect(message, "accept-certificate", G_CALLBACK(acceptCertificate),
                   x.certificate.get());

  g_autoptr(GInputStream) stream =
      soup_session_send(sessionFor(service.timeout), message, nullptr, &error);
  if (!stream) return transportFailure(service, error);
  std::string received;
  if (!readBody(stream, message, received, &error)) return transportFailure(service, error);
  g_input_stream_close(stream, nullptr, nullptr);
  if (endedBeforeContentLength(message, received.size()))
    return {std::nullopt, service.transportErrorPrefix + cutShortBodyDescription()};

  const unsigned status = soup_message_get_status(message);
  std::string text = utf8::decodeLossy(std::move(received));
  if (status == SOUP_STATUS_OK) return {std::move(text), std::nullopt};
  return {std::nullopt, service.statusErrorPrefix + std::to_string(status) + "：" +
                            std::string(firstGraphemeClusters(text, kStatusTextClusters))};
}

// Exchanges wait on the network for minutes (a model thinking), so the pool has no limit:
// one waiting exchange must never hold up another. Idle threads are kept for reuse.
GThreadPool* exchangePool() {
  static GThreadPool* const pool = g_thread_pool_new(
      [](gpointer data, gpointer) {
        std::unique_ptr<ChatExchange> x(static_cast<ChatExchange*>(data));
        ChatOutcome outcome = exchange(*x);
        x->done(std::move(outcome.text), std::move(outcome.error));
      },
      nullptr, -1, FALSE, nullptr);
  return pool;
}

// Runs the exchange on a worker thread; `done` runs on the caller's context.
void startExchange(const ChatService& service, std::optional<std::string> key, SharedBytes body,
                   ChatDone done) {
  std::shared_ptr<GMainContext> caller(g_main_context_ref_thread_default(), g_main_context_unref);
  auto x = std::make_unique<ChatExchange>();
  x->service = service;
  // The service borrows its test certificate; the exchange must not outlive the caller's.
  if (service.trustedCertificate)
    x->certificate.reset(G_TLS_CERTIFICATE(g_object_ref(service.trustedCertificate)),
                         g_object_unref);
  x->service.trustedCertificate = nullptr;
  x->key = std::move(key);
  x->body = std::move(body);
  x->done = [caller, done = std::move(done)](std::optional<std::string> text,
                                             std::optional<std::string> error) {
    postTo(caller.get(),
           [done, text = std::move(text), error = std::move(error)] { done(text, error); });
  };
  g_thread_pool_push(exchangePool(), x.release(), nullptr);
}

}  // namespace

void sendChatRequest(const ChatService& service, SharedBytes body, ChatDone done) {
  if (body.size() > DeepSeek::maxBody) return done(std::nullopt, bodyTooLargeError);
  if (!service.key) return startExchange(service, std::nullopt, std::move(body), std::move(done));
  lookUpApiKey(service.key->tool, service.key->service,
               [service, body = std::move(body),
                done = std::move(done)](std::optional<std::string> key) mutable {
                 if (!key) return done(std::nullopt, service.key->missingKeyError);
                 startExchange(service, std::move(key), std::move(body), std::move(done));
               });
}

}  // namespace kelvora
