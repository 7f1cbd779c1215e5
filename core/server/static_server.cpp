// The socket side of the server: listener, read loop and response writing on one io_context
// run by one thread. What a request means is decided in respond().
#include "core/server/static_server.h"

#include <asio.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "core/base/utf8.h"
#include "core/server/head_reader.h"
#include "core/server/page_folder.h"
#include "core/server/respond.h"
#include "core/server/unique_fd.h"

namespace kelvora {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// How long to wait before trying again when the process has no descriptor free.
constexpr auto kDescriptorRetry = std::chrono::milliseconds(100);

// A connection that is still collecting its head, on the list of those that may run late.
class HeadDeadline {
 public:
  virtual void expire() = 0;

 protected:
  ~HeadDeadline() = default;

 private:
  friend class HeadDeadlines;
  Clock::time_point due_;
  HeadDeadline* earlier_ = nullptr;
  HeadDeadline* later_ = nullptr;
  bool listed_ = false;
};

// Every connection gets the same time from its accept, so accept order is deadline order: new
// ones go to the end, and one timer, set for the oldest, serves them all. The timer is left
// running when the oldest finishes early and looks again when it fires, so a busy server
// sets it about once per timeout rather than once per connection.
class HeadDeadlines {
 public:
  // `io` need not be running yet; the list outlives it, the timer does not.
  HeadDeadlines(asio::io_context& io, Clock::duration timeout) : io_(io), timeout_(timeout) {}

  void add(HeadDeadline& entry) {
    entry.due_ = Clock::now() + timeout_;
    entry.earlier_ = last_;
    entry.later_ = nullptr;
    (last_ ? last_->later_ : first_) = &entry;
    last_ = &entry;
    entry.listed_ = true;
    if (!armed_) arm(entry.due_);
  }

  void remove(HeadDeadline& entry) {
    if (!entry.listed_) return;
    (entry.earlier_ ? entry.earlier_->later_ : first_) = entry.later_;
    (entry.later_ ? entry.later_->earlier_ : last_) = entry.earlier_;
    entry.listed_ = false;
  }

  // The server is going away, its thread already stopped: connections destroyed with the
  // io_context need not unlist themselves, and the timer goes before the io_context does.
  void close() {
    for (HeadDeadline* entry = first_; entry; entry = entry->later_) entry->listed_ = false;
    first_ = last_ = nullptr;
    timer_.reset();
  }

 private:
  void arm(Clock::time_point due) {
    if (!timer_) timer_.emplace(io_);
    armed_ = true;
    timer_->expires_at(due);
    timer_->async_wait([this](const asio::error_code& error) {
      armed_ = false;
      if (error) return;
      const Clock::time_point now = Clock::now();
      while (first_ && first_->due_ <= now) {
        HeadDeadline& late = *first_;
        remove(late);
        late.expire();
      }
      if (first_) arm(first_->due_);
    });
  }

  asio::io_context& io_;
  const Clock::duration timeout_;
  std::optional<asio::steady_timer> timer_;
  HeadDeadline* first_ = nullptr;
  HeadDeadline* last_ = nullptr;
  bool armed_ = false;
};

// What every connection shares; lives on the server thread.
struct Serving {
  asio::io_context& io;
  const PageFolder& folder;
  std::uint16_t port = 0;  // the bound one, known once the listener is bound
  HeadDeadlines& deadlines;
};

// One accepted connection: collect the head, answer once, close. Reads and writes are
// tried at once on the non-blocking socket; the io_context is asked to wait only when the
// socket is not ready, so a request that arrives whole is answered without ever touching it.
class Connection final : public std::enable_shared_from_this<Connection>, private HeadDeadline {
 public:
  Connection(Serving& serving, UniqueFd fd) : serving_(serving), fd_(std::move(fd)) {}

  ~Connection() {
    serving_.deadlines.remove(*this);
    // The descriptor is ours; the watcher only borrowed it.
    if (watcher_) {
      asio::error_code ignored;
      watcher_->release(ignored);
    }
  }

  void start() {
    serving_.deadlines.add(*this);
    readHead();
  }

 private:
  using Step = void (Connection::*)();

  // Too late: the pending wait ends, and with it the last reference.
  void expire() override {
    expired_ = true;
    asio::error_code ignored;
    if (watcher_) watcher_->cancel(ignored);
  }

