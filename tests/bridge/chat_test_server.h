#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for the chat client tests: one thread per connection,
// plain or TLS, recording each request as it arrived on the wire and answering with raw
// bytes the test chooses (so it can also answer badly, or not at all).
#include <gio/gio.h>

#include "core/base/gobject_ptr.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvora::test {

using kelvora::GObjectPtr;
using kelvora::GObjectUnref;

struct RecordedRequest {
  std::string requestLine;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// Raw bytes to send back, or none to keep the connection open and silent until the server
// stops.
using Responder = std::function<std::optional<std::string>(const RecordedRequest&)>;

// "HTTP/1.1 <status> <reason>" with Content-Length and "Connection: close".
std::string httpResponse(int status, std::string_view body, std::string_view reason = "X");

class ChatTestServer {
 public:
  // With a certificate (holding its private key) the server speaks TLS.
  explicit ChatTestServer(Responder responder, GTlsCertificate* certificate = nullptr);
  ~ChatTestServer();
  ChatTestServer(const ChatTestServer&) = delete;
  ChatTestServer& operator=(const ChatTestServer&) = delete;

  std::string url(std::string_view path = "/v1/chat/completions") const;
  std::vector<RecordedRequest> requests() const;
  int connections() const;

 private:
  void acceptLoop();
  void serve(GSocketConnection* connection);

  Responder responder_;
  GObjectPtr<GTlsCertificate> certificate_;
  GObjectPtr<GSocketListener> listener_{g_socket_listener_new()};
  GObjectPtr<GCancellable> stopping_{g_cancellable_new()};
  guint16 port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Runs the default main context until `done()` or the (generous) deadline; returns done().
bool runMainLoopUntil(const std::function<bool()>& done, int seconds = 120);

// A self-signed certificate for 127.0.0.1, made with openssl in a temp folder.
GObjectPtr<GTlsCertificate> makeSelfSignedCertificate();

}  // namespace kelvora::test
