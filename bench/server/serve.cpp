// Serves a folder with StaticServer until SIGINT or SIGTERM, for the benchmark script.
// Usage: kelvora_server_bench_serve <folder> <port>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/server/static_server.h"

// Turns the main thread into a small task loop: post queues work under a mutex, and the loop runs
// it in arrival order until quit is set. The exit status is 2 for a wrong argument count, 1 when
// the start reports an error, otherwise 0.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <port>\n", argv[0]);
    return 2;
  }
  // Signals go to the waiting thread only; the server thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<kelvora::MainThreadTask> tasks;
  bool quit = false;
  auto post = [&](kelvora::MainThreadTask task) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
    changed.notify_all();
  };

  kelvora::StaticServer server(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), post);
  int status = 0;
  server.start([&](std::optional<std::error_code> error) {
    if (error) {
      std::fprintf(stderr, "server failed: %s\n", error->message().c_str());
      status = 1;
      quit = true;
    }
  });
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Setting quit directly would not wake the loop, which sleeps until a task arrives; the posted
    // task wakes it and changes quit on the main thread.
    post([&] { quit = true; });
  });
  waiter.detach();

  while (!quit) {
    kelvora::MainThreadTask task;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !tasks.empty(); });
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // Runs after the lock is released, so a task may itself call post without deadlocking.
    task();
  }
  server.stop();
  return status;
}
