/*
 * Listens on a free loopback port from one accepting thread and gives each connection a thread of
 * its own, which reads one request, records it and writes back whatever the responder returns. The
 * mutex guards the recorded requests, the connection count and the stop flag, since the test's
 * thread reads or sets them while connection threads run. Shutdown goes through that flag, which
 * frees silent connections, and a shared cancellable, which breaks blocking socket calls. Two
 * helpers stand beside the server: one turns the GLib main loop until a condition holds, the other
 * makes a TLS certificate.
 */
#include "tests/bridge/chat_test_server.h"

#include <glib/gstdio.h>

#include <cstdlib>
#include <stdexcept>
#include <strings.h>

namespace kelvora::test {

// Names match without regard to ASCII case, and the first match in wire order wins. The sizes are
// compared first because strncasecmp looks at only name.size() bytes: asking for "Content" would
// otherwise match "Content-Type".
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  return std::nullopt;
}

// The length counts bytes, not characters: a body of {"ok":1} gives "Content-Length: 8".
std::string httpResponse(int status, std::string_view body, std::string_view reason) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

ChatTestServer::ChatTestServer(Responder responder, GTlsCertificate* certificate)
    : responder_(std::move(responder)) {
  if (certificate) certificate_.reset(static_cast<GTlsCertificate*>(g_object_ref(certificate)));
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system pick a free port; the address actually bound comes back in `bound`, and
  // url() builds on it.
  g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, 0);
  g_autoptr(GSocketAddress) bound = nullptr;
  g_autoptr(GError) error = nullptr;
  if (!g_socket_listener_add_address(listener_.get(), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error))
    throw std::runtime_error(error->message);
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  // Started last, when the port and certificate are set, because the loop and its connection
  // threads use the members without waiting for the constructor.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ChatTestServer::~ChatTestServer() {
  {
    // Setting the flag under the mutex keeps a silent connection from missing the wakeup between
    // testing the flag and going to sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  g_cancellable_cancel(stopping_.get());
  // The acceptor is joined first, since it alone appends to threads_; after that the vector can be
  // walked without the lock. Holding the lock here would block connection threads that still need
  // it to finish.
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  g_socket_listener_close(listener_.get());
}

std::string ChatTestServer::url(std::string_view path) const {
  return std::string(certificate_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

std::vector<RecordedRequest> ChatTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int ChatTestServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void ChatTestServer::acceptLoop() {
  for (;;) {
    GSocketConnection* accepted =
        g_socket_listener_accept(listener_.get(), nullptr, stopping_.get(), nullptr);
    if (!accepted) return;  // stopping
    std::lock_guard lock(mutex_);
    // Counted on accept, before any TLS handshake, so a connection that never delivers a request
    // still shows up in connections().
    ++connections_;
    threads_.emplace_back([this, connection = std::shared_ptr<GSocketConnection>(
                                     accepted, GObjectUnref())] { serve(connection.get()); });
  }
}

namespace {

// Appends one chunk of up to 65536 bytes; false means end of stream, an error or cancellation,
// which callers treat alike by giving up.
bool readSome(GInputStream* in, std::string& into, GCancellable* cancellable) {
  char chunk[65536];
  const gssize n = g_input_stream_read(in, chunk, sizeof chunk, cancellable, nullptr);
  if (n <= 0) return false;
  into.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

// Handles a single request; a connection that ends or is cancelled before the body is complete
// leaves no record.
void ChatTestServer::serve(GSocketConnection* connection) {
  GIOStream* stream = G_IO_STREAM(connection);
  g_autoptr(GIOStream) tls = nullptr;
  if (certificate_) {
    tls = g_tls_server_connection_new(stream, certificate_.get(), nullptr);
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), stopping_.get(), nullptr))
      return;
    stream = tls;
  }
  GInputStream* in = g_io_stream_get_input_stream(stream);
  GOutputStream* out = g_io_stream_get_output_stream(stream);

  std::string data;
  std::size_t headEnd;
  // The head may arrive in pieces, so the blank line is searched for again after each read. A read
  // may also run past it into the body.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
    if (!readSome(in, data, stopping_.get())) return;

  RecordedRequest request;
  const std::string head = data.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  request.requestLine = head.substr(0, lineEnd);
  // lineEnd is the break before the next header. In "POST / HTTP/1.1\r\nHost: a" it is 15, so the
  // header starts at 17; no further break is found, so the rest is taken and the loop ends.
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const std::size_t colon = line.find(':');
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    request.headers.emplace_back(line.substr(0, colon), line.substr(value));
  }
  const std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
  // Body bytes that came along with the head are kept; only the remainder up to Content-Length is
  // read.
  request.body = data.substr(headEnd + 4);
  request.body.reserve(length);
  while (request.body.size() < length)
    if (!readSome(in, request.body, stopping_.get())) return;

  {
    // Recorded before the answer goes out, so a client holding a reply finds its request in
    // requests(). The lock is dropped before the responder runs, so the responder may take its
    // time or query the server.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const std::optional<std::string> answer = responder_(request);
  if (!answer) {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stop_; });
    return;
  }
  g_output_stream_write_all(out, answer->data(), answer->size(), nullptr, stopping_.get(), nullptr);
  g_io_stream_close(stream, stopping_.get(), nullptr);
}

bool runMainLoopUntil(const std::function<bool()>& done, int seconds) {
  const gint64 deadline = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  // Wakes the loop now and then so the deadline is seen even when nothing else happens.
  const guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // Asked afresh, so a condition met during the last turn counts even if the deadline has passed.
  return done();
}

GObjectPtr<GTlsCertificate> makeSelfSignedCertificate() {
  g_autofree char* dir = g_dir_make_tmp("kelvora-tls-XXXXXX", nullptr);
  g_autofree char* key = g_build_filename(dir, "key.pem", nullptr);
  g_autofree char* cert = g_build_filename(dir, "cert.pem", nullptr);
  const char* argv[] = {"/usr/bin/openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-days",
                        "2",
                        "-subj",
                        "/CN=127.0.0.1",
                        "-addext",
                        "subjectAltName=IP:127.0.0.1",
                        "-keyout",
                        key,
                        "-out",
                        cert,
                        nullptr};
  gint status = 0;
  g_autoptr(GError) error = nullptr;
  // A successful spawn only says that the program ran, so its exit status is checked separately.
  if (!g_spawn_sync(
          nullptr, const_cast<char**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, nullptr, nullptr, &status, &error) ||
      !g_spawn_check_wait_status(status, nullptr))
    throw std::runtime_error("openssl could not make a certificate");
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert, key, &error);
  // The certificate and key are loaded by now, so the files go before the result is checked, and a
  // failed load leaves no folder behind.
  g_unlink(key);
  g_unlink(cert);
  g_rmdir(dir);
  if (!certificate) throw std::runtime_error(error->message);
  return GObjectPtr<GTlsCertificate>(certificate);
}

}  // namespace kelvora::test
