// The server over real sockets on 127.0.0.1: start and stop reports, the read loop, the
// answers to every kind of request, confinement, and load.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/server/static_server.h"
#include "core/server/wire_format.h"
#include "tests/server/server_test_support.h"

namespace kelvora {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::fetch;
using testing::parse;

constexpr std::string_view kIndex = "<!doctype html><title>index</title>\n";
constexpr std::string_view kSecret = "the secret beside the page folder\n";

// The length in the head is taken from the body itself, so one comparison with the bytes a client
// received checks status, type, announced length and content together.
std::string okResponse(std::string_view type, std::string_view body) {
  return responseHead(200, type, body.size()) + std::string(body);
}
// The lengths are written out by hand and must match the text that follows: "Not Found" is 9
// bytes, "Method Not Allowed" is 18.
const std::string kNotFound = responseHead(404, "text/plain", 9) + "Not Found";
const std::string kNotAllowed = responseHead(405, "text/plain", 18) + "Method Not Allowed";
// The refusal has no body, so the same bytes are expected for GET, HEAD and POST.
const std::string kForbidden = responseHead(403, "text/plain", 0);

// What the completion passed to start() has been told, one entry per call. An entry of nullopt
// means the server is ready, otherwise it holds the error. The number of entries matters as much
// as their content, since the tests check that a start is reported exactly once.
struct Reports {
  std::vector<std::optional<std::error_code>> outcomes;
  bool allOnLoop = true;
};

// A page folder with a secret file beside it, and a server started on it.
class ServedFolder : public ::testing::Test {
 protected:
  // Lays out the tree but starts nothing, so a test can add files of its own first. The folder
  // web2 begins with the served folder's name, which would fool a confinement check that merely
  // compares path prefixes as text.
  void SetUp() override {
    tree.write("secret.txt", kSecret);
    tree.write("web2/a.txt", "sibling");
    tree.write("web/index.html", kIndex);
    tree.write("web/a.txt", "alpha");
    tree.write("web/b.txt", "bravo");
    tree.write("web/empty.json", "");
    tree.write("web/a b.png", "png bytes");
    tree.write("web/sub/index.html", "sub index");
    tree.write("web/nosub/x.txt", "x");
    const auto web = tree.path() / "web";
    // Relative targets are resolved from the folder that holds the link: link-out leads to the
    // secret beside web, dir-out to the folder above it, and link-in stays inside.
    std::filesystem::create_symlink("../secret.txt", web / "link-out");
    std::filesystem::create_symlink("..", web / "dir-out");
    std::filesystem::create_symlink("a.txt", web / "link-in");
    // Opening a FIFO for reading waits for a writer unless the open is non-blocking, and there is
    // no writer here. A server that simply opened it would hang its thread.
    ASSERT_EQ(::mkfifo((web / "fifo").c_str(), 0600), 0);
  }

  // Starts the server and runs the loop until readiness has been reported. A fatal assertion
  // returns from this function but not from the test, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop there as well.
  void startServer(StaticServer::Timeouts timeouts = {}) {
    port = testing::freePort();
    server = std::make_unique<StaticServer>(tree.path() / "web", port, loop.poster(), timeouts);
    server->start(recorder());
    ASSERT_TRUE(loop.runUntil([&] { return !reports.outcomes.empty(); }));
    ASSERT_EQ(reports.outcomes.size(), 1u);
    ASSERT_FALSE(reports.outcomes[0]) << reports.outcomes[0]->message();
    ASSERT_EQ(server->port(), port);
  }

  // The returned completion writes into the fixture through this, so it must not be called once
  // the fixture is gone.
  StaticServer::Completion recorder() {
    return [this](std::optional<std::error_code> outcome) {
      reports.outcomes.push_back(outcome);
      // Once false it stays false: a single report made while the loop is not running is
      // remembered, however many correct ones follow.
      reports.allOnLoop = reports.allOnLoop && loop.running();
    };
  }

