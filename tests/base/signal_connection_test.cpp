// A handler held by a SignalConnection never outlives its holder, and never touches an emitter
// that went first. GCancellable's "cancelled" stands in for any GObject signal.
#include "core/base/signal_connection.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelvora {
namespace {

class SignalConnectionTest : public ::testing::Test {
 protected:
  // A disconnect aimed at a dead emitter or a stale id is a critical warning: make it fail.
  void SetUp() override {
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  }
};

void count(GCancellable*, gpointer calls) { ++*static_cast<int*>(calls); }

SignalConnection countCancels(GCancellable* emitter, int* calls) {
  return SignalConnection(emitter, "cancelled", G_CALLBACK(count), calls);
}

TEST_F(SignalConnectionTest, HandlerRunsUntilItsHolderGoes) {
  g_autoptr(GCancellable) emitter = g_cancellable_new();
  int calls = 0;
  {
    SignalConnection held = countCancels(emitter, &calls);
    EXPECT_TRUE(held.connected());
  }
  g_cancellable_cancel(emitter);
  EXPECT_EQ(calls, 0);

  g_autoptr(GCancellable) second = g_cancellable_new();
  SignalConnection held = countCancels(second, &calls);
  g_cancellable_cancel(second);
  EXPECT_EQ(calls, 1);
}

TEST_F(SignalConnectionTest, EmitterThatGoesFirstLeavesNothingToDisconnect) {
  int calls = 0;
  GCancellable* emitter = g_cancellable_new();
  SignalConnection held = countCancels(emitter, &calls);
  g_object_unref(emitter);
  EXPECT_FALSE(held.connected());
  held.disconnect();
  held.disconnect();
}

TEST_F(SignalConnectionTest, MovedConnectionsStayConnectedUntilTheirLastHolderGoes) {
  g_autoptr(GCancellable) emitter = g_cancellable_new();
  int calls = 0;
  auto connections = std::make_unique<std::vector<SignalConnection>>();
  // Growing the vector moves the earlier ones.
  for (int i = 0; i < 5; ++i) connections->push_back(countCancels(emitter, &calls));
  SignalConnection reassigned = countCancels(emitter, &calls);
  reassigned = std::move(connections->back());  // the old handler of `reassigned` goes
  connections->pop_back();
  g_cancellable_cancel(emitter);
  EXPECT_EQ(calls, 5);

  connections.reset();
  reassigned = SignalConnection();
  g_cancellable_reset(emitter);
  g_cancellable_cancel(emitter);
  EXPECT_EQ(calls, 5);
}

// The holder may end inside the very emission that calls it (a download that ends in its own
// report); the handler after it still runs, the ended one never again.
TEST_F(SignalConnectionTest, HolderMayEndInsideItsOwnHandler) {
  g_autoptr(GCancellable) emitter = g_cancellable_new();
  struct Holder {
    std::unique_ptr<Holder>* self = nullptr;
    SignalConnection connection;
    int* calls = nullptr;
  };
  int calls = 0;
  int otherCalls = 0;
  auto holder = std::make_unique<Holder>();
  holder->self = &holder;
  holder->calls = &calls;
  holder->connection =
      SignalConnection(emitter, "cancelled", G_CALLBACK(+[](GCancellable*, gpointer data) {
                         auto* h = static_cast<Holder*>(data);
                         ++*h->calls;
                         h->self->reset();
                       }),
                       holder.get());
  SignalConnection other = countCancels(emitter, &otherCalls);
  g_cancellable_cancel(emitter);
  EXPECT_EQ(holder, nullptr);
  g_cancellable_reset(emitter);
  g_cancellable_cancel(emitter);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(otherCalls, 2);
}

}  // namespace
}  // namespace kelvora