  // One read of at most 16384 bytes at a time, until the head is complete, the peer ends
  // or errs, or the buffer passes the limit.
  void readHead() {
    // Every connection runs on the one server thread, so they can share one read buffer.
    static thread_local char chunk[kReadSize];
    for (;;) {
      const std::size_t before = buffer_.size();
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitFor(tcp::socket::wait_read, &Connection::readHead);
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
      const HeadScan scan = scanHead(buffer_, before, n <= 0);
      switch (scan.next) {
        case HeadScan::Next::Respond:
          serving_.deadlines.remove(*this);
          // Whatever followed the terminator is never looked at, and nothing more is read.
          buffer_.resize(scan.headLength);
          head_ = utf8::decodeLossy(std::move(buffer_));
          return answer();
        case HeadScan::Next::Close: return;
        case HeadScan::Next::ReadMore: continue;
      }
    }
  }

  void answer() {
    response_ = respond(serving_.folder, serving_.port, head_);
    if (response_.status == 0) {
      // Out of descriptors: the request is kept and handled again once some have come back.
      if (!retry_) retry_.emplace(serving_.io);
      retry_->expires_after(kDescriptorRetry);
      retry_->async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) self->answer();
      });
      return;
    }
    head_ = std::string();
    writeHeadAndBody();
  }

  void writeHeadAndBody() {
    const std::size_t total = response_.head.size() + response_.body.size();
    while (written_ < total) {
      iovec parts[2];
      int count = 0;
      if (written_ < response_.head.size()) {
        parts[count++] = {response_.head.data() + written_, response_.head.size() - written_};
        parts[count++] = {response_.body.data(), response_.body.size()};
      } else {
        parts[count++] = {response_.body.data() + (written_ - response_.head.size()), total - written_};
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      // The head of a large file goes out on its own, not held back (MSG_MORE) for the
      // file's first bytes: held back, the client read the 8 MiB body about 4 % slower.
      const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
      if (n > 0) {
        written_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return waitFor(tcp::socket::wait_write, &Connection::writeHeadAndBody);
      }
      return;  // the peer is gone: closed all the same, nothing reported
    }
    if (response_.file.fd) sendFileBody();
  }

  void sendFileBody() {
    const auto size = static_cast<off_t>(response_.file.size);
    while (offset_ < size) {
      const ssize_t n = ::sendfile(fd_.get(), response_.file.fd->get(), &offset_, static_cast<std::size_t>(size - offset_));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitFor(tcp::socket::wait_write, &Connection::sendFileBody);
      // The peer went away, or the file shrank after its length was announced: the short
      // body tells the client the answer is incomplete.
      return;
    }
  }

  // Returning without waiting ends the connection: the last reference closes the socket.
  void waitFor(tcp::socket::wait_type readiness, Step next) {
    if (!watcher_) {
      asio::error_code error;
      watcher_.emplace(serving_.io);
      watcher_->assign(tcp::v4(), fd_.get(), error);
      if (error) {
        watcher_.reset();
        return;
      }
    }
    watcher_->async_wait(readiness, [self = shared_from_this(), next](const asio::error_code& error) {
      if (!error && !self->expired_) ((*self).*next)();
    });
  }

  Serving& serving_;
  UniqueFd fd_;
  std::optional<tcp::socket> watcher_;
  std::optional<asio::steady_timer> retry_;
  bool expired_ = false;
  std::string buffer_;
  std::string head_;
  Response response_;
  std::size_t written_ = 0;
  off_t offset_ = 0;
};

// Asio keeps operating-system errors in a category of its own; callers compare them with
// std::errc, which needs the standard system category.
std::error_code standardError(const asio::error_code& error) {
  if (&error.category() == &asio::system_category()) return {error.value(), std::system_category()};
  return error;
}

}  // namespace

struct StaticServer::State {
  State(std::filesystem::path root, std::uint16_t port, MainThreadPoster postToMain, std::chrono::milliseconds headTimeout)
      : folder(root), port(port), postToMain(std::move(postToMain)), headTimeout(headTimeout), deadlines(io, headTimeout) {}

  // Connections still waiting for a read or a write are closed unserved when `io` goes.
  ~State() {
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
    deadlines.close();
  }

