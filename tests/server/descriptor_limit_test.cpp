// The server in a process of its own whose open-file limit is 1024, against more connections
// than that: it keeps answering as old connections go, whether their clients close them or
// the head timeout does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
  LimitedServer(const std::filesystem::path& folder, std::chrono::milliseconds headTimeout)
      : port_(testing::freePort()) {
    pid_ = ::fork();
    if (pid_ == 0) serveForever(folder, port_, headTimeout);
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
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ignored);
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
      if (address == local && state == "0A") return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
  }

  [[noreturn]] static void serveForever(const std::filesystem::path& folder, std::uint16_t port,
                                        std::chrono::milliseconds headTimeout) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = kServerLimit;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
    {
      StaticServer server(folder, port, [](MainThreadTask) {}, headTimeout);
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
    if (limit.rlim_max < 2 * kServerLimit) GTEST_SKIP() << "the test itself needs more than 2048 open files";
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

// A request that comes while every descriptor is taken waits in the listener's queue; once a
// client closes an old connection it is taken up. Taken up with the last free descriptor, it
// cannot open its file at once: it is answered when the next one comes back, not with 404.
TEST_F(DescriptorLimit, RequestIsAnsweredAsOldConnectionsClose) {
  LimitedServer server(tree.path() / "web", 1h);
  ASSERT_TRUE(server.started());
  const std::size_t free = kServerLimit - server.openDescriptors();
  auto held = hold(server.port(), free);
  ASSERT_TRUE(eventually([&] { return server.openDescriptors() == kServerLimit; }));
  ASSERT_TRUE(eventually([&] { return server.waitingToBeAccepted() == 0; }));

  Client request(server.port());
  ASSERT_TRUE(request.connected());
  request.send(kRequest);
  ASSERT_TRUE(eventually([&] { return server.waitingToBeAccepted() == 1; }));
  held.pop_back();  // room for the request, none for its file
  ASSERT_TRUE(eventually([&] { return server.waitingToBeAccepted() == 0 && server.openDescriptors() == kServerLimit; }))
      << "the request was answered without a descriptor for its file";
  held.pop_back();
  EXPECT_EQ(request.readToEnd().bytes, kAlpha);

  // More connections than descriptors: the ones beyond wait their turn and are served.
  auto more = hold(server.port(), 100);
  Client late(server.port());
  late.send(kRequest);
  held.resize(held.size() - 200);
  EXPECT_EQ(late.readToEnd().bytes, kAlpha);
}

// 1100 connections that never finish their heads, and some that send nothing at all, with the
// app's own head timeout: the request behind them is answered once the timeout has freed
// their descriptors, and every one of them is closed without an answer.
TEST_F(DescriptorLimit, RequestHeldUpByIdleConnectionsIsAnsweredAfterTheirTimeout) {
  LimitedServer server(tree.path() / "web", StaticServer::kHeadTimeout);
  ASSERT_TRUE(server.started());
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<Client>(server.port()));
  auto held = hold(server.port(), 1100);
  ASSERT_TRUE(eventually([&] { return server.openDescriptors() == kServerLimit; }));

  Client request(server.port());
  request.send(kRequest);
  EXPECT_EQ(request.readToEnd().bytes, kAlpha);
  // Those taken up after the first ones timed out have a timeout of their own to run.
  const auto deadline = std::chrono::steady_clock::now() + StaticServer::kHeadTimeout + testing::kPatience;
  std::size_t closedUnanswered = 0;
  for (auto* group : {&idle, &held}) {
    for (auto& client : *group) {
      const Client::Received received = client->readToEnd(testing::remaining(deadline));
      if (received.ended && received.bytes.empty()) ++closedUnanswered;
    }
  }
  EXPECT_EQ(closedUnanswered, idle.size() + held.size());
}

}  // namespace
}  // namespace kelvora
