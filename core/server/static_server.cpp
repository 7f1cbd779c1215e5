// The socket side of the server: listener, read loop and response writing on one io_context
// run by one thread. What a request means is decided in respond().
#include "core/server/static_server.h"

#include <asio.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "core/base/app_origin.h"
#include "core/base/utf8.h"
#include "core/server/deadline_list.h"
#include "core/server/head_reader.h"
#include "core/server/page_folder.h"
#include "core/server/respond.h"
#include "core/base/unique_fd.h"

namespace kelvora {
namespace {

using asio::ip::tcp;

// How long to wait before trying again when the process has no descriptor free.
constexpr auto kDescriptorRetry = std::chrono::milliseconds(100);

// What every connection shares; lives on the server thread.
struct Serving {
  asio::io_context& io;
  const PageFolder& folder;
  std::uint16_t port = 0;  // the bound one, known once the listener is bound
  DeadlineList& heads;     // connections still collecting their heads, from their accept
  DeadlineList& writes;    // connections waiting to write, from their last write progress

  // Out of descriptors: the connection that has waited longest on its peer, for its head or
  // for room to write, is closed to make room. False when no connection waits.
  bool makeRoom() const {
    Deadline* head = heads.first();
    Deadline* write = writes.first();
    Deadline* oldest = !head    ? write
                       : !write ? head
                                : (head->since() <= write->since() ? head : write);
    if (!oldest) return false;
    DeadlineList::remove(*oldest);
    oldest->expire();
    return true;
  }
};

// One accepted connection: collect the head, answer once, close. Reads and writes are
// tried at once on the non-blocking socket; the io_context is asked to wait only when the
// socket is not ready, so a request that arrives whole is answered without ever touching it.
class Connection final : public std::enable_shared_from_this<Connection>, private Deadline {
 public:
  Connection(Serving& serving, UniqueFd fd) : serving_(serving), fd_(std::move(fd)) {}

  ~Connection() {
    DeadlineList::remove(*this);
    stopWatching();
  }

  void start() {
    serving_.heads.add(*this);
    readHead();
  }

 private:
  using Step = void (Connection::*)();

  // Too late, or its descriptor is needed: closed at once, and the pending wait ends with
  // the last reference. A response that is cut off is reset rather than ended: closed
  // normally, its unsent bytes would keep the socket alive in the kernel, stuck behind a
  // peer that reads nothing.
  void expire() override {
    expired_ = true;
    stopWatching();
    if (responding_) {
      const linger reset{1, 0};
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    fd_.reset();
  }

  // The descriptor is ours; the watcher only borrowed it. A wait still pending ends with
  // operation_aborted.
  void stopWatching() {
    if (!watcher_) return;
    asio::error_code ignored;
    watcher_->release(ignored);
    watcher_.reset();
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
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return waitFor(tcp::socket::wait_read, &Connection::readHead);
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
      const HeadScan scan = scanHead(buffer_, before, n <= 0);
      switch (scan.next) {
        case HeadScan::Next::Respond:
          DeadlineList::remove(*this);
          // Whatever followed the terminator is never looked at, and nothing more is read.
          buffer_.resize(scan.headLength);
          head_ = utf8::decodeLossy(std::move(buffer_));
          return answer();
        case HeadScan::Next::Close:
          return;
        case HeadScan::Next::ReadMore:
          continue;
      }
    }
  }