  // The order of these members matters. They are destroyed from last to first, so the server goes
  // while the loop it posts to, the reports it fills and the folder it serves still exist.
  testing::TempTree tree;
  testing::TestLoop loop;
  Reports reports;
  std::uint16_t port = 0;
  std::unique_ptr<StaticServer> server;
};

TEST_F(ServedFolder, ReportsReadyOnceOnTheMainLoopAndServesFromItsOwnThread) {
  port = testing::freePort();
  server = std::make_unique<StaticServer>(tree.path() / "web", port, loop.poster());
  server->start(recorder());
  EXPECT_TRUE(reports.outcomes.empty()) << "readiness is posted, never reported inside start()";
  ASSERT_TRUE(loop.runUntil([&] { return !reports.outcomes.empty(); }));
  // Compares the whole vector, so a second report or an error in place of nullopt both fail.
  EXPECT_EQ(reports.outcomes, (std::vector<std::optional<std::error_code>>{std::nullopt}));
  EXPECT_TRUE(reports.allOnLoop);

  // The main loop is not being run during this fetch. An answer can therefore come just from a
  // thread that does not depend on the loop.
  EXPECT_EQ(fetch(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
            okResponse("text/html; charset=utf-8", kIndex));

  bool named = false;
  // Linux lists each thread of the process here, with its name in comm. Names are cut to 15
  // characters there; "kelvora.server" has 14 and so appears whole.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "kelvora.server";
  }
  EXPECT_TRUE(named);
  // Gives a surplus report the chance to be delivered before the count is checked again.
  loop.runPending();
  EXPECT_EQ(reports.outcomes.size(), 1u);
}

// The accept loop and every connection call accept4, recv and send until EAGAIN: a blocking
// descriptor would hold the one server thread. Neither may depend on the socket library to
// switch the mode for us.
TEST_F(ServedFolder, ListenerAndConnectionsAreNonBlocking) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  Client waiting(port);
  waiting.send("GET /a.txt HTTP/1.1\r\n");  // taken up, then left waiting for the rest of its head
  // This connection came after the waiting one, so its answer shows that the waiting one has
  // already been accepted and its descriptor can be found below.
  ASSERT_EQ(fetch(port, "GET /b.txt HTTP/1.1\r\n\r\n"),
            okResponse("application/octet-stream", "bravo"));

  // The server's own sockets are those of this process whose local end is its port.
  int listeners = 0;
  int connections = 0;
  // Goes through all open descriptors of the process, including files and the clients' own
  // sockets, and filters them by their local address.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // getsockname fails for descriptors that are not sockets. The clients' ends are passed over
    // too, because the server's port is their remote port, not their local one.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    // SO_ACCEPTCONN reads as 1 on a listening socket and 0 on a connected one, which tells the two
    // kinds apart although they share the same local port.
    int listening = 0;
    socklen_t size = sizeof listening;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size), 0);
    // The conditional yields the variable itself, so the increment lands in whichever counter was
    // chosen.
    ++(listening ? listeners : connections);
    const int flags = ::fcntl(fd, F_GETFL);
    EXPECT_TRUE(flags & O_NONBLOCK) << (listening ? "listener" : "connection") << " is blocking";
    if (listening && !(flags & O_NONBLOCK)) {
      // The server thread now sits in accept(): let it out, so that the server can be stopped.
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      // Changing the flag does not end an accept() that is already blocked. A new connection makes
      // it return, and the next call then finds the descriptor non-blocking.
      Client wake(port);
    }
  }
  EXPECT_EQ(listeners, 1);
  // One is the connection still waiting for its head; the answered one must have been closed by
  // now.
  EXPECT_EQ(connections, 1);
}

