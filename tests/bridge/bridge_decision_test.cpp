// The bridge's decision for one page message: the sender check on the engine's frame facts,
// the shape checks and the dispatch in their order with their error texts, chat answers
// passed through to their own message, and the message's form between extension and app.
#include "core/bridge/bridge_decision.h"
#include "core/messages/bridge_message.h"

#include "core/bridge/chat_request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvora::test {
namespace {

using namespace std::string_literals;

constexpr std::uint16_t kPort = 18765;

TEST(BridgeSender, OnlyTheMainFrameOfADocumentOfTheAppsOwnOriginPasses) {
  struct Case {
    bool mainFrame;
    std::optional<std::string> url;
    bool trusted;
  };
  const Case cases[] = {
      {true, "http://127.0.0.1:18765/index.html", true},
      {true, "http://127.0.0.1:18765/x?y=1#z", true},
      // Any other scheme or port of this machine may serve anything.
      {true, "https://127.0.0.1:18765/", false},
      {true, "http://127.0.0.1:8001/v1/x?y=1#z", false},
      {true, "http://127.0.0.1:1876/", false},
      {true, "http://127.0.0.1:187650/", false},
      {true, "http://127.0.0.1/", false},
      {true, "http://user:pw@127.0.0.1:18765/", false},
      // A sub-frame never passes, whatever it shows.
      {false, "http://127.0.0.1:18765/index.html", false},
      {false, std::nullopt, false},
      // No URL, or a URL without a host.
      {true, std::nullopt, false},
      {true, "", false},
      {true, "about:blank", false},
      {true, "blob:http://127.0.0.1:18765/0b7c8c2e-0d1a-4f0e-9d43-d1c2b3a4e5f6", false},
      {true, "data:text/html,http://127.0.0.1:18765/", false},
      {true, "file:///srv/web/index.html", false},
      // Other spellings of this machine, and hosts that merely contain the address.
      {true, "http://localhost:18765/index.html", false},
      {true, "http://[::1]:18765/", false},
      {true, "http://127.0.0.1.:18765/", false},
      {true, "http://127.1:18765/", false},
      {true, "http://127.0.0.1:18765.example.com/", false},
      {true, "http://127.0.0.1:18765@example.com/", false},
      {true, "http://example.com/#http://127.0.0.1:18765/", false},
      // A text that a C string would cut short must not pass as its prefix.
      {true, "http://127.0.0.1:18765\0.example.com/"s, false},
      {true, "not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTrustedSender(c.mainFrame, c.url, kPort), c.trusted)
        << (c.mainFrame ? "main " : "sub ") << (c.url ? *c.url : "(none)");
  }
  // The default port is not written in a canonical URL.
  EXPECT_TRUE(isTrustedSender(true, "http://127.0.0.1/index.html", 80));
  EXPECT_FALSE(isTrustedSender(true, "http://127.0.0.1:80/index.html", 8080));
}

MessageBody messageBody(const std::string& text) {
  auto file = MessageBody::withBytes(text.data(), text.size(), nullptr);
  EXPECT_TRUE(file);
  return *file;
}

// A sealed memory file that claims `size` bytes but holds no memory (never written).
MessageBody hollowBody(std::size_t size) {
  const int fd = memfd_create("hollow", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK), 0);
  auto file = MessageBody::adopt(fd);
  EXPECT_TRUE(file);
  return *file;
}

// Services that record what reached them; chat completions are kept to be answered later.
struct Services {
  std::optional<std::string> key;
  int keyLookups = 0;
  std::vector<std::pair<std::string, std::string>> chats;  // (client, body)
  std::vector<ChatDone> pending;

