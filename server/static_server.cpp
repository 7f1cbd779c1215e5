// The socket side of the server: listener, read loop and response writing on one io_context
// run by one thread. What a request means is decided in respond().
#include "server/static_server.h"

#include <asio.hpp>
#include <pthread.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "server/head_reader.h"
#include "server/page_folder.h"
#include "server/respond.h"
#include "server/utf8.h"

namespace kelvora {
namespace {

using asio::ip::tcp;

// One accepted connection: collect the head, answer once, close.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const PageFolder& folder) : socket_(std::move(socket)), folder_(folder) {}

  void start() { read(); }

 private:
  void read() {
    const std::size_t before = buffer_.size();
    buffer_.resize(before + kReadSize);
    socket_.async_read_some(
        asio::buffer(buffer_.data() + before, kReadSize),
        [self = shared_from_this(), before](const asio::error_code& error, std::size_t n) {
          self->buffer_.resize(before + n);
          const HeadScan scan = scanHead(self->buffer_, before, static_cast<bool>(error));
          switch (scan.next) {
            case HeadScan::Next::Respond: self->answer(scan.headLength); break;
            case HeadScan::Next::Close: self->close(); break;
            case HeadScan::Next::ReadMore: self->read(); break;
          }
        });
  }

  // Whatever followed the terminator is never looked at, and nothing more is read.
  void answer(std::size_t headLength) {
    response_ = respond(folder_, utf8::decodeLossy(std::string_view(buffer_).substr(0, headLength)));
    buffer_ = std::string();
    const std::array<asio::const_buffer, 2> bytes{asio::buffer(response_.head), asio::buffer(response_.body)};
    asio::async_write(socket_, bytes, [self = shared_from_this()](const asio::error_code& error, std::size_t) {
      if (error || !self->response_.file.fd) {
        self->close();
      } else {
        self->sendFileBody();
      }
    });
  }

  void sendFileBody() {
    asio::error_code ignored;
    socket_.non_blocking(true, ignored);
    const auto size = static_cast<off_t>(response_.file.size);
    while (offset_ < size) {
      const ssize_t n = ::sendfile(socket_.native_handle(), response_.file.fd.get(), &offset_,
                                   static_cast<std::size_t>(size - offset_));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const asio::error_code& error) {
          if (error) {
            self->close();
          } else {
            self->sendFileBody();
          }
        });
        return;
      }
      // The peer went away, or the file shrank after its length was announced: the short
      // body tells the client the answer is incomplete.
      break;
    }
    close();
  }

  void close() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  const PageFolder& folder_;
  std::string buffer_;
  Response response_;
  off_t offset_ = 0;
};

bool isTransientAcceptError(const asio::error_code& error) {
  // Out of descriptors or memory: the listener itself is fine and accepts again shortly.
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == std::errc::too_many_files_open_in_system;
}

// Asio keeps operating-system errors in a category of its own; callers compare them with
// std::errc, which needs the standard system category.
std::error_code standardError(const asio::error_code& error) {
  if (&error.category() == &asio::system_category()) return {error.value(), std::system_category()};
  return error;
}

}  // namespace

struct StaticServer::State {
  State(std::filesystem::path root, std::uint16_t port, MainThreadPoster postToMain)
      : folder(root), port(port), postToMain(std::move(postToMain)) {}

  // Connections still waiting for a read or a write are closed unserved when `io` goes.
  ~State() {
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  // Server thread from here on.
  void listen(const Completion& completion) {
    asio::error_code error;
    acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    // A failed listener stays as it is; only stop() closes it.
    report(completion, error);
    if (!error) accept(completion);
  }

  void accept(const Completion& completion) {
    acceptor.async_accept([this, completion](const asio::error_code& error, tcp::socket socket) {
      if (!error) {
        std::make_shared<Connection>(std::move(socket), folder)->start();
        accept(completion);
      } else if (error == asio::error::operation_aborted) {
        // stop(): cancelling is not reported.
      } else if (isTransientAcceptError(error)) {
        retryTimer.expires_after(std::chrono::milliseconds(100));
        retryTimer.async_wait([this, completion](const asio::error_code& waited) {
          if (!waited && acceptor.is_open()) accept(completion);
        });
      } else {
        report(completion, error);
      }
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
  bool hasListener = false;  // main thread only

  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer retryTimer{io};
  std::thread thread;
};

StaticServer::StaticServer(std::filesystem::path root, std::uint16_t port, MainThreadPoster postToMain)
    : state_(std::make_unique<State>(std::move(root), port, std::move(postToMain))) {}

StaticServer::~StaticServer() = default;

void StaticServer::start(Completion completion) {
  State& state = *state_;
  if (state.hasListener) {
    // One listener per server: a second start would otherwise leave the first one running.
    completion(asio::error_code(asio::error::already_open));
    return;
  }
  asio::error_code error;
  state.acceptor.open(tcp::v4(), error);
  if (!error) state.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) {
    try {
      state.thread = std::thread([&state] {
        pthread_setname_np(pthread_self(), "kelvora.server");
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