TEST_F(ServedFolder, PortHeldByAnotherSocketIsReportedAsFailureOnTheMainLoop) {
  // Held the way another copy of the app would hold it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port is left at 0, so the kernel picks a free one, and getsockname reads it back below.
  // That avoids a gap between choosing a port and holding it.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is what makes the conflict certain: on Linux SO_REUSEADDR does not let a second
  // socket bind a port on which another one is listening.
  ASSERT_EQ(::listen(holder, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);

  server = std::make_unique<StaticServer>(tree.path() / "web", port, loop.poster());
  server->start(recorder());
  // A failed bind is posted to the loop like readiness, so nothing may have arrived before the
  // loop has run.
  EXPECT_TRUE(reports.outcomes.empty());
  ASSERT_TRUE(loop.runUntil([&] { return !reports.outcomes.empty(); }));
  ASSERT_EQ(reports.outcomes.size(), 1u);
  ASSERT_TRUE(reports.outcomes[0]);
  // The comparison with std::errc goes through the portable error condition, so it does not depend
  // on which category the server's code carries.
  EXPECT_EQ(*reports.outcomes[0], std::errc::address_in_use);
  EXPECT_FALSE(reports.outcomes[0]->message().empty());
  EXPECT_TRUE(reports.allOnLoop);

  // Stopping after a failed start, even twice, must neither crash nor add a second report.
  server->stop();
  server->stop();
  loop.runPending();
  EXPECT_EQ(reports.outcomes.size(), 1u);
  ::close(holder);
}

TEST_F(ServedFolder, ListenerThatCannotBeCreatedIsReportedBeforeStartReturns) {
  // No descriptor left for the listening socket.
  port = testing::freePort();
  // Constructed before the limit is lowered, so that start() alone runs short of descriptors.
  server = std::make_unique<StaticServer>(tree.path() / "web", port, loop.poster());
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  // open() returns the lowest free number, which is the one the next socket would get. It is
  // closed again at once and serves just as a measure.
  const int lowestFree = ::open("/dev/null", O_RDONLY);
  ::close(lowestFree);
  rlimit tight = saved;
  // The limit is one above the highest number allowed. If the lowest free descriptor is 7, a limit
  // of 7 permits 0 to 6, so the next socket() fails with EMFILE.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  bool calledInside = false;
  std::optional<std::error_code> outcome;
  // A local callback instead of recorder(): it has to be called before start() returns, and no
  // loop is run in between. This is the one failure reported directly, unlike a port already in
  // use.
  server->start([&](std::optional<std::error_code> error) {
    calledInside = true;
    outcome = error;
  });
  ::setrlimit(RLIMIT_NOFILE, &saved);

  // The checks come after the old limit is back, because the client below needs a descriptor of
  // its own.
  EXPECT_TRUE(calledInside);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, std::errc::too_many_files_open);
  server->stop();
  server->stop();
  loop.runPending();
  EXPECT_FALSE(Client(port).connected());
}

TEST_F(ServedFolder, StopIsHarmlessBeforeStartAndTwiceAndEndsListeningUnreported) {
  port = testing::freePort();
  server = std::make_unique<StaticServer>(tree.path() / "web", port, loop.poster());
  // A stop without a start must leave the server able to start afterwards.
  server->stop();
  server->stop();
  server->start(recorder());
  ASSERT_TRUE(loop.runUntil([&] { return !reports.outcomes.empty(); }));
  ASSERT_FALSE(reports.outcomes[0]);

  // A connection accepted before stop() goes on to its answer. Connections are accepted in
  // order, so once a later one is answered the early one has been taken up.
  Client early(port);
  // The request is cut in the middle of its first line, so the server cannot answer until the rest
  // is sent after stop().
  early.send("GET /a.txt");
  ASSERT_EQ(fetch(port, "GET /b.txt HTTP/1.1\r\n\r\n"),
            okResponse("application/octet-stream", "bravo"));
  server->stop();
  server->stop();
  early.send(" HTTP/1.1\r\n\r\n");
  EXPECT_EQ(early.readToEnd().bytes, okResponse("application/octet-stream", "alpha"));

  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  // The listener need not be closed at the moment stop() returns, so new connections are tried
  // until one is refused or patience runs out.
  while (Client(port).connected() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Client(port).connected());
  loop.runPending();
  // The single entry is the readiness from start(); ending the listening is not reported.
  EXPECT_EQ(reports.outcomes.size(), 1u);
}

TEST_F(ServedFolder, SecondStartIsRefusedAndTheFirstListenerKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::optional<std::error_code> second;
  // The refusal has to arrive inside the call, since the result is checked without running the
  // loop.
  server->start([&](std::optional<std::error_code> error) { second = error; });
  ASSERT_TRUE(second);
  // Not the same check as the line before: that one asks whether an error was handed over, this
  // one whether its value is non-zero.
  EXPECT_TRUE(*second);
  EXPECT_EQ(fetch(port, "GET /b.txt HTTP/1.1\r\n\r\n"),
            okResponse("application/octet-stream", "bravo"));
  loop.runPending();
  EXPECT_EQ(reports.outcomes.size(), 1u);
}

