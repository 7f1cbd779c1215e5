// The cloud client against a real Secret Service (the test keyring this binary runs in)
// and a real TLS server on 127.0.0.1 with a certificate made for the test.
#include "core/bridge/api_key.h"
#include "core/bridge/deep_seek.h"
#include "tests/bridge/chat_test_reply.h"
#include "tests/bridge/chat_test_server.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

namespace kelvora::test {
namespace {

const char kMissingKey[] = "钥匙串里没有 DeepSeek 密钥（服务名 deepseek-api）";

bool runTool(std::vector<const char*> argv, const std::string& input) {
  argv.push_back(nullptr);
  g_autoptr(GSubprocess) tool =
      g_subprocess_newv(argv.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        nullptr);
  if (!tool) return false;
  g_autoptr(GBytes) bytes = g_bytes_new(input.data(), input.size());
  return g_subprocess_communicate(tool, bytes, nullptr, nullptr, nullptr, nullptr) &&
         g_subprocess_get_successful(tool);
}

// The key item as a user stores it, or none at all.
void storeKey(const std::optional<std::string>& secret) {
  runTool({DeepSeek::secretTool, "clear", "service", DeepSeek::keychainService}, "");
  if (secret) {
    ASSERT_TRUE(runTool({DeepSeek::secretTool, "store", "--label=DeepSeek API key", "service",
                         DeepSeek::keychainService},
                        *secret))
        << "secret-tool store failed: is the test keyring running?";
  }
}

// Runs one lookup on the test's main loop; `whileWaiting` counts the loop's turns before the
// answer, which shows the lookup did not hold the thread.
std::optional<std::string> lookUp(const std::string& tool, const std::string& service,
                                  int* whileWaiting = nullptr) {
  bool answered = false, beforeReturn = true;
  std::optional<std::string> key;
  lookUpApiKey(tool, service, [&](std::optional<std::string> found) {
    EXPECT_FALSE(beforeReturn) << "the answer comes from the main loop, never from the call";
    answered = true;
    key = std::move(found);
  });
  beforeReturn = false;
  g_autoptr(GSource) ticker = g_timeout_source_new(10);
  g_source_set_callback(
      ticker,
      [](gpointer turns) -> gboolean {
        if (turns) ++*static_cast<int*>(turns);
        return G_SOURCE_CONTINUE;
      },
      whileWaiting, nullptr);
  g_source_attach(ticker, nullptr);
  runMainLoopUntil([&] { return answered; });
  g_source_destroy(ticker);
  return key;
}

// A stand-in for the tool: a shell script with the given body, in a fresh folder.
std::string scriptTool(const std::string& body) {
  g_autofree char* dir = g_dir_make_tmp("kelvora-tool-XXXXXX", nullptr);
  std::string path = std::string(dir) + "/secret-tool";
  const std::string text = "#!/bin/sh\n" + body + "\n";
  EXPECT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr));
  g_chmod(path.c_str(), 0700);
  return path;
}

TEST(ApiKey, IsTheStoredSecretTrimmedAndNoneWhenThereIsNothingUsable) {
  const struct {
    std::optional<std::string> stored;
    std::optional<std::string> key;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"sk-0123abcd", "sk-0123abcd"},
      {"  sk-0123abcd \n", "sk-0123abcd"},
      {"\u3000sk-密钥\u2028", "sk-密钥"},
      {" \t\n ", std::nullopt},
      // It would split the header it goes into.
      {"sk-0123\nX-Injected: 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(no item)"));
    storeKey(c.stored);
    std::optional<std::string> key;
    bool answered = false;
    DeepSeek::apiKey([&](std::optional<std::string> found) {
      answered = true;
      key = std::move(found);
    });
    runMainLoopUntil([&] { return answered; });
    EXPECT_EQ(key, c.key);
  }
}

TEST(ApiKey, IsNoneWhenTheToolIsAbsentFailsOrHasNotFinishedInTime) {
  storeKey("sk-0123abcd");
  EXPECT_EQ(lookUp("/nonexistent/secret-tool", DeepSeek::keychainService), std::nullopt);
  EXPECT_EQ(lookUp(DeepSeek::secretTool, "another-service"), std::nullopt);
  EXPECT_EQ(lookUp(scriptTool("echo sk-key; exit 1"), DeepSeek::keychainService), std::nullopt);
  EXPECT_EQ(lookUp(scriptTool("printf 'sk-\\000key'"), DeepSeek::keychainService), std::nullopt);

  // A tool that waits (a locked keyring, a service that never answers) holds nothing up, and
  // past the bound it counts as no key.
  int turns = 0;
  EXPECT_EQ(lookUp(scriptTool("sleep 1; echo ' sk-late'"), DeepSeek::keychainService, &turns),
            "sk-late");
  EXPECT_GT(turns, 0);
  g_setenv("KELVORA_TEST_KEY_TIMEOUT_MS", "300", TRUE);
  EXPECT_EQ(lookUp(scriptTool("exec sleep 600"), DeepSeek::keychainService), std::nullopt);
  g_unsetenv("KELVORA_TEST_KEY_TIMEOUT_MS");
}

class DeepSeekOverTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificate_ = makeSelfSignedCertificate().release(); }
  static void TearDownTestSuite() { g_clear_object(&certificate_); }

  static ChatService cloudAt(const ChatTestServer& server,
                             std::string_view path = "/chat/completions") {
    ChatService service = DeepSeek::service();
    service.endpoint = server.url(path);
    service.trustedCertificate = certificate_;
    return service;
  }

  static GTlsCertificate* certificate_;
};
GTlsCertificate* DeepSeekOverTls::certificate_ = nullptr;