  BridgeServices bind() {
    return {[this](const ApiKeyDone& done) {
              ++keyLookups;
              done(key);
            },
            [this](const SharedBytes& body, ChatDone done) {
              chats.emplace_back("deepseek", body.view());
              pending.push_back(std::move(done));
            },
            [this](const SharedBytes& body, ChatDone done) {
              chats.emplace_back("local", body.view());
              pending.push_back(std::move(done));
            }};
  }
};

ScriptMessage fromPage(std::optional<std::string> action,
                       std::optional<std::string> body = std::nullopt) {
  return {true, "http://127.0.0.1:18765/index.html", true, std::move(action),
          body ? std::optional<MessageBody>(messageBody(*body)) : std::nullopt};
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
  ScriptMessage otherPort = fromPage("hasKey");
  otherPort.frameUrl = "http://127.0.0.1:9300/steal.html";
  // The size rule comes before the body is read: a body of any claimed size costs nothing.
  ScriptMessage tooLarge = fromPage("local");
  tooLarge.body = hollowBody(maxChatBody + 1);
  ScriptMessage huge = fromPage("deepseek");
  huge.body = hollowBody(std::size_t{1} << 40);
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
      {"other port", otherPort, "k", "error 无效的请求", 0},
      {"local over the size limit", tooLarge, "k", "error 图片太大", 0},
      {"deepseek far over the size limit", huge, std::nullopt, "error 图片太大", 0},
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
    handleScriptMessage(c.message, kPort, services.bind(), replies.handler());
    ASSERT_EQ(replies.received.size(), 1u) << c.what;
    EXPECT_EQ(describe(replies.received[0]), c.reply) << c.what;
    EXPECT_EQ(services.keyLookups, c.keyLookups) << c.what;
    EXPECT_TRUE(services.chats.empty()) << c.what;
  }
}

TEST(BridgeDecision, BodiesUpToExactlyTheLimitReachTheirClient) {
  for (const std::string client : {"deepseek", "local"}) {
    Services services;
    Replies replies;
    ScriptMessage atLimit = fromPage(client);
    atLimit.body = hollowBody(maxChatBody);
    handleScriptMessage(atLimit, kPort, services.bind(), replies.handler());
    ASSERT_EQ(services.chats.size(), 1u) << client;
    EXPECT_EQ(services.chats[0].second.size(), maxChatBody) << client;
    EXPECT_TRUE(replies.received.empty()) << client;
  }
}

TEST(BridgeDecision, ChatActionsHandTheBodyUnchangedToTheirClientAndPassItsAnswerOn) {
  const std::string body = "{\"m\":\"中文\xEF\xBF\xBD\"}\0tail"s;
  for (const std::string client : {"deepseek", "local"}) {
    Services services;
    Replies replies;
    handleScriptMessage(fromPage(client, body), kPort, services.bind(), replies.handler());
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
    handleScriptMessage(fromPage("local", "{}"), kPort, services.bind(), replies.handler());
    services.pending.at(0)(a.text, a.error);
    ASSERT_EQ(replies.received.size(), 1u);
    EXPECT_EQ(describe(replies.received[0]), a.reply);
  }
}

TEST(BridgeDecision, ChatAnswersGoToTheirOwnMessageInTheOrderTheServicesAnswer) {
  Services services;
  std::vector<std::string> settled;
  for (const char* body : {"first", "second"}) {
    handleScriptMessage(fromPage("local", body), kPort, services.bind(),
                        [&settled, body](const ScriptReply& reply) {
                          settled.push_back(std::string(body) + " <- " + describe(reply));
                        });
  }
  ASSERT_EQ(services.pending.size(), 2u);
  services.pending[1]("answer 2", std::nullopt);
  services.pending[0](std::nullopt, "连不上本机千问：refused");
  EXPECT_EQ(settled, (std::vector<std::string>{"second <- text answer 2",
                                               "first <- error 连不上本机千问：refused"}));
}

GBytes* bytesOf(const std::string& text) { return g_bytes_new(text.data(), text.size()); }