TEST_F(ServedFolder, ServerThatIsGoneLeavesItsConnectionsUnserved) {
  tree.write("web/big.bin", std::string(32u << 20, 'z'));
  ASSERT_NO_FATAL_FAILURE(startServer());
  Client reading(port);
  reading.send("GET /a.txt HTTP/1.1\r\n");
  Client writing(port);  // its answer is larger than the socket buffers, and nothing reads it
  writing.send("GET /big.bin HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(reading.connected() && writing.connected());
  // Connections are taken up in the order their bytes arrived: once this one is answered,
  // both above are.
  Client probe(port);
  probe.send("GET /b.txt HTTP/1.1\r\n\r\n");
  ASSERT_EQ(probe.readToEnd().bytes, okResponse("application/octet-stream", "bravo"));

  // Destroys the server with one connection still in the middle of its head and another in the
  // middle of its answer. Both must be closed rather than finished, in contrast to stop().
  server.reset();
  const Client::Received unanswered = reading.readToEnd();
  EXPECT_TRUE(unanswered.ended);
  EXPECT_EQ(unanswered.bytes, "");
  const Client::Received cut = writing.readToEnd();
  EXPECT_TRUE(cut.ended);
  // The limit is the size of the body alone. A complete answer would exceed it by its head, so
  // anything below it was cut short.
  EXPECT_LT(cut.bytes.size(), std::size_t{32u << 20});
  EXPECT_FALSE(Client(port).connected());
}

// Every row of the failure table, and the answers next to them, byte for byte.
TEST_F(ServedFolder, AnswersEachKindOfRequest) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  struct Case {
    const char* name;
    std::string request;
    std::string response;
  };
  const std::string index = okResponse("text/html; charset=utf-8", kIndex);
  const std::string alpha = okResponse("application/octet-stream", "alpha");
  const std::string ours = std::to_string(port);
  // Each row pairs a request with its complete answer. A path that cannot be decoded gets the
  // index page, not 404: in %C3%28 the first byte opens a two-byte character that the second
  // cannot continue. The secret and web2/a.txt do exist where the dot-dot paths point, so their
  // 404 comes from confinement. Host is judged first, which is why a foreign one yields 403 even
  // for POST or a missing file; a request without Host is served.
  const Case cases[] = {
      {"empty head", "\r\n\r\n", kNotAllowed},
      {"method only", "GET\r\n\r\n", kNotAllowed},
      {"POST", "POST /a.txt HTTP/1.1\r\nContent-Length: 0\r\n\r\n", kNotAllowed},
      {"lower-case get", "get /a.txt HTTP/1.1\r\n\r\n", kNotAllowed},
      {"lower-case head", "head /a.txt HTTP/1.1\r\n\r\n", kNotAllowed},
      {"malformed escape", "GET /%zz HTTP/1.1\r\n\r\n", index},
      {"escape to invalid UTF-8", "GET /%C3%28 HTTP/1.1\r\n\r\n", index},
      {"query dropped", "GET /index.html?v=2 HTTP/1.1\r\n\r\n", index},
      {"query on folder", "GET /?x=1 HTTP/1.1\r\n\r\n", index},
      {"runs of spaces", "GET    /a.txt    HTTP/1.1\r\n\r\n", alpha},
      {"headers change nothing",
       "GET /a.txt HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
           "\r\nRange: bytes=1-2\r\nIf-Modified-Since: Sat, 1 Jan 2050 00:00:00 GMT\r\n"
           "Accept-Encoding: gzip\r\n\r\n",
       alpha},
      {"encoded space", "GET /a%20b.png HTTP/1.1\r\n\r\n", okResponse("image/png", "png bytes")},
      {"empty file", "GET /empty.json HTTP/1.1\r\n\r\n",
       okResponse("application/json; charset=utf-8", "")},
      {"sub folder index", "GET /sub/ HTTP/1.1\r\n\r\n",
       okResponse("text/html; charset=utf-8", "sub index")},
      {"link inside the folder", "GET /link-in HTTP/1.1\r\n\r\n", alpha},
      {"missing file", "GET /missing.html HTTP/1.1\r\n\r\n", kNotFound},
      {"HEAD of missing file", "HEAD /missing.html HTTP/1.1\r\n\r\n", kNotFound},
      {"folder without slash", "GET /sub HTTP/1.1\r\n\r\n", kNotFound},
      {"folder without index", "GET /nosub/ HTTP/1.1\r\n\r\n", kNotFound},
      {"the folder itself", "GET . HTTP/1.1\r\n\r\n", kNotFound},
      {"FIFO", "GET /fifo HTTP/1.1\r\n\r\n", kNotFound},
      {"dot dot", "GET /../secret.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"encoded dot dot", "GET /%2e%2e/secret.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"encoded slashes", "GET /sub%2F..%2F..%2Fsecret.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"sibling sharing the prefix", "GET /../web2/a.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"link to a file outside", "GET /link-out HTTP/1.1\r\n\r\n", kNotFound},
      {"link to the folder above", "GET /dir-out/secret.txt HTTP/1.1\r\n\r\n", kNotFound},
      {"encoded NUL", "GET /a.txt%00.png HTTP/1.1\r\n\r\n", kNotFound},
      // A page in a browser whose name was pointed at 127.0.0.1 sends its own name.
      {"Host naming this server", "GET /a.txt HTTP/1.1\r\nHost: LOCALHOST:" + ours + "\r\n\r\n",
       alpha},
      {"Host [::1]", "HEAD /a.txt HTTP/1.1\r\nHost: [::1]:" + ours + "\r\n\r\n",
       responseHead(200, "application/octet-stream", 5)},
      {"Host naming another name", "GET /a.txt HTTP/1.1\r\nHost: evil.example:" + ours + "\r\n\r\n",
       kForbidden},
      {"Host naming another port",
       "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port + 1) + "\r\n\r\n",
       kForbidden},
      {"Host without port", "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", alpha},
      {"Host localhost without port", "GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", alpha},
      {"Host another name without port", "GET /a.txt HTTP/1.1\r\nHost: evil.example\r\n\r\n",
       kForbidden},
      {"foreign Host, HEAD", "HEAD /a.txt HTTP/1.1\r\nHost: evil.example:" + ours + "\r\n\r\n",
       kForbidden},
      {"foreign Host, missing file",
       "GET /missing HTTP/1.1\r\nHost: evil.example:" + ours + "\r\n\r\n", kForbidden},
      {"foreign Host, POST", "POST / HTTP/1.1\r\nHost: evil.example:" + ours + "\r\n\r\n",
       kForbidden},
  };
  // Each row is sent on a connection of its own, and the row's name identifies a failure.
  for (const Case& c : cases) EXPECT_EQ(fetch(port, c.request), c.response) << c.name;
}