std::vector<std::string> headerNames(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

TEST_F(DeepSeekOverTls, RequestCarriesTheTrimmedKeyThenContentTypeAndTheBody) {
  storeKey(" sk-0123abcd \n");
  ChatTestServer server([](const RecordedRequest&) { return httpResponse(200, "{\"ok\":1}"); },
                        certificate_);
  const ChatReply reply = chat(cloudAt(server), "{\"model\":\"deepseek-chat\"}");

  EXPECT_EQ(reply.calls, 1);
  EXPECT_TRUE(reply.onMainThread);
  EXPECT_EQ(reply.text, "{\"ok\":1}");
  EXPECT_EQ(reply.error, std::nullopt);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "POST /chat/completions HTTP/1.1");
  EXPECT_EQ(headerNames(requests[0]),
            (std::vector<std::string>{"Authorization", "Content-Type", "Content-Length",
                                      "Connection", "Host"}));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-0123abcd");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, "{\"model\":\"deepseek-chat\"}");
}

TEST_F(DeepSeekOverTls, ErrorsUseTheCloudTexts) {
  storeKey("sk-0123abcd");
  {
    ChatTestServer server(
        [](const RecordedRequest&) {
          return httpResponse(401, "{\"error\":{\"message\":\"无效\"}}");
        },
        certificate_);
    const ChatReply reply = chat(cloudAt(server), "{}");
    EXPECT_EQ(reply.error, "DeepSeek 返回错误 401：{\"error\":{\"message\":\"无效\"}}");
  }
  {
    // The system's trust alone does not accept a self-signed certificate: a transport
    // failure, reported in the transport's words without a prefix, and nothing was sent.
    ChatTestServer server([](const RecordedRequest&) { return httpResponse(200, "{}"); },
                          certificate_);
    ChatService service = cloudAt(server);
    service.trustedCertificate = nullptr;
    const ChatReply reply = chat(service, "{}");
    EXPECT_EQ(reply.calls, 1);
    EXPECT_EQ(reply.text, std::nullopt);
    ASSERT_TRUE(reply.error);
    EXPECT_FALSE(reply.error->empty());
    EXPECT_EQ(reply.error->find("DeepSeek"), std::string::npos) << *reply.error;
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(DeepSeekOverTls, NoUsableKeyEndsTheRequestWithoutAConnection) {
  ChatTestServer server([](const RecordedRequest&) { return httpResponse(200, "{}"); },
                        certificate_);
  const struct {
    std::optional<std::string> stored;
    std::string body;
    std::string error;
    bool beforeSendReturns;
  } cases[] = {
      {std::nullopt, "{}", kMissingKey, false},
      {" \n", "{}", kMissingKey, false},
      // A line break inside the key would end the header early.
      {"sk-0123\nX-Injected: 1", "{}", kMissingKey, false},
      // The size is checked before the keychain.
      {std::nullopt, std::string(DeepSeek::maxBody + 1, 'a'), "图片太大", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(no item)"));
    storeKey(c.stored);
    auto reply = startChat(
        [&](ChatDone done) { sendChatRequest(cloudAt(server), c.body, std::move(done)); });
    waitFor(*reply);
    EXPECT_EQ(reply->beforeSendReturned, c.beforeSendReturns);
    EXPECT_EQ(reply->text, std::nullopt);
    EXPECT_EQ(reply->error, c.error);
    EXPECT_EQ(reply->calls, 1);
  }
  EXPECT_EQ(server.connections(), 0);

  // The client itself, with its fixed settings: no key means no request at all.
  storeKey(std::nullopt);
  auto reply = startChat([](ChatDone done) { DeepSeek::send("{}", std::move(done)); });
  waitFor(*reply);
  EXPECT_TRUE(reply->onMainThread);
  EXPECT_EQ(reply->error, kMissingKey);
}

TEST_F(DeepSeekOverTls, RedirectsKeepTheKeyOnlyWithinTheOrigin) {
  // libsoup follows a 302 for a POST as a GET (as browsers do); it keeps the headers
  // within the origin and drops "Authorization" when leaving it.
  storeKey("sk-0123abcd");
  ChatTestServer elsewhere([](const RecordedRequest&) { return httpResponse(200, "elsewhere"); },
                           certificate_);
  ChatTestServer origin(
      [&](const RecordedRequest& request) -> std::optional<std::string> {
        if (request.requestLine.find(" /moved ") != std::string::npos)
          return httpResponse(200, "same origin");
        const std::string target = request.requestLine.find(" /away ") != std::string::npos
                                       ? elsewhere.url("/chat/completions")
                                       : "/moved";
        return "HTTP/1.1 302 X\r\nLocation: " + target +
               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      },
      certificate_);

  const ChatReply same = chat(cloudAt(origin, "/here"), "{}");
  EXPECT_EQ(same.text, "same origin") << same.error.value_or("");
  ASSERT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(origin.requests()[1].requestLine, "GET /moved HTTP/1.1");
  EXPECT_EQ(origin.requests()[1].header("Authorization"), "Bearer sk-0123abcd");

  const ChatReply away = chat(cloudAt(origin, "/away"), "{}");
  EXPECT_EQ(away.text, "elsewhere") << away.error.value_or("");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace kelvora::test
