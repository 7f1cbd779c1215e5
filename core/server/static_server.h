#pragma once
// The loopback file server: serves one page folder over HTTP/1.1 on 127.0.0.1, one request
// per connection. All of its work runs on its own thread, "kelvora.server".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "core/base/main_thread.h"

namespace kelvora {

class StaticServer {
 public:
  // Called with no error each time the listener becomes ready and with the error each time it
  // fails, on the main thread through the poster; or at once, before start() returns, when
  // the listener cannot be created.
  using Completion = std::function<void(std::optional<std::error_code> error)>;

  // A connection whose request head is not complete this long after it was accepted is
  // closed without an answer, however steadily its bytes trickle in.
  static constexpr std::chrono::milliseconds kHeadTimeout = std::chrono::seconds(10);
  // A response that could not write a byte for this long is cut off (reset); a client that
  // keeps reading gets all of it, however long that takes.
  static constexpr std::chrono::milliseconds kWriteStallTimeout = std::chrono::seconds(30);

  struct Timeouts {
    std::chrono::milliseconds head = kHeadTimeout;
    std::chrono::milliseconds writeStall = kWriteStallTimeout;
  };

  // `port` 0 binds any free port; Host headers are then checked against the one bound.
  // When the process runs out of descriptors, the connection that has waited longest on its
  // peer is closed to take up a new one.
  StaticServer(const std::filesystem::path& root, std::uint16_t port, MainThreadPoster postToMain);
  StaticServer(const std::filesystem::path& root, std::uint16_t port, MainThreadPoster postToMain,
               Timeouts timeouts);
  // Stops the server's thread and closes the listener and every connection not yet answered.
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  void start(Completion completion);
  void stop();
  // The port the listener is bound to, the one asked for or the one the system chose for 0;
  // known once start's completion has reported the listener ready, 0 before.
  std::uint16_t port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelvora
