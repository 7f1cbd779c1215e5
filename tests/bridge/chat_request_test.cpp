// The shared chat request path, driven as the local client against a real HTTP server on
// 127.0.0.1: what goes on the wire, how every kind of answer becomes `done`'s texts, and
// that `done` runs once, on the main thread, with many requests in flight.
#include "core/bridge/chat_request.h"
#include "core/bridge/local_llm.h"
#include "tests/bridge/chat_test_reply.h"
#include "tests/bridge/chat_test_server.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kelvora::test {
namespace {

using namespace std::string_literals;

const std::string fffd = "\xEF\xBF\xBD";

ChatService localAt(const ChatTestServer& server) {
  ChatService service = LocalLLM::service();
  service.endpoint = server.url();
  return service;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<std::string> headerNames(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

TEST(ChatRequest, LocalRequestIsAPostWithOnlyContentTypeAndTheBodyBytesUnchanged) {
  ChatTestServer server([](const RecordedRequest&) { return httpResponse(200, "{\"id\":1}"); });
  const std::string body = "{\"messages\":[{\"content\":\"中文 😀 \\u0000 \u2028\"}]}\0tail"s;

  const ChatReply reply = chat(localAt(server), body);

  EXPECT_EQ(reply.calls, 1);
  EXPECT_FALSE(reply.beforeSendReturned);
  EXPECT_TRUE(reply.onMainThread);
  EXPECT_EQ(reply.text, "{\"id\":1}");
  EXPECT_EQ(reply.error, std::nullopt);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "POST /v1/chat/completions HTTP/1.1");
  // After the client's one header only the protocol's: libsoup's Content-Length, Host and
  // the Connection header it always adds.
  EXPECT_EQ(headerNames(requests[0]),
            (std::vector<std::string>{"Content-Type", "Content-Length", "Connection", "Host"}));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Connection"), "Keep-Alive");
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(requests[0].body, body);
}

TEST(ChatRequest, EveryStatusAndBodyBecomesTheTextOrTheErrorText) {
  const std::string thousand = repeat("字", 1000);
  const std::string flags = repeat("🇨🇳", 400);
  const std::string family = "👩\u200D👩\u200D👧\u200D👦";
  const std::string megabyte = repeat("0123456789abcdef", 65536);
  const struct {
    int status;
    std::string body;
    std::optional<std::string> text, error;
  } cases[] = {
      {200, "{\"choices\":[]}", "{\"choices\":[]}", std::nullopt},
      {200, "", "", std::nullopt},
      {200, megabyte, megabyte, std::nullopt},
      {200, "ok\xFF\xE4\xB8", "ok" + fffd + fffd, std::nullopt},
      {201, "{}", std::nullopt, "本机千问返回错误 201：{}"},
      {204, "", std::nullopt, "本机千问返回错误 204："},
      {401, "{\"error\":\"bad key\"}", std::nullopt,
       "本机千问返回错误 401：{\"error\":\"bad key\"}"},
      {500, thousand, std::nullopt, "本机千问返回错误 500：" + repeat("字", 300)},
      {502, flags, std::nullopt, "本机千问返回错误 502：" + repeat("🇨🇳", 300)},
      {503, repeat("e\u0301", 299) + family + "tail", std::nullopt,
       "本机千问返回错误 503：" + repeat("e\u0301", 299) + family},
      {500, repeat("a", 299) + "\xFF\xFF", std::nullopt,
       "本机千问返回错误 500：" + repeat("a", 299) + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ChatTestServer server([&](const RecordedRequest&) {
      // 204 carries no body by definition; everything else says how long its body is.
      return c.status == 204 ? "HTTP/1.1 204 X\r\nConnection: close\r\n\r\n"s
                             : httpResponse(c.status, c.body);
    });
    const ChatReply reply = chat(localAt(server), "{}");
    EXPECT_EQ(reply.calls, 1);
    EXPECT_TRUE(reply.onMainThread);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(reply.error, c.error);
  }
}

TEST(ChatRequest, RefusedConnectionIsReportedWithThePrefixAndTheTransportsWords) {
  guint16 port;
  {
    // A port that was just free and now has no listener.
    g_autoptr(GSocketListener) listener = g_socket_listener_new();
    port = g_socket_listener_add_any_inet_port(listener, nullptr, nullptr);
    g_socket_listener_close(listener);
  }
  ChatService service = LocalLLM::service();
  service.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";

  const ChatReply reply = chat(service, "{}");

  EXPECT_EQ(reply.calls, 1);
  EXPECT_TRUE(reply.onMainThread);
  EXPECT_EQ(reply.text, std::nullopt);
  ASSERT_TRUE(reply.error);
  EXPECT_TRUE(reply.error->starts_with("连不上本机千问："));
  EXPECT_NE(reply.error->find(g_strerror(ECONNREFUSED)), std::string::npos) << *reply.error;
}

TEST(ChatRequest, AnswersThatAreNotWholeHttpResponsesAreTransportFailures) {
  // libsoup accepts no status below 100, so an answer without an HTTP status is a parse
  // failure of the transport rather than "status 0". A body cut short is one too, also
  // when the server announced that it would close the connection.
  const std::string cutShort = "连不上本机千问：Connection terminated unexpectedly";
  const struct {
    const char* name;
    std::string answer;
    std::optional<std::string> error;  // when the words are known
  } cases[] = {
      {"no status line", "garbage\r\n\r\n", std::nullopt},
      {"status 000", "HTTP/1.1 000 Zero\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab",
       std::nullopt},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", cutShort},
      {"body cut short, closing",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nab", cutShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatTestServer server([&](const RecordedRequest&) { return c.answer; });
    const ChatReply reply = chat(localAt(server), "{}");
    EXPECT_EQ(reply.calls, 1);
    EXPECT_TRUE(reply.onMainThread);
    EXPECT_EQ(reply.text, std::nullopt);
    ASSERT_TRUE(reply.error);
    EXPECT_TRUE(reply.error->starts_with("连不上本机千问：")) << *reply.error;
    EXPECT_GT(reply.error->size(), std::string("连不上本机千问：").size());
    if (c.error) {
      EXPECT_EQ(reply.error, c.error);
    }
  }

  ChatService unusable = LocalLLM::service();
  unusable.endpoint = "not a url";
  const ChatReply reply = chat(unusable, "{}");
  EXPECT_EQ(reply.calls, 1);
  EXPECT_FALSE(reply.beforeSendReturned);
  EXPECT_TRUE(reply.error && reply.error->starts_with("连不上本机千问："));
}

// What GIO itself says when a socket operation times out.
std::string gioTimeoutDescription() {
  g_autoptr(GSocket) socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, address, TRUE, nullptr);
  g_socket_set_timeout(socket, 1);
  char byte;
  g_autoptr(GError) error = nullptr;
  g_socket_receive(socket, &byte, 1, nullptr, &error);
  return error ? error->message : "";
}

TEST(ChatRequest, SilentServerTimesOutWithTheLibrarysOwnDescription) {
  ChatTestServer server([](const RecordedRequest&) { return std::nullopt; });
  ChatService service = localAt(server);
  service.timeout = std::chrono::seconds(1);

  const ChatReply reply = chat(service, "{}");

  EXPECT_EQ(reply.calls, 1);
  EXPECT_TRUE(reply.onMainThread);
  EXPECT_EQ(reply.text, std::nullopt);
  EXPECT_EQ(reply.error, "连不上本机千问：" + gioTimeoutDescription());
}

TEST(ChatRequest, ManyRequestsAreInFlightAtOnceAndEachGetsItsOwnAnswerOnce) {
  constexpr int inFlight = 8;
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  int sawAll = 0;
  // The server answers nobody until all requests have reached it.
  ChatTestServer server([&](const RecordedRequest& request) {
    std::unique_lock lock(mutex);
    ++count;
    arrived.notify_all();
    if (arrived.wait_for(lock, std::chrono::seconds(60), [&] { return count == inFlight; }))
      ++sawAll;
    return httpResponse(200, "echo " + request.body);
  });
  std::vector<std::shared_ptr<ChatReply>> replies;
  replies.reserve(inFlight);
  for (int i = 0; i < inFlight; ++i)
    replies.push_back(startChat([&](ChatDone done) {
      sendChatRequest(localAt(server), "{\"n\":" + std::to_string(i) + "}", std::move(done));
    }));
  for (const auto& reply : replies) waitFor(*reply);

  EXPECT_EQ(sawAll, inFlight);
  for (int i = 0; i < inFlight; ++i) {
    EXPECT_EQ(replies[i]->calls, 1);
    EXPECT_TRUE(replies[i]->onMainThread);
    EXPECT_EQ(replies[i]->text, "echo {\"n\":" + std::to_string(i) + "}");
  }
}

// The bridge refuses longer bodies before they get here (tests/bridge/bridge_decision_test.cpp).
TEST(ChatRequest, BodiesUpToExactlyTheLimitAreForwardedWhole) {
  static_assert(maxChatBody == 40 * 1024 * 1024);
  const std::size_t hans = maxChatBody / 3;  // "中" is 3 bytes in UTF-8
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"ASCII at the limit", std::string(maxChatBody, 'a')},
      {"3-byte characters at the limit",
       repeat("中", hans) + std::string(maxChatBody - 3 * hans, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatTestServer server([](const RecordedRequest& request) {
      return httpResponse(200, std::to_string(request.body.size()));
    });
    auto reply = startChat(
        [&](ChatDone done) { sendChatRequest(localAt(server), c.body, std::move(done)); });
    waitFor(*reply);
    EXPECT_EQ(reply->text, std::to_string(maxChatBody));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].body == c.body);
    EXPECT_EQ(reply->calls, 1);
  }
}

}  // namespace
}  // namespace kelvora::test
