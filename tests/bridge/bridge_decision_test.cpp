// The bridge's decision for one page message: the sender check on the engine's frame facts,
// the shape checks and the dispatch in their order with their error texts, chat answers
// passed through to their own message, and the message's form between extension and app.
#include "bridge/bridge_decision.h"
#include "bridge/bridge_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvora::test {
namespace {

using namespace std::string_literals;

TEST(BridgeSender, OnlyTheMainFrameOfADocumentOnHost127001Passes) {
  struct Case {
    bool mainFrame;
    std::optional<std::string> url;
    bool trusted;
  };
  const Case cases[] = {
      {true, "http://127.0.0.1:18765/index.html", true},
      // Scheme, port, user info, path and query play no part.
      {true, "https://127.0.0.1/", true},
      {true, "http://127.0.0.1:8001/v1/x?y=1#z", true},
      {true, "http://user:pw@127.0.0.1:1/", true},
      // A sub-frame never passes, whatever it shows.
      {false, "http://127.0.0.1:18765/index.html", false},
      {false, std::nullopt, false},
      // No URL, or a URL without a host.
      {true, std::nullopt, false},
      {true, "", false},
      {true, "about:blank", false},
      {true, "blob:http://127.0.0.1:18765/0b7c8c2e-0d1a-4f0e-9d43-d1c2b3a4e5f6", false},
      {true, "data:text/html,127.0.0.1", false},
      {true, "file:///srv/web/index.html", false},
      // Other spellings of this machine, and hosts that merely contain the address.
      {true, "http://localhost:18765/index.html", false},
      {true, "http://[::1]:18765/", false},
      {true, "http://127.0.0.1.:18765/", false},
      {true, "http://127.1/", false},
      {true, "http://2130706433/", false},
      {true, "http://127.0.0.1.example.com/", false},
      {true, "http://127.0.0.1@example.com/", false},
      {true, "http://example.com/#@127.0.0.1", false},
      {true, "http://example.com/?127.0.0.1", false},
      // A text that a C string would cut short must not pass as its prefix.
      {true, "http://127.0.0.1\0.example.com/"s, false},
      {true, "not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTrustedSender(c.mainFrame, c.url), c.trusted)
        << (c.mainFrame ? "main " : "sub ") << (c.url ? *c.url : "(none)");
  }
}

// Services that record what reached them; chat completions are kept to be answered later.
struct Services {
  std::optional<std::string> key;
  int keyLookups = 0;
  std::vector<std::pair<std::string, std::string>> chats;  // (client, body)
  std::vector<ChatDone> pending;

  BridgeServices bind() {
    return {[this] {
              ++keyLookups;
              return key;
            },
            [this](std::string body, ChatDone done) {
              chats.emplace_back("deepseek", std::move(body));
              pending.push_back(std::move(done));
            },
            [this](std::string body, ChatDone done) {
              chats.emplace_back("local", std::move(body));
              pending.push_back(std::move(done));
            }};
  }
};

ScriptMessage fromPage(std::optional<std::string> action, std::optional<std::string> body = std::nullopt) {
  return {true, "http://127.0.0.1:18765/index.html", true, std::move(action), std::move(body)};
}

struct Replies {
  std::vector<ScriptReply> received;
  ScriptReplyHandler handler() {
    return [this](ScriptReply reply) { received.push_back(std::move(reply)); };
  }
};

std::string describe(const ScriptReply& reply) {
  if (reply.error) return "error " + *reply.error;
  if (const auto* text = std::get_if<std::string>(&reply.result)) return "text " + *text;
  if (const auto* boolean = std::get_if<bool>(&reply.result)) return *boolean ? "true" : "false";
  return "none";
}

TEST(BridgeDecision, ChecksRunInOrderAndEachFailureRepliesAtOnceWithItsText) {
  ScriptMessage subFrame = fromPage("hasKey");
  subFrame.fromMainFrame = false;
  ScriptMessage otherHost = fromPage("local", "{}");
  otherHost.frameUrl = "http://localhost:18765/index.html";
  ScriptMessage notDictionary = fromPage("hasKey");
  notDictionary.isDictionary = false;
  struct Case {
    const char* what;
    ScriptMessage message;
    std::optional<std::string> key;
    std::string reply;
    int keyLookups;
  };
  const Case cases[] = {
      {"sub-frame", subFrame, "k", "error 无效的请求", 0},
      {"other host", otherHost, "k", "error 无效的请求", 0},
      {"not a dictionary", notDictionary, "k", "error 无效的请求", 0},
      {"no text action", fromPage(std::nullopt, "{}"), "k", "error 无效的请求", 0},
      {"deepseek without body", fromPage("deepseek"), "k", "error 缺少请求内容", 0},
      {"local without body", fromPage("local"), "k", "error 缺少请求内容", 0},
      {"hasKey with a key", fromPage("hasKey", "ignored"), "sk-1", "true", 1},
      {"hasKey without a key", fromPage("hasKey"), std::nullopt, "false", 1},
      {"action differing in case", fromPage("DeepSeek", "{}"), "k", "error 不支持的操作", 0},
      {"empty action", fromPage(""), "k", "error 不支持的操作", 0},
      {"action with a trailing U+0000", fromPage("hasKey\0"s), "k", "error 不支持的操作", 0},
  };
  for (const auto& c : cases) {
    Services services;
    services.key = c.key;
    Replies replies;
    handleScriptMessage(c.message, services.bind(), replies.handler());
    ASSERT_EQ(replies.received.size(), 1u) << c.what;
    EXPECT_EQ(describe(replies.received[0]), c.reply) << c.what;
    EXPECT_EQ(services.keyLookups, c.keyLookups) << c.what;
    EXPECT_TRUE(services.chats.empty()) << c.what;
  }
}

TEST(BridgeDecision, ChatActionsHandTheBodyUnchangedToTheirClientAndPassItsAnswerOn) {
  const std::string body = "{\"m\":\"中文\xEF\xBF\xBD\"}\0tail"s;
  for (const std::string client : {"deepseek", "local"}) {
    Services services;
    Replies replies;
    handleScriptMessage(fromPage(client, body), services.bind(), replies.handler());
    ASSERT_EQ(services.chats.size(), 1u);
    EXPECT_EQ(services.chats[0], std::make_pair(client, body));
    EXPECT_EQ(services.keyLookups, 0) << "the key is the cloud client's business";
    EXPECT_TRUE(replies.received.empty()) << "the reply waits for the client";
  }

  struct Answer {
    std::optional<std::string> text, error;
    std::string reply;
  };
  const Answer answers[] = {
      {"{\"choices\":[]}", std::nullopt, "text {\"choices\":[]}"},
      {"", std::nullopt, "text "},
      {std::nullopt, "本机千问返回错误 500：boom", "error 本机千问返回错误 500：boom"},
      {std::nullopt, std::nullopt, "none"},
  };
  for (const auto& a : answers) {
    Services services;
    Replies replies;
    handleScriptMessage(fromPage("local", "{}"), services.bind(), replies.handler());
    services.pending.at(0)(a.text, a.error);
    ASSERT_EQ(replies.received.size(), 1u);
    EXPECT_EQ(describe(replies.received[0]), a.reply);
  }
}

TEST(BridgeDecision, ChatAnswersGoToTheirOwnMessageInTheOrderTheServicesAnswer) {
  Services services;
  std::vector<std::string> settled;
  for (const char* body : {"first", "second"}) {
    handleScriptMessage(fromPage("local", body), services.bind(), [&settled, body](ScriptReply reply) {
      settled.push_back(std::string(body) + " <- " + describe(reply));
    });
  }
  ASSERT_EQ(services.pending.size(), 2u);
  services.pending[1]("answer 2", std::nullopt);
  services.pending[0](std::nullopt, "连不上本机千问：refused");
  EXPECT_EQ(settled, (std::vector<std::string>{"second <- text answer 2", "first <- error 连不上本机千问：refused"}));
}

GBytes* bytesOf(const std::string& text) { return g_bytes_new(text.data(), text.size()); }

TEST(BridgeWire, MessagesAndRepliesKeepEveryByteAndTellNoneFromEmpty) {
  const std::string action = "hasKey\0x"s, body = "{\"a\":\"\xEF\xBF\xBD\"}\0\n"s;
  g_autoptr(GBytes) actionBytes = bytesOf(action);
  g_autoptr(GBytes) bodyBytes = bytesOf(body);
  g_autoptr(GBytes) empty = bytesOf("");
  struct Case {
    bool mainFrame;
    const char* url;
    bool dictionary;
    GBytes* action;
    GBytes* body;
    std::optional<std::string> expectedAction, expectedBody;
  };
  const Case cases[] = {
      {true, "http://127.0.0.1:1/", true, actionBytes, bodyBytes, action, body},
      {false, nullptr, false, nullptr, nullptr, std::nullopt, std::nullopt},
      {true, "about:blank", true, empty, empty, "", ""},
  };
  for (const auto& c : cases) {
    auto encoded = encodeScriptMessage(c.mainFrame, c.url, c.dictionary, c.action, c.body, nullptr);
    ASSERT_TRUE(encoded);
    g_autoptr(GVariant) wire = g_variant_ref_sink(encoded->parameters);
    g_autoptr(GUnixFDList) fds = encoded->fds;
    const auto message = decodeScriptMessage(wire, fds);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->fromMainFrame, c.mainFrame);
    EXPECT_EQ(message->frameUrl, c.url ? std::optional<std::string>(c.url) : std::nullopt);
    EXPECT_EQ(message->isDictionary, c.dictionary);
    EXPECT_EQ(message->action, c.expectedAction);
    EXPECT_EQ(message->body, c.expectedBody);
  }

  const ScriptReply replies[] = {
      ScriptReply::text("{\"x\":\"\0\"}"s), ScriptReply::text(""), ScriptReply::boolean(false),
      ScriptReply::boolean(true), ScriptReply::failure("无效的请求"), ScriptReply{},
  };
  for (const auto& reply : replies) {
    g_autoptr(GVariant) wire = g_variant_ref_sink(encodeScriptReply(reply));
    const auto decoded = decodeScriptReply(wire);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->result, reply.result);
    EXPECT_EQ(decoded->error, reply.error);
  }

  // Anything else is no message at all.
  g_autoptr(GVariant) stranger = g_variant_ref_sink(g_variant_new_string("hasKey"));
  EXPECT_FALSE(decodeScriptMessage(stranger, nullptr));
  EXPECT_FALSE(decodeScriptReply(stranger));
  EXPECT_FALSE(decodeScriptMessage(nullptr, nullptr));
  // A message whose body file did not come with it cannot be read as one without a body.
  auto encoded = encodeScriptMessage(true, "http://127.0.0.1:1/", true, actionBytes, bodyBytes, nullptr);
  ASSERT_TRUE(encoded);
  g_autoptr(GVariant) wire = g_variant_ref_sink(encoded->parameters);
  g_autoptr(GUnixFDList) fds = encoded->fds;
  EXPECT_FALSE(decodeScriptMessage(wire, nullptr));
}

}  // namespace
}  // namespace kelvora::test
