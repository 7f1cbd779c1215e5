// The server in a process of its own whose open-file limit is 1024, against more connections
// than that: it keeps answering, taking the descriptors of the connections that have waited
// longest on their peers, and closes every connection whose peer stops taking part.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/open_file_limit.h"
#include "core/server/static_server.h"
#include "core/server/wire_format.h"
#include "tests/server/server_test_support.h"

namespace kelvora {
namespace {

using namespace std::chrono_literals;
using testing::Client;

constexpr rlim_t kServerLimit = 1024;
// Held connections send this much of a head and no more.
constexpr std::string_view kUnfinished = "GET /a.txt HTTP/1.1\r\n";
const std::string kRequest = "GET /a.txt HTTP/1.1\r\n\r\n";
const std::string kAlpha = responseHead(200, "application/octet-stream", 5) + "alpha";

// Waits, up to the usual patience, for a condition that another process brings about.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A StaticServer in a forked child with a soft limit of 1024 open files. The test process
// itself raises its own limit so that it can hold more connections than the server.
class LimitedServer {
 public:
  LimitedServer(const std::filesystem::path& folder, StaticServer::Timeouts timeouts)
      : port_(testing::freePort()) {
    pid_ = ::fork();
    if (pid_ == 0) serveForever(folder, port_, timeouts);
  }
  ~LimitedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Looked up without connecting, so that no connection of the test's own is counted.
  bool started() const {
    return pid_ > 0 && eventually([&] { return listenerQueue().has_value(); });
  }
  std::uint16_t port() const { return port_; }

  std::size_t openDescriptors() const {
    std::size_t count = 0;
    std::error_code ignored;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
      ++count;
    }
    return count;
  }

  // Connections that have arrived but are not accepted yet.
  std::size_t waitingToBeAccepted() const { return listenerQueue().value_or(0); }

 private:
  // The listener's accept queue, from the kernel's socket table; nothing while not listening.
  std::optional<std::size_t> listenerQueue() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port_);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state, queues;
      fields >> slot >> address >> remote >> state >> queues;
      if (address == local && state == "0A")
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
  }

  [[noreturn]] static void serveForever(const std::filesystem::path& folder, std::uint16_t port,
                                        StaticServer::Timeouts timeouts) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = kServerLimit;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
    {
      StaticServer server(
          folder, port, [](const MainThreadTask&) {}, timeouts);
      server.start([](std::optional<std::error_code>) {});
      for (;;) ::pause();
    }
  }

  std::uint16_t port_;
  pid_t pid_ = -1;
};

class DescriptorLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app's own start-up step, from the usual soft limit.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 2 * kServerLimit)
      GTEST_SKIP() << "the test itself needs more than 2048 open files";
    limit.rlim_cur = kServerLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    raiseOpenFileLimit();
    ::getrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_EQ(limit.rlim_cur, limit.rlim_max);
    tree.write("web/a.txt", "alpha");
  }

  // Each of them sends the start of a head, so the server has accepted it and keeps a
  // descriptor for it until it ends.
  static std::vector<std::unique_ptr<Client>> hold(std::uint16_t port, std::size_t count) {
    std::vector<std::unique_ptr<Client>> held;
    for (std::size_t i = 0; i < count; ++i) {
      held.push_back(std::make_unique<Client>(port));
      if (!held.back()->connected()) throw std::runtime_error("connection refused");
      held.back()->send(kUnfinished);
    }
    return held;
  }

  testing::TempTree tree;
};

// How many of the connections, oldest first, the server has closed; every one after them must
// still be open.
std::size_t closedOldestFirst(const std::vector<std::unique_ptr<Client>>& clients) {
  std::size_t closed = 0;
  while (closed < clients.size() && !clients[closed]->open()) ++closed;
  for (std::size_t i = closed; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i]->open()) << "connection " << i << " was closed before older ones";
  }
  return closed;
}

// A request that comes while every descriptor is taken does not wait for old connections to
// end: the ones that have waited longest for their heads are closed, unanswered, so that it
// is taken up and its file opened, and the others stay.
TEST_F(DescriptorLimit, RequestAtTheLimitTakesTheDescriptorsOfTheOldestWaitingConnections) {
  LimitedServer server(tree.path() / "web", {.head = 1h});
  ASSERT_TRUE(server.started());
  const std::size_t free = kServerLimit - server.openDescriptors();
  auto held = hold(server.port(), free);
  ASSERT_TRUE(eventually([&] { return server.openDescriptors() == kServerLimit; }));
  ASSERT_TRUE(eventually([&] { return server.waitingToBeAccepted() == 0; }));

  Client request(server.port());
  ASSERT_TRUE(request.connected());
  request.send(kRequest);
  EXPECT_EQ(request.readToEnd().bytes, kAlpha);
  // One for the connection, and one for its file unless that is open already.
  const std::size_t closed = closedOldestFirst(held);
  EXPECT_GE(closed, 1u);
  EXPECT_LE(closed, 2u);
  for (std::size_t i = 0; i < closed; ++i) {
    const Client::Received received = held[i]->readToEnd();
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.bytes, "") << "connection " << i;
  }

  // More connections than descriptors: each new one takes the place of the oldest.
  auto more = hold(server.port(), 100);
  Client late(server.port());
  late.send(kRequest);
  EXPECT_EQ(late.readToEnd().bytes, kAlpha);
  std::move(more.begin(), more.end(), std::back_inserter(held));
  EXPECT_GE(closedOldestFirst(held), closed + 100);
  for (std::size_t i = held.size() - 100; i < held.size(); ++i) {
    EXPECT_TRUE(held[i]->open()) << i;
  }
}