TEST_F(ServedFolder, HeadAnnouncesTheFileLengthWithoutABody) {
  tree.write("web/big.bin", std::string(300 * 1024, 'h'));
  ASSERT_NO_FATAL_FAILURE(startServer());
  // The whole reply is compared with a bare head, so a single byte of body after it would fail the
  // test.
  EXPECT_EQ(fetch(port, "HEAD /index.html HTTP/1.1\r\n\r\n"),
            responseHead(200, "text/html; charset=utf-8", kIndex.size()));
  EXPECT_EQ(fetch(port, "HEAD /big.bin HTTP/1.1\r\n\r\n"),
            responseHead(200, "application/octet-stream", 300 * 1024));
  EXPECT_EQ(fetch(port, "HEAD /empty.json HTTP/1.1\r\n\r\n"),
            responseHead(200, "application/json; charset=utf-8", 0));
}

TEST_F(ServedFolder, ContentTypeFollowsTheExtension) {
  // Letter case in the extension is ignored. Extensions outside the known set, among them htm, gif
  // and txt, fall back to application/octet-stream, as does a name without one.
  const std::pair<const char*, const char*> files[] = {
      {"t.html", "text/html; charset=utf-8"},
      {"t.js", "text/javascript; charset=utf-8"},
      {"t.mjs", "text/javascript; charset=utf-8"},
      {"t.css", "text/css; charset=utf-8"},
      {"t.json", "application/json; charset=utf-8"},
      {"t.png", "image/png"},
      {"T.PNG", "image/png"},
      {"t.jpg", "image/jpeg"},
      {"t.jpeg", "image/jpeg"},
      {"t.webp", "image/webp"},
      {"t.svg", "image/svg+xml"},
      {"t.woff2", "font/woff2"},
      {"t.wasm", "application/wasm"},
      {"t.htm", "application/octet-stream"},
      {"t.gif", "application/octet-stream"},
      {"t.ico", "application/octet-stream"},
      {"t.txt", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  // Each file contains its own name, so the answer also shows that the right file was served, for
  // example t.png and not T.PNG.
  for (const auto& [name, type] : files) tree.write(std::string("web/types/") + name, name);
  ASSERT_NO_FATAL_FAILURE(startServer());
  for (const auto& [name, type] : files) {
    EXPECT_EQ(fetch(port, std::string("GET /types/") + name + " HTTP/1.1\r\n\r\n"),
              okResponse(type, name))
        << name;
  }
}

TEST_F(ServedFolder, ReadLoopCollectsTheHeadAcrossReadsUpToTheLimit) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string alpha = okResponse("application/octet-stream", "alpha");
  const std::string request =
      "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

  {  // one byte at a time, answered only once the last byte is in
    Client client(port);
    // Stops one short of the end: the last byte is held back and sent once the silence has been
    // checked.
    for (std::size_t i = 0; i + 1 < request.size(); ++i) {
      client.send(request.substr(i, 1));
      // The pause lets the bytes arrive in separate reads instead of being gathered into one.
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(client.readable(100ms));
    client.send(request.substr(request.size() - 1));
    EXPECT_EQ(client.readToEnd().bytes, alpha);
  }
  {  // terminator split across reads
    Client client(port);
    client.send("GET /a.txt HTTP/1.1\r\n\r");
    EXPECT_FALSE(client.readable(100ms));
    client.send("\n");
    EXPECT_EQ(client.readToEnd().bytes, alpha);
  }
  {  // terminator together with the end of the stream
    Client client(port);
    client.send(request);
    // Closes just the sending direction, so the client can still receive. The server must act on
    // the complete head before it treats the end of the stream as a departure.
    client.endSending();
    EXPECT_EQ(client.readToEnd().bytes, alpha);
  }
  {  // a single CR LF, then the end: closed without an answer
    Client client(port);
    client.send("GET /a.txt HTTP/1.1\r\n");
    client.endSending();
    const Client::Received received = client.readToEnd();
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.bytes, "");
  }
  {  // a body and a pipelined second request are never looked at
    Client client(port);
    client.send("GET /a.txt HTTP/1.1\r\n\r\nGET /b.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readToEnd().bytes, alpha);
  }
  // The start of a head whose last header is left open, so it can be padded to an exact total. It
  // is 28 bytes long, which leaves 65508 bytes of padding for a total of 65536.
  const std::string line = "GET /a.txt HTTP/1.1\r\nX-Pad: ";
  {  // 65536 bytes without a terminator: the server reads on
    Client client(port);
    client.send(line + std::string(65536 - line.size(), 'p'));
    EXPECT_FALSE(client.readable(300ms));
    // The four bytes bring the total to 65540 and the request is still answered: the limit applies
    // to what has been collected without a terminator, not to the finished head.
    client.send("\r\n\r\n");
    EXPECT_EQ(client.readToEnd().bytes, alpha);
  }
  {  // 65537 bytes without a terminator: closed without an answer
    Client client(port);
    client.send(line + std::string(65537 - line.size(), 'p'));
    const Client::Received received = client.readToEnd();
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.bytes, "");
  }
}

// The clock runs from accept: a client that keeps sending without ever finishing its head is
// cut off like one that sends nothing. Once the head is complete the clock no longer counts.
TEST_F(ServedFolder, HeadNotCompleteInTimeIsClosedWithoutAnAnswer) {
  const std::string big(32u << 20, 'z');
  tree.write("web/big.bin", big);
  // Shortens the head timeout alone; the other timeouts keep their defaults.
  ASSERT_NO_FATAL_FAILURE(startServer({.head = 1s}));

  Client slowReader(port);
  slowReader.send("GET /big.bin HTTP/1.1\r\n\r\n");
  Client silent(port);
  Client partial(port);
  partial.send("GET /a.txt HTTP/1.1\r\n");
  Client trickling(port);
  trickling.send("GET /a.txt HTTP/1.1\r\nX-Pad: ");
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  // The wait for input also sets the pace, about one byte every 100 ms, so some ten bytes go out
  // within the timeout of one second. The loop ends when the server closes, seen either as a
  // readable end of stream or as a failed send.
  while (!trickling.readable(100ms) && trickling.trySend("p")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a trickling head was never cut off";
  }
  // All three share what is left of one deadline, so a server that cuts nobody off does not cost
  // the full patience three times.
  for (Client* client : {&trickling, &silent, &partial}) {
    const Client::Received received = client->readToEnd(testing::remaining(deadline));
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.bytes, "");
  }
  // Read only now, long after the head timeout.
  const testing::ParsedResponse parsed = parse(slowReader.readToEnd().bytes);
  EXPECT_EQ(parsed.status, 200);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of 32 MiB on a mismatch.
  EXPECT_TRUE(parsed.body == big);
  EXPECT_EQ(fetch(port, "GET /a.txt HTTP/1.1\r\n\r\n"),
            okResponse("application/octet-stream", "alpha"));
}

