#pragma once
// Helpers for the server tests: a temporary folder tree, a main-thread loop that the test
// thread runs itself, and a plain blocking client on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/main_thread.h"

namespace kelvora::testing {

inline constexpr auto kPatience = std::chrono::seconds(30);

// What is left of a deadline shared by several waits, so a test stays bounded as a whole.
inline std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

class TempTree {
 public:
  TempTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvora-server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

  void write(const std::string& relative, std::string_view bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path path_;
};

// Stands in for the app's main loop: tasks posted from any thread run here, on the test
// thread, only while the test runs the loop.
class TestLoop {
 public:
  MainThreadPoster poster() {
    return [queue = queue_](MainThreadTask task) {
      std::lock_guard lock(queue->mutex);
      queue->tasks.push_back(std::move(task));
      queue->changed.notify_all();
    };
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      MainThreadTask task;
      {
        std::unique_lock lock(queue_->mutex);
        if (!queue_->changed.wait_until(lock, deadline, [&] { return !queue_->tasks.empty(); }))
          return done();
        task = std::move(queue_->tasks.front());
        queue_->tasks.pop_front();
      }
      running_ = true;
      task();
      running_ = false;
    }
    return true;
  }

  // Runs what has been posted so far.
  void runPending() {
    for (;;) {
      MainThreadTask task;
      {
        std::lock_guard lock(queue_->mutex);
        if (queue_->tasks.empty()) return;
        task = std::move(queue_->tasks.front());
        queue_->tasks.pop_front();
      }
      running_ = true;
      task();
      running_ = false;
    }
  }

  bool running() const { return running_; }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<MainThreadTask> tasks;
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  bool running_ = false;
};

// A port that was free a moment ago.
inline std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool found = fd >= 0 &&
                     ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  // Port 0 would let the server under test pick one the test does not know.
  if (!found) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

// Ports this process listens on at 127.0.0.1, read from its own sockets.
inline std::set<std::uint16_t> listeningLoopbackPorts() {
  std::set<std::uint16_t> ports;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
      continue;
    if (address.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) ports.insert(ntohs(address.sin_port));
  }
  return ports;
}

class Client {
 public:
  // Connects to 127.0.0.1:port; fd() is -1 when the connection was refused. A receive buffer
  // size (set before connecting, so the window is small from the start) keeps a client that
  // never reads from tying up much of the kernel's memory.
  explicit Client(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // False once the server has closed the connection.
  bool trySend(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }

  // False once the server has closed or reset the connection, read or not.
  bool open() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_ESTABLISHED;
  }

  // True when bytes (or the end of the stream) arrive within `patience`.
  bool readable(std::chrono::milliseconds patience) {
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, static_cast<int>(patience.count())) > 0;
  }

  struct Received {
    std::string bytes;
    bool ended = false;  // orderly end of stream or reset; false when patience ran out
  };
  // Everything until the server closes the connection.
  Received readToEnd(std::chrono::milliseconds patience = kPatience) {
    Received received;
    char chunk[65536];
    for (;;) {
      if (!readable(patience)) return received;
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        received.ended = true;
        return received;
      }
      received.bytes.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

// One request on its own connection, answered in full.
inline std::string fetch(std::uint16_t port, std::string_view request) {
  Client client(port);
  if (!client.connected()) throw std::runtime_error("connection refused");
  client.send(request);
  return client.readToEnd().bytes;
}

struct ParsedResponse {
  int status = 0;
  std::string contentType;
  std::string contentLength;
  std::string body;
};

inline ParsedResponse parse(const std::string& bytes) {
  ParsedResponse parsed;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos || bytes.size() < 12) return parsed;
  parsed.status = std::stoi(bytes.substr(9, 3));
  const std::string head = bytes.substr(0, end + 2);
  auto field = [&](const std::string& name) {
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + 4 + name.size();
    return head.substr(from, head.find("\r\n", from) - from);
  };
  parsed.contentType = field("Content-Type");
  parsed.contentLength = field("Content-Length");
  parsed.body = bytes.substr(end + 4);
  return parsed;
}

}  // namespace kelvora::testing
