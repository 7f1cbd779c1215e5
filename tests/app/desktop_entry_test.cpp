/*
 * Sends property-list text through parseInfoPlist, appName and desktopEntryString in one chain and
 * compares only the final string, so a failing case can stem from any of the three.
 */
#include "core/app/desktop_entry.h"

#include <gtest/gtest.h>

#include "core/app/info_plist.h"
#include "core/app/startup_rules.h"

namespace kelvora {
namespace {

// The element goes in unescaped, which lets a case supply markup or a type other than string.
std::string plistWithName(const std::string& nameElement) {
  return "<plist version=\"1.0\"><dict><key>CFBundleDisplayName</key>" + nameElement +
         "</dict></plist>";
}

// The launcher's name is the app's own reading of the display name, made safe for the entry.
TEST(DesktopEntryName, TheAppsReadingEscapedForTheEntry) {
  // XML entities are decoded before the entry's escaping, so "&amp;" ends as a plain "&". Of two
  // leading spaces only the first becomes "\s"; a non-string name or an unreadable document gives
  // the default name.
  struct Case {
    std::string plist;
    std::string entry;
  } cases[] = {
      {plistWithName("<string>凯沃拉3D空间设计</string>"), "凯沃拉3D空间设计"},
      {plistWithName("<string>Tom &amp; Jerry &lt;3&gt;</string>"), "Tom & Jerry <3>"},
      {plistWithName("<string>&#x51EF;沃拉</string>"), "凯沃拉"},
      {plistWithName("<string>two\nlines\tand \\ tab</string>"), "two\\nlines\\tand \\\\ tab"},
      {plistWithName("<string>  padded </string>"), "\\s padded "},
      {plistWithName("<integer>5</integer>"), "凯沃拉3D空间设计"},
      {"not a plist", "凯沃拉3D空间设计"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktopEntryString(appName(parseInfoPlist(c.plist))), c.entry) << c.plist;
}

}  // namespace
}  // namespace kelvora
