// The file requests and replies survive the trip between the processes.
#include "core/messages/file_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kelvora {
namespace {

// Encodes requests and replies as GVariants, decodes them again and compares the fields, and
// checks that unusable input gives no message at all. A request travels whole in its variant. A
// reply with a descriptor travels in two parts, the variant and a GUnixFDList, and decoding it
// needs both.
TEST(FileMessage, RequestRoundTrip) {
  FileRequest request;
  request.fromMainFrame = true;
  request.frameUrl = "http://127.0.0.1:18765/index.html";
  request.operation = file_ops::kSavePicker;
  request.types = {{"设计文件", {{"application/json", {".json", ".kvplan"}}, {"image/*", {}}}},
                   {"", {}}};
  request.excludeAcceptAllOption = true;
  request.suggestedName = "卧室.json";
  request.startIn = "documents";
  request.userActivation = true;
  // ref_sink makes the new variant this test's own, and g_autoptr releases it at the end of the
  // scope.
  g_autoptr(GVariant) encoded = g_variant_ref_sink(encodeFileRequest(request));
  auto decoded = decodeFileRequest(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->fromMainFrame);
  EXPECT_EQ(decoded->frameUrl, request.frameUrl);
  EXPECT_EQ(decoded->operation, request.operation);
  ASSERT_EQ(decoded->types.size(), 2u);
  EXPECT_EQ(decoded->types[0].description, "设计文件");
  EXPECT_EQ(decoded->types[0].accept, request.types[0].accept);
  EXPECT_TRUE(decoded->excludeAcceptAllOption);
  // Left at its default while the flag before it is true, so a decoder that mixed up the two would
  // fail here.
  EXPECT_FALSE(decoded->multiple);
  EXPECT_EQ(decoded->suggestedName, "卧室.json");
  EXPECT_EQ(decoded->startIn, "documents");
  EXPECT_TRUE(decoded->userActivation);

  // No frame URL stays none; invalid UTF-8 from the page is repaired, not cut.
  FileRequest bare;
  // GVariant strings must be valid UTF-8, where the byte 0xff cannot occur. It becomes U+FFFD,
  // three bytes, so 8 bytes turn into 10. The literal is split because the "b" would otherwise be
  // read as part of the hex escape.
  bare.suggestedName = std::string("a\xff") + "b.json";
  g_autoptr(GVariant) bareEncoded = g_variant_ref_sink(encodeFileRequest(bare));
  auto bareDecoded = decodeFileRequest(bareEncoded);
  ASSERT_TRUE(bareDecoded);
  EXPECT_FALSE(bareDecoded->frameUrl);
  EXPECT_EQ(bareDecoded->suggestedName,
            "a\xef\xbf\xbd"
            "b.json");

  g_autoptr(GVariant) wrong = g_variant_ref_sink(g_variant_new("(s)", "read"));
  EXPECT_FALSE(decodeFileRequest(wrong));
  EXPECT_FALSE(decodeFileRequest(nullptr));
}

TEST(FileMessage, ReplyCarriesItsDescriptorAndHandles) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  FileReply reply;
  reply.handles = {{"t1", "bedroom.json"}, {"t2", "厨房.json"}};
  // The read end now belongs to the reply. The write end stays with the test, which closes only
  // that one.
  reply.fd = pipeEnds[0];
  reply.size = 209715200;
  // Too large for 32 bits, so a narrower field on the way would change it.
  reply.lastModified = 1765000000123;
  reply.type = "application/json";
  GUnixFDList* fds = nullptr;
  g_autoptr(GVariant) encoded = g_variant_ref_sink(encodeFileReply(reply, &fds));
  g_autoptr(GUnixFDList) list = fds;
  EXPECT_EQ(reply.fd, -1) << "the reply gave its descriptor to the list";
  auto decoded = decodeFileReply(encoded, list);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->errorName.empty());
  ASSERT_EQ(decoded->handles.size(), 2u);
  EXPECT_EQ(decoded->handles[1].name, "厨房.json");
  EXPECT_EQ(decoded->size, 209715200u);
  EXPECT_EQ(decoded->lastModified, 1765000000123);
  ASSERT_GE(decoded->fd, 0);
  // The decoded descriptor may have another number than the original. A byte sent through the pipe
  // shows that it still refers to the same one.
  ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
  char got = 0;
  EXPECT_EQ(read(decoded->fd, &got, 1), 1);
  EXPECT_EQ(got, 'x');
  close(pipeEnds[1]);

  // A descriptor the list does not hold: no reply.
  EXPECT_FALSE(decodeFileReply(encoded, nullptr));

  FileReply failure = FileReply::failure("QuotaExceededError", "write: No space left on device");
  GUnixFDList* none = nullptr;
  g_autoptr(GVariant) failed = g_variant_ref_sink(encodeFileReply(failure, &none));
  EXPECT_EQ(none, nullptr);
  // No list is needed here because a failure names no descriptor. The same null list made the
  // reply above undecodable.
  auto decodedFailure = decodeFileReply(failed, nullptr);
  ASSERT_TRUE(decodedFailure);
  EXPECT_EQ(decodedFailure->errorName, "QuotaExceededError");
  EXPECT_EQ(decodedFailure->fd, -1);
}

}  // namespace
}  // namespace kelvora