TEST(BridgeWire, MessagesAndRepliesKeepEveryByteAndTellNoneFromEmpty) {
  const std::string action = "hasKey\0x"s, body = "{\"a\":\"\xEF\xBF\xBD\"}\0\n"s;
  g_autoptr(GBytes) actionBytes = bytesOf(action);
  g_autoptr(GBytes) empty = bytesOf("");
  const MessageBody bodyBytes = messageBody(body), emptyBody = messageBody("");
  // Past the size that travels inside the message, the body goes in a memory file.
  const std::string longText = std::string(MessageBody::inlineLimit, 'x') + "\0y"s;
  const MessageBody longBody = messageBody(longText);
  EXPECT_EQ(bodyBytes.fd(), -1);
  EXPECT_GE(longBody.fd(), 0);
  struct Case {
    bool mainFrame;
    const char* url;
    bool dictionary;
    GBytes* action;
    const MessageBody* body;
    std::optional<std::string> expectedAction, expectedBody;
  };
  const Case cases[] = {
      {true, "http://127.0.0.1:1/", true, actionBytes, &bodyBytes, action, body},
      {false, nullptr, false, nullptr, nullptr, std::nullopt, std::nullopt},
      {true, "about:blank", true, empty, &emptyBody, "", ""},
      {true, "http://127.0.0.1:1/", true, actionBytes, &longBody, action, longText},
  };
  for (const auto& c : cases) {
    auto encoded = encodeScriptMessage(c.mainFrame, c.url, c.dictionary, c.action, c.body);
    g_autoptr(GVariant) wire = g_variant_ref_sink(encoded.parameters);
    g_autoptr(GUnixFDList) fds = encoded.fds;
    const auto message = decodeScriptMessage(wire, fds);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->fromMainFrame, c.mainFrame);
    EXPECT_EQ(message->frameUrl, c.url ? std::optional<std::string>(c.url) : std::nullopt);
    EXPECT_EQ(message->isDictionary, c.dictionary);
    EXPECT_EQ(message->action, c.expectedAction);
    ASSERT_EQ(message->body.has_value(), c.expectedBody.has_value());
    if (c.expectedBody) {
      EXPECT_EQ(message->body->size(), c.expectedBody->size());
      EXPECT_EQ(message->body->bytes()->view(), *c.expectedBody);
    }
  }

  const ScriptReply replies[] = {
      ScriptReply::text("{\"x\":\"\0\"}"s), ScriptReply::text(""),
      ScriptReply::boolean(false),          ScriptReply::boolean(true),
      ScriptReply::failure("无效的请求"),   ScriptReply{},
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
  auto encoded = encodeScriptMessage(true, "http://127.0.0.1:1/", true, actionBytes, &longBody);
  g_autoptr(GVariant) wire = g_variant_ref_sink(encoded.parameters);
  g_autoptr(GUnixFDList) fds = encoded.fds;
  EXPECT_FALSE(decodeScriptMessage(wire, nullptr));
}

TEST(BridgeWire, ABodyWrittenInPiecesIsTheirBytesInOrderWhereverItEndsUp) {
  const std::size_t limit = MessageBody::inlineLimit;
  const std::string piece = "\0中"s;  // 4 bytes
  struct Case {
    std::size_t pieces;
    bool inFile;
  };
  // Empty; up to the limit, in the message; one byte past it, and far past it, in a file.
  const Case cases[] = {{0, false}, {limit / 4, false}, {limit / 4 + 1, true}, {4 * limit, true}};
  for (const auto& c : cases) {
    BodyWriter writer;
    std::string expected;
    for (std::size_t i = 0; i < c.pieces; ++i) {
      ASSERT_TRUE(writer.append(piece.data(), piece.size(), nullptr));
      expected += piece;
    }
    const auto body = writer.finish(nullptr);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->fd() >= 0, c.inFile) << c.pieces;
    EXPECT_EQ(body->size(), expected.size());
    EXPECT_EQ(body->bytes()->view(), expected);
    // A finished body takes no more.
    g_autoptr(GError) error = nullptr;
    EXPECT_FALSE(writer.append("x", 1, &error));
    EXPECT_TRUE(error);
  }
}

TEST(BridgeWire, OnlyABodyInASealedMemoryFileIsTaken) {
  // Anything else could change size under the reader, or block it for good (a pipe).
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[1]);
  const int unsealed = memfd_create("unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  const int growable = memfd_create("growable", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(fcntl(growable, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK), 0);
  const int writable = memfd_create("writable", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_EQ(fcntl(writable, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK), 0);
  for (const int fd : {pipeEnds[0], unsealed, growable, writable, -1}) {
    g_autoptr(GUnixFDList) fds = g_unix_fd_list_new();
    if (fd >= 0) g_unix_fd_list_append(fds, fd, nullptr);
    GVariant* children[] = {g_variant_new_boolean(TRUE),
                            g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, nullptr),
                            g_variant_new_boolean(TRUE),
                            g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, nullptr),
                            g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING, nullptr),
                            g_variant_new_maybe(G_VARIANT_TYPE_HANDLE, g_variant_new_handle(0))};
    g_autoptr(GVariant) wire =
        g_variant_ref_sink(g_variant_new_tuple(children, G_N_ELEMENTS(children)));
    EXPECT_FALSE(decodeScriptMessage(wire, fds)) << fd;
    if (fd >= 0) close(fd);
  }
}

}  // namespace
}  // namespace kelvora::test