// 1100 connections that never finish their heads, and some that send nothing at all: the
// request behind them is answered, and every one of them is closed without an answer, to make
// room or once its time is up. The head timeout is shorter than the app's 10 s so the test does
// not sit out the real one; it is still far longer than making all the connections takes.
TEST_F(DescriptorLimit, IdleConnectionsBeyondTheLimitGiveWayAndAreAllClosedUnanswered) {
  constexpr auto kHeadTimeout = 3s;
  LimitedServer server(tree.path() / "web", {.head = kHeadTimeout});
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<Client>> idle;
  idle.reserve(50);
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<Client>(server.port()));
  auto held = hold(server.port(), 1100);
  ASSERT_TRUE(eventually([&] { return server.openDescriptors() == kServerLimit; }));

  Client request(server.port());
  request.send(kRequest);
  EXPECT_EQ(request.readToEnd().bytes, kAlpha);
  // Those taken up after the first ones timed out have a timeout of their own to run.
  const auto deadline = std::chrono::steady_clock::now() + kHeadTimeout + testing::kPatience;
  std::size_t closedUnanswered = 0;
  for (auto* group : {&idle, &held}) {
    for (auto& client : *group) {
      const Client::Received received = client->readToEnd(testing::remaining(deadline));
      if (received.ended && received.bytes.empty()) ++closedUnanswered;
    }
  }
  EXPECT_EQ(closedUnanswered, idle.size() + held.size());
}

// Three times as many clients as the server has descriptors ask for a large file and never
// read. A normal request is answered at once all along: while they come in, while the server
// holds them, and while they are cut off. Every one of them is closed in the end, those the
// server still holds once their stall time has passed.
TEST_F(DescriptorLimit, ClientsThatNeverReadDoNotHoldUpANormalRequest) {
  constexpr std::size_t kStalled = 3000;
  constexpr auto kStall = 3s;
  // The wait the app aims at is 100 ms; the bound leaves room for a busy machine.
  constexpr auto kBound = 300ms;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < kStalled + 100)
    GTEST_SKIP() << "the test itself needs more than " << kStalled + 100 << " open files";
  tree.write("web/big.bin", std::string(8u << 20, 'b'));
  LimitedServer server(tree.path() / "web", {.writeStall = kStall});
  ASSERT_TRUE(server.started());

  std::vector<std::chrono::microseconds> waits;
  auto normalRequest = [&] {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = testing::fetch(server.port(), kRequest);
    waits.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start));
    return answer == kAlpha;
  };
  std::vector<std::unique_ptr<Client>> stalled;
  for (std::size_t i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<Client>(server.port(), 4096));
    ASSERT_TRUE(stalled.back()->connected()) << i;
    stalled.back()->send("GET /big.bin HTTP/1.1\r\n\r\n");
    // Often enough that a request waits behind few of them: it should measure how soon the
    // server answers at its limit, not how long it takes to go through a burst.
    if (i % 20 == 19) {
      ASSERT_TRUE(normalRequest()) << "after " << i + 1 << " stalled clients";
    }
  }
  const auto allSent = std::chrono::steady_clock::now();
  auto anyOpen = [&] {
    return std::any_of(stalled.begin(), stalled.end(),
                       [](const auto& client) { return client->open(); });
  };
  while (anyOpen() && std::chrono::steady_clock::now() < allSent + kStall + testing::kPatience) {
    ASSERT_TRUE(normalRequest()) << "while stalled clients are held";
    std::this_thread::sleep_for(50ms);
  }
  const auto allClosed = std::chrono::steady_clock::now();
  EXPECT_FALSE(anyOpen()) << "a client that reads nothing is still served";
  ASSERT_TRUE(normalRequest()) << "after the last was cut off";

  std::vector<std::chrono::microseconds> sorted = waits;
  std::sort(sorted.begin(), sorted.end());
  auto ms = [](std::chrono::microseconds wait) {
    return std::chrono::duration<double, std::milli>(wait).count();
  };
  std::printf(
      "normal requests: %zu, median %.1f ms, 90th percentile %.1f ms, slowest %.1f ms; "
      "all %zu stalled clients closed %.1f s after the last was sent\n",
      sorted.size(), ms(sorted[sorted.size() / 2]), ms(sorted[sorted.size() * 9 / 10]),
      ms(sorted.back()), kStalled, std::chrono::duration<double>(allClosed - allSent).count());
  EXPECT_LT(sorted.back(), kBound);
}

}  // namespace
}  // namespace kelvora