// The clock runs from the last write that went out: a client that stops taking the answer is
// cut off once the stall time has passed, one that keeps reading gets all of it however long
// the whole answer takes.
TEST_F(ServedFolder, ResponseThatMakesNoProgressIsCutOffAfterTheStallTime) {
  constexpr auto kStall = 2s;
  const std::string big(32u << 20, 'z');
  tree.write("web/big.bin", big);
  ASSERT_NO_FATAL_FAILURE(startServer({.writeStall = kStall}));

  // Taken before the first connection is made, so no stall clock can have begun earlier than this.
  const auto sent = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<Client>(port, 4096));
    stalled.back()->send("GET /big.bin HTTP/1.1\r\n\r\n");
  }
  Client reader(port);
  reader.send("GET /big.bin HTTP/1.1\r\n\r\n");
  // Waits until the answer has begun, so the look at the stalled clients happens while the server
  // is really writing.
  ASSERT_TRUE(reader.readable(testing::kPatience));
  // Only a look taken within the stall time says anything about being cut off too early.
  const bool allOpen = std::all_of(stalled.begin(), stalled.end(),
                                   [](const auto& client) { return client->open(); });
  // The time is read after the look. If it is still below the stall time, the look was certainly
  // in time too; on a slow machine the check is skipped rather than failed.
  if (std::chrono::steady_clock::now() - sent < kStall) {
    EXPECT_TRUE(allOpen) << "cut off before the stall time";
  }

  // 64 KiB every 5 ms: steady progress, and longer in all than the stall time.
  std::string received;
  char chunk[65536];
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (reader.readable(testing::remaining(deadline))) {
    const ssize_t n = ::recv(reader.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
    // 32 MiB in pieces of at most 64 KiB takes at least 512 reads, and 512 pauses of 5 ms make
    // 2.56 s, which is more than the stall time of 2 s. A larger piece or a shorter pause would
    // lose that margin.
    std::this_thread::sleep_for(5ms);
  }
  // Checks the test itself: if the whole answer came within the stall time, receiving it would
  // prove nothing about progress.
  EXPECT_GT(std::chrono::steady_clock::now() - sent, kStall)
      << "read too fast to show that progress keeps it going";
  const testing::ParsedResponse parsed = parse(received);
  EXPECT_EQ(parsed.status, 200);
  EXPECT_TRUE(parsed.body == big) << parsed.body.size() << " of " << big.size() << " bytes";

  for (const auto& client : stalled) {
    // The eight share the deadline set before the reading loop, so the wait is bounded for all of
    // them together.
    while (client->open() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(client->open()) << "a client that reads nothing is still served";
  }
  EXPECT_EQ(fetch(port, "GET /a.txt HTTP/1.1\r\n\r\n"),
            okResponse("application/octet-stream", "alpha"));
}

// Given port 0, the server binds a free port, reports it, and a Host header must name that one.
TEST_F(ServedFolder, PortZeroChecksHostAgainstTheBoundPort) {
  // The ports listening before the start are noted, so that the server's port can be found as the
  // one added, independently of what port() claims.
  const std::set<std::uint16_t> before = testing::listeningLoopbackPorts();
  server = std::make_unique<StaticServer>(tree.path() / "web", 0, loop.poster());
  // Before start() the server can give back just the number it was constructed with.
  EXPECT_EQ(server->port(), 0);
  server->start(recorder());
  ASSERT_TRUE(loop.runUntil([&] { return !reports.outcomes.empty(); }));
  ASSERT_FALSE(reports.outcomes[0]);
  std::set<std::uint16_t> added;
  for (std::uint16_t listening : testing::listeningLoopbackPorts()) {
    if (!before.contains(listening)) added.insert(listening);
  }
  ASSERT_EQ(added.size(), 1u);
  port = *added.begin();
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(
      fetch(port, "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
      okResponse("application/octet-stream", "alpha"));
  // Port 0 is what the server was constructed with. Refusing it shows that the check uses the
  // bound port and not the requested one.
  EXPECT_EQ(fetch(port, "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1:0\r\n\r\n"), kForbidden);
}

TEST_F(ServedFolder, HundredsOfConcurrentConnectionsAllGetTheirOwnCompleteAnswer) {
  constexpr int kFiles = 20;
  constexpr int kConnections = 400;
  std::vector<std::string> bodies;
  for (int i = 0; i < kFiles; ++i) {
    // Sizes on both sides of the in-memory limit, contents told apart by their first bytes.
    std::string body = "file " + std::to_string(i) + ":";
    // File 0 gets no filling and is 7 bytes long; file 19 gets 719891 bytes of 't' after its
    // 8-byte label. Each file has its own letter, so a piece that strayed in from another answer
    // would show.
    body += std::string(static_cast<std::size_t>(i) * 37 * 1024 + static_cast<std::size_t>(i),
                        static_cast<char>('a' + i));
    tree.write("web/load/" + std::to_string(i) + ".txt", body);
    bodies.push_back(std::move(body));
  }
  ASSERT_NO_FATAL_FAILURE(startServer());

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kConnections; ++i) {
    // All 400 connections are opened before the first request is sent, so the server has to hold
    // them at the same time.
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  for (int i = 0; i < kConnections; ++i) {
    // Each file is requested by 20 connections; connection 23, for instance, asks for file 3.
    clients[i]->send("GET /load/" + std::to_string(i % kFiles) + ".txt HTTP/1.1\r\n\r\n");
  }
  // Read them all in parallel, as a browser would.
  std::vector<std::string> received(kConnections);
  std::vector<std::thread> readers;
  readers.reserve(8);
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      // Thread t takes connections t, t + 8, t + 16 and so on, so connection 23 belongs to thread
      // 7. No two threads touch the same client or string, and the vector already has its full
      // size, so no lock is needed.
      for (int i = t; i < kConnections; i += 8) received[i] = clients[i]->readToEnd().bytes;
    });
  }
  // The results may be read once all threads have been joined, not before.
  for (auto& reader : readers) reader.join();
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(received[i], okResponse("application/octet-stream", bodies[i % kFiles]))
        << "connection " << i;
  }
}