  void answer() {
    response_ = respond(serving_.folder, serving_.port, head_);
    // Out of descriptors: one is taken back from the connection that has waited longest.
    if (response_.status == 0 && serving_.makeRoom())
      response_ = respond(serving_.folder, serving_.port, head_);
    if (response_.status == 0) {
      // Still out of descriptors (the whole system may be), or no connection to close for
      // one: the request is kept and handled again once some have come back.
      if (!retry_) retry_.emplace(serving_.io);
      retry_->expires_after(kDescriptorRetry);
      retry_->async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (!error) self->answer();
      });
      return;
    }
    head_ = std::string();
    responding_ = true;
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
        parts[count++] = {response_.body.data() + (written_ - response_.head.size()),
                          total - written_};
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
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return waitToWrite(&Connection::writeHeadAndBody);
      return;  // the peer is gone: closed all the same, nothing reported
    }
    if (response_.file.fd) sendFileBody();
  }

  void sendFileBody() {
    const auto size = static_cast<off_t>(response_.file.size);
    while (offset_ < size) {
      const ssize_t n = ::sendfile(fd_.get(), response_.file.fd->get(), &offset_,
                                   static_cast<std::size_t>(size - offset_));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return waitToWrite(&Connection::sendFileBody);
      // The peer went away, or the file shrank after its length was announced: the short
      // body tells the client the answer is incomplete.
      return;
    }
  }

  // The peer's time to take more runs from the last write that made progress, however long
  // the whole answer takes.
  void waitToWrite(Step next) {
    const std::uint64_t sent = written_ + static_cast<std::uint64_t>(offset_);
    if (!listed() || sent > sentWhenListed_) {
      serving_.writes.add(*this);
      sentWhenListed_ = sent;
    }
    waitFor(tcp::socket::wait_write, next);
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
    watcher_->async_wait(readiness,
                         [self = shared_from_this(), next](const asio::error_code& error) {
                           if (!error && !self->expired_) ((*self).*next)();
                         });
  }

  Serving& serving_;
  UniqueFd fd_;
  std::optional<tcp::socket> watcher_;
  std::optional<asio::steady_timer> retry_;
  bool expired_ = false;
  bool responding_ = false;  // writing the answer
  std::uint64_t sentWhenListed_ = 0;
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
  State(const std::filesystem::path& root, std::uint16_t port, MainThreadPoster postToMain,
        Timeouts timeouts)
      : folder(root),
        port(port),
        postToMain(std::move(postToMain)),
        headTimeout(timeouts.head),
        heads(io, timeouts.head),
        writes(io, timeouts.writeStall) {}

  // Connections still waiting for a read or a write are closed unserved when `io` goes.
  ~State() {
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
    heads.close();
    writes.close();
  }

  // Server thread from here on.
  void listen(const Completion& completion) {
    asio::error_code error;
    acceptor.bind(tcp::endpoint(asio::ip::make_address_v4(kLoopbackAddress), port), error);
    if (!error) {
      // A connection is handed over once its first bytes are in (or, for one that sends
      // nothing, once the kernel stops waiting, about as long as the head timeout): the head
      // is then read at once, without waiting on the socket, and connections that stay
      // silent cost no descriptor. Only an optimisation; nothing depends on it.
      const int seconds = static_cast<int>(
          std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(headTimeout).count()));
      ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds,
                   sizeof seconds);
      // Accepted connections inherit it: at most 128 KiB of an answer wait in the kernel
      // beyond what the peer's window takes. A client that never reads then ties up little
      // kernel memory, and filling and freeing its queue costs little: with the send buffer
      // the kernel sizes for loopback, 3,000 such clients of an 8 MiB file cost the server
      // thread 1.3 to 1.9 s instead of 0.3 s, and a normal request behind them waited up to a
      // second. An 8 MiB file to a reading client came as fast either way (curl, loopback).
      const int lowat = 128 * 1024;
      ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
    }
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) serving.port = acceptor.local_endpoint(error).port();
    if (!error) boundPort = serving.port;
    // A failed listener stays as it is; only stop() closes it.
    report(completion, error);
    if (!error) accept(completion);
  }

  void accept(const Completion& completion) {
    acceptor.async_wait(
        tcp::acceptor::wait_read, [this, completion](const asio::error_code& error) {
          if (error == asio::error::operation_aborted) return;  // stop(): not reported
          if (error) return report(completion, error);
          // A burst at a time, so that connections waiting on their sockets get their turn.
          bool madeRoom = false;  // for the connection about to be accepted
          for (int burst = 0; burst < 64; ++burst) {
            const int fd =
                ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
              madeRoom = false;
              std::make_shared<Connection>(serving, UniqueFd(fd))->start();
              continue;
            }
            const int failure = errno;
            if (failure == EAGAIN || failure == EWOULDBLOCK) return accept(completion);
            if (failure == EINTR || failure == ECONNABORTED || failure == EPROTO) continue;
            if (failure == EMFILE || failure == ENFILE) {
              // accept4 says so before it looks at the queue: with nothing waiting there, wait
              // for the next connection.
              if (!connectionWaiting()) return accept(completion);
              // A new request is not kept waiting behind connections that only hold their
              // descriptors: the one that has waited longest on its peer gives its up.
              if (!madeRoom && serving.makeRoom()) {
                madeRoom = true;
                continue;
              }
            }
            if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM) {
              // Out of descriptors with none to take back (or the whole system is), or out of
              // memory: the listener is fine, and connections waiting in its queue are taken up
              // as soon as answered ones have given theirs back.
              retryTimer.expires_after(kDescriptorRetry);
              retryTimer.async_wait([this, completion](const asio::error_code& waited) {
                if (!waited && acceptor.is_open()) accept(completion);
              });
              return;
            }
            return report(completion, asio::error_code(failure, asio::system_category()));
          }
          asio::post(io, [this, completion] {
            if (acceptor.is_open()) accept(completion);
          });
        });
  }

  // Whether the listener's queue holds a connection; asks for no descriptor.
  bool connectionWaiting() {
    pollfd listener{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&listener, 1, 0) > 0;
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
  // Written by the server thread before it reports the listener ready.
  std::atomic<std::uint16_t> boundPort{0};

  // Declared before `io`: connections still use them while `io` destroys them.
  DeadlineList heads;
  DeadlineList writes;
  Serving serving{io, folder, port, heads, writes};

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer retryTimer{io};
  std::thread thread;
};

StaticServer::StaticServer(const std::filesystem::path& root, std::uint16_t port,
                           MainThreadPoster postToMain)
    : StaticServer(root, port, std::move(postToMain), Timeouts{}) {}

StaticServer::StaticServer(const std::filesystem::path& root, std::uint16_t port,
                           MainThreadPoster postToMain, Timeouts timeouts)
    : state_(std::make_unique<State>(root, port, std::move(postToMain), timeouts)) {}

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

std::uint16_t StaticServer::port() const { return state_->boundPort; }

}  // namespace kelvora
