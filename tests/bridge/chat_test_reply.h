#pragma once
// Sending one chat request from a test and waiting for its completion on the main loop.
#include "core/bridge/chat_request.h"
#include "tests/bridge/chat_test_server.h"

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kelvora::test {

struct ChatReply {
  int calls = 0;
  bool beforeSendReturned = false;  // `done` ran inside send, on the caller's thread
  bool onMainThread = true;         // every call ran on the test's thread, in its main context
  std::optional<std::string> text;
  std::optional<std::string> error;
};

// Returns a reply that fills in when `done` runs; `send` gets the completion to hand on.
template <typename Send>
std::shared_ptr<ChatReply> startChat(Send&& send) {
  auto reply = std::make_shared<ChatReply>();
  auto inSend = std::make_shared<bool>(true);
  const auto mainThread = std::this_thread::get_id();
  send([reply, inSend, mainThread](std::optional<std::string> text,
                                   std::optional<std::string> error) {
    ++reply->calls;
    reply->beforeSendReturned = *inSend;
    reply->onMainThread = reply->onMainThread && std::this_thread::get_id() == mainThread &&
                          g_main_context_is_owner(g_main_context_default());
    reply->text = std::move(text);
    reply->error = std::move(error);
  });
  *inSend = false;
  return reply;
}

// Runs the main loop until the reply came, then drains what is still pending, so that a
// second call of `done` would be counted.
inline void waitFor(const ChatReply& reply) {
  runMainLoopUntil([&] { return reply.calls > 0; });
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

inline ChatReply chat(const ChatService& service, std::string body) {
  auto reply =
      startChat([&](ChatDone done) { sendChatRequest(service, std::move(body), std::move(done)); });
  waitFor(*reply);
  return *reply;
}

}  // namespace kelvora::test
