/*
 * Pins down what parseInfoPlist makes of a document: a map from the top dictionary's keys to typed
 * values, or an empty map when anything in the document is malformed. The first test covers each
 * accepted element type, the second the rejected shapes, and the last shows that readInfoPlist
 * treats a missing file the same way. Callers thus see one failure result, whatever the cause.
 */
#include "core/app/info_plist.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvora {
namespace {

// Wraps the body in the full prolog, so the accepted cases also prove that the XML declaration and
// DOCTYPE are tolerated. The body is inserted as raw markup and must be well formed.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         body + "</dict></plist>\n";
}

TEST(InfoPlist, KeepsEachValueAsItsElementTypesIt) {
  auto info = parseInfoPlist(
      plist("<key>text</key><string> 8080 </string>"
            "<key>empty</key><string></string>"
            "<key>selfClosed</key><string/>"
            "<key>escaped</key><string>a &amp; &lt;b&gt; 凯</string>"
            "<key>integer</key><integer> -42 </integer>"
            "<key>real</key><real>8080.9</real>"
            "<key>yes</key><true/>"
            "<key>no</key><false/>"
            "<key>list</key><array><string>x</string><dict><key>k</key><integer>1</integer></"
            "dict></array>"
            "<key>nested</key><dict><key>KLVServerPort</key><integer>1</integer></dict>"
            "<key>after</key><string>still read</string>"));
  // Spaces around the digits stay because the element is a string, and the number is not
  // converted; the integer element below loses its spaces.
  EXPECT_EQ(info.at("text"), PlistValue(std::string(" 8080 ")));
  EXPECT_EQ(info.at("empty"), PlistValue(std::string()));
  // A self-closed string is an empty string, not a missing value.
  EXPECT_EQ(info.at("selfClosed"), PlistValue(std::string()));
  EXPECT_EQ(info.at("escaped"), PlistValue(std::string("a & <b> 凯")));
  EXPECT_EQ(info.at("integer"), PlistValue(std::int64_t{-42}));
  EXPECT_EQ(info.at("real"), PlistValue(8080.9));
  EXPECT_EQ(info.at("yes"), PlistValue(true));
  EXPECT_EQ(info.at("no"), PlistValue(false));
  // Arrays and dictionaries are kept as one placeholder without their contents, but their keys
  // remain in the map.
  EXPECT_EQ(info.at("list"), PlistValue(OtherPlistValue{}));
  EXPECT_EQ(info.at("nested"), PlistValue(OtherPlistValue{}));
  // Shows that reading resumes at the right depth after the nested containers.
  EXPECT_EQ(info.at("after"), PlistValue(std::string("still read")));
  // Only the top dictionary's entries exist.
  EXPECT_FALSE(info.contains("KLVServerPort"));
  // This key sits in a dictionary inside the array, two levels below the top.
  EXPECT_FALSE(info.contains("k"));
}

TEST(InfoPlist, AnythingButAWellFormedDictionaryReadsAsEmpty) {
  // One bad entry voids the whole document. The unclosed case holds a complete key and string, yet
  // nothing of it may survive; likewise "12ab" must not be read as 12, nor "1.5x" as 1.5.
  const char* documents[] = {
      "",
      "not xml at all",
      "<plist><dict><key>a</key><string>x</string></dict>",  // unclosed
      "<plist><array><string>x</string></array></plist>",    // not a dictionary
      "<dict><key>a</key><string>x</string></dict>",         // no <plist>
      "<plist><dict><key>a</key></dict></plist>",            // key without value
      "<plist><dict><string>x</string></dict></plist>",      // value without key
      "<plist><dict><key>a</key><integer>12ab</integer></dict></plist>",
      "<plist><dict><key>a</key><integer></integer></dict></plist>",
      "<plist><dict><key>a</key><real>1.5x</real></dict></plist>",
      "<plist><dict><key>a</key><string>x<b/></string></dict></plist>",
      "<plist><dict><key>a</key><wat>1</wat></dict></plist>",
      "<plist><dict></dict><dict></dict></plist>",
  };
  for (const char* document : documents) {
    // The document is printed on failure because the loop gives the cases no names.
    EXPECT_TRUE(parseInfoPlist(document).empty()) << document;
  }
}

TEST(InfoPlist, MissingFileReadsAsEmpty) {
  EXPECT_TRUE(readInfoPlist("/nonexistent/kelvora/Info.plist").empty());
}

}  // namespace
}  // namespace kelvora