  // Server thread from here on.
  void listen(const Completion& completion) {
    asio::error_code error;
    acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
    if (!error) {
      // A connection is handed over once its first bytes are in (or, for one that sends
      // nothing, once the kernel stops waiting, about as long as the head timeout): the head
      // is then read at once, without waiting on the socket, and connections that stay
      // silent cost no descriptor. Only an optimisation; nothing depends on it.
      const int seconds = static_cast<int>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(headTimeout).count()));
      ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    }
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) serving.port = acceptor.local_endpoint(error).port();
    // A failed listener stays as it is; only stop() closes it.
    report(completion, error);
    if (!error) accept(completion);
  }

  void accept(const Completion& completion) {
    acceptor.async_wait(tcp::acceptor::wait_read, [this, completion](const asio::error_code& error) {
      if (error == asio::error::operation_aborted) return;  // stop(): not reported
      if (error) return report(completion, error);
      // A burst at a time, so that connections waiting on their sockets get their turn.
      for (int burst = 0; burst < 64; ++burst) {
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          std::make_shared<Connection>(serving, UniqueFd(fd))->start();
          continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return accept(completion);
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors or memory: the listener is fine, and connections waiting in
          // its queue are taken up as soon as answered or timed-out ones have given theirs back.
          retryTimer.expires_after(kDescriptorRetry);
          retryTimer.async_wait([this, completion](const asio::error_code& waited) {
            if (!waited && acceptor.is_open()) accept(completion);
          });
          return;
        }
        return report(completion, asio::error_code(errno, asio::system_category()));
      }
      asio::post(io, [this, completion] { if (acceptor.is_open()) accept(completion); });
    });
  }

  void report(const Completion& completion, const asio::error_code& error) {
    std::optional<std::error_code> outcome;
    if (error) outcome = standardError(error);
    postToMain([completion, outcome] { completion(outcome); });
  }

  const PageFolder folder;
  const std::uint16_t port;
  const MainThreadPoster postToMain;
  const std::chrono::milliseconds headTimeout;
  bool hasListener = false;  // main thread only

  // Declared before `io`: connections still use them while `io` destroys them.
  HeadDeadlines deadlines;
  Serving serving{io, folder, port, deadlines};

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer retryTimer{io};
  std::thread thread;
};

StaticServer::StaticServer(std::filesystem::path root, std::uint16_t port, MainThreadPoster postToMain,
                           std::chrono::milliseconds headTimeout)
    : state_(std::make_unique<State>(std::move(root), port, std::move(postToMain), headTimeout)) {}

StaticServer::~StaticServer() = default;

void StaticServer::start(Completion completion) {
  State& state = *state_;
  if (state.hasListener) {
    // One listener per server: a second start would otherwise leave the first one running.
    completion(asio::error_code(asio::error::already_open));
    return;
  }
  asio::error_code error;
  // Workaround, listed in quirks/README.md.
  // Close-on-exec from the start: the engine spawns helper processes from this process, and
  // an inherited listener would keep the port bound after the app has quit.
  // Non-blocking from the start too: accept() drains the queue until EAGAIN, and on a
  // blocking listener its last call would hold the server thread until the next connection.
  // Whether Asio switches the mode inside its own waits differs between its versions.
  const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) {
    error = asio::error_code(errno, asio::system_category());
  } else {
    state.acceptor.assign(tcp::v4(), listenFd, error);
    if (error) ::close(listenFd);
  }
  // Asio is told as well, so that its own idea of the mode matches the descriptor's.
  if (!error) state.acceptor.non_blocking(true, error);
  if (!error) state.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) {
    try {
      state.thread = std::thread([&state] {
        pthread_setname_np(pthread_self(), "kelvora.server");
        // Workaround, listed in quirks/README.md.
        // sendfile(2) has no MSG_NOSIGNAL: a peer that leaves mid-file must not raise SIGPIPE
        // on the process. Blocked here, the signal stays with this thread and is ignored.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        state.io.run();
      });
    } catch (const std::system_error& failure) {
      error = failure.code();
    }
  }
  if (error) {
    asio::error_code ignored;
    state.acceptor.close(ignored);
    completion(standardError(error));
    return;
  }
  state.hasListener = true;
  asio::post(state.io, [&state, completion = std::move(completion)] { state.listen(completion); });
}

void StaticServer::stop() {
  State& state = *state_;
  if (!state.hasListener) return;
  asio::post(state.io, [&state] {
    asio::error_code ignored;
    state.acceptor.close(ignored);
    state.retryTimer.cancel();
  });
}

}  // namespace kelvora