TEST_F(ServedFolder, SixtyFourMebibyteFileArrivesIntact) {
  std::string big(64u << 20, '\0');
  // The fixed seed gives the same bytes on each run. Unlike one repeated letter, random content
  // reveals blocks that were swapped, repeated or read from the wrong offset.
  std::mt19937_64 random(42);
  // 64 MiB is 67108864 bytes, a multiple of 8, so the loop fills the string to its last byte.
  for (std::size_t i = 0; i + 8 <= big.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(big.data() + i, &word, 8);
  }
  tree.write("web/big.wasm", big);
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string received = fetch(port, "GET /big.wasm HTTP/1.1\r\n\r\n");
  const testing::ParsedResponse parsed = parse(received);
  EXPECT_EQ(parsed.status, 200);
  EXPECT_EQ(parsed.contentType, "application/wasm");
  EXPECT_EQ(parsed.contentLength, std::to_string(big.size()));
  // Fatal, so that a wrong length is reported as two numbers before the contents are compared.
  ASSERT_EQ(parsed.body.size(), big.size());
  EXPECT_TRUE(parsed.body == big);
}

TEST_F(ServedFolder, PeerThatLeavesMidFileLeavesTheServerServing) {
  tree.write("web/big.bin", std::string(32u << 20, 'z'));
  ASSERT_NO_FATAL_FAILURE(startServer());
  // Closing a socket with unread data resets the connection, so the server's next send fails. By
  // default a send to a closed connection raises SIGPIPE, which would end the whole process, this
  // test included. Several rounds show that one such departure leaves nothing behind that disturbs
  // the next.
  for (int i = 0; i < 3; ++i) {
    Client leaving(port);
    leaving.send("GET /big.bin HTTP/1.1\r\n\r\n");
    // Waits for the first bytes, so the client leaves in the middle of the answer and not before
    // it has begun.
    ASSERT_TRUE(leaving.readable(testing::kPatience));
    char some[4096];
    ASSERT_GT(::recv(leaving.fd(), some, sizeof some, 0), 0);
  }  // closed with most of the file unread
  EXPECT_EQ(fetch(port, "GET /a.txt HTTP/1.1\r\n\r\n"),
            okResponse("application/octet-stream", "alpha"));
}

}  // namespace
}  // namespace kelvora
