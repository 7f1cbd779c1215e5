#include "quirks/download_completeness.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

struct CompletenessCase {
  std::uint64_t declared;
  std::uint64_t received;
  const char* encoding;
  bool cutShort;
};

TEST(DownloadCutShort, OnlyAnUncodedBodyShorterThanDeclaredIsCutShort) {
  const CompletenessCase cases[] = {
      {400000, 100000, "", true},  // the server closed mid-body
      {400000, 399999, "identity", true},
      {400000, 100000, " Identity ", true},
      {400000, 400000, "", false},
      {0, 100000, "", false},  // no length declared: nothing to compare
      {0, 0, "", false},
      {400000, 500000, "", false},      // more than declared is the engine's business
      {400000, 100000, "gzip", false},  // decoded length says nothing about the coded one
      {400000, 100000, "br", false},
  };
  for (const CompletenessCase& c : cases) {
    EXPECT_EQ(downloadCutShort(c.declared, c.received, c.encoding), c.cutShort)
        << c.declared << " declared, " << c.received << " received, encoding '" << c.encoding
        << "'";
  }
}

}  // namespace
}  // namespace kelvora
