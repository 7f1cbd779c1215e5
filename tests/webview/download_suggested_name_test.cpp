// The save dialog reads its name field as a location, so a suggested name must come out as
// a plain name in the folder the dialog shows (see what GTK does with each input below).
#include "core/webview/download_suggested_name.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

struct NameCase {
  const char* suggested;
  const char* expected;
};

TEST(SafeSuggestedName, KeepsOnlyAPlainNameInTheShownFolder) {
  const NameCase cases[] = {
      {"report.pdf", "report.pdf"},
      {"模型 (1).glb", "模型 (1).glb"},
      {".hidden", ".hidden"},
      {"a\\b.txt", "a\\b.txt"},  // a backslash is an ordinary character here
      {"../x.bin", "x.bin"},     // GTK would save in the parent folder
      {"../../etc/passwd", "passwd"},
      {"a/b.bin", "b.bin"},         // ... in a subfolder
      {"/tmp/abs.bin", "abs.bin"},  // ... at an absolute path
      {"~/x.bin", "x.bin"},         // ... in the home folder
      {"~x.bin", "_x.bin"},         // ... at /~x.bin
      {"~", "_"},
      {"dir/", ""},
      {"..", ""},
      {".", ""},
      {"a/..", ""},
      {"", ""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(safeSuggestedName(c.suggested), c.expected) << "suggested: " << c.suggested;
  }
}

}  // namespace
}  // namespace kelvora
