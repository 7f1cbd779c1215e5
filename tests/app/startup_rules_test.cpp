#include "core/app/startup_rules.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/app/bundle_locator.h"

namespace kelvora {
namespace {

TEST(AppName, DisplayNameOnlyWhenItIsText) {
  struct Case {
    InfoDictionary info;
    std::string name;
  } cases[] = {
      {{}, "凯沃拉3D空间设计"},
      {{{"CFBundleDisplayName", std::string("Studio")}}, "Studio"},
      {{{"CFBundleDisplayName", std::string("")}}, ""},
      {{{"CFBundleDisplayName", std::string("  spaced  ")}}, "  spaced  "},
      {{{"CFBundleDisplayName", std::int64_t{7}}}, "凯沃拉3D空间设计"},
      {{{"CFBundleDisplayName", true}}, "凯沃拉3D空间设计"},
      {{{"CFBundleName", std::string("Other")}}, "凯沃拉3D空间设计"},
  };
  for (const auto& c : cases) EXPECT_EQ(appName(c.info), c.name);
}

TEST(ServerPort, NumbersOnlyCutToTheirIntegerPart) {
  struct Case {
    PlistValue value;
    std::uint16_t port;
  } cases[] = {
      {std::int64_t{8080}, 8080},
      {std::int64_t{1}, 1},
      {std::int64_t{65535}, 65535},
      {std::int64_t{0}, 0},  // the server then binds a free port, the one the app uses
      {0.4, 0},
      {8080.9, 8080},
      {-0.5, 0},
      {std::string("8080"), 18765},  // text of digits is not a number
      {true, 18765},
      {OtherPlistValue{}, 18765},
      // Not a port: falls back rather than wrapping to another port.
      {std::int64_t{65536}, 18765},
      {std::int64_t{-1}, 18765},
      {std::int64_t{70000}, 18765},
      {65535.5, 65535},
      {65536.0, 18765},
      {-1.0, 18765},
      {std::numeric_limits<double>::quiet_NaN(), 18765},
      {std::numeric_limits<double>::infinity(), 18765},
  };
  for (const auto& c : cases) {
    InfoDictionary info{{"KLVServerPort", c.value}};
    EXPECT_EQ(serverPort(info), c.port) << c.value.index();
  }
  EXPECT_EQ(serverPort({}), 18765);
}

TEST(ServerPort, ReadsTypedValuesFromTheDocument) {
  auto port = [](const std::string& value) {
    return serverPort(
        parseInfoPlist("<plist><dict><key>KLVServerPort</key>" + value + "</dict></plist>"));
  };
  EXPECT_EQ(port("<integer>9000</integer>"), 9000);
  EXPECT_EQ(port("<real>9000.99</real>"), 9000);
  EXPECT_EQ(port("<integer>0</integer>"), 0);
  EXPECT_EQ(port("<string>9000</string>"), 18765);
}

TEST(StartTexts, EntryURLAndFailureAlert) {
  EXPECT_EQ(entryURL(18765), "http://127.0.0.1:18765/index.html");
  EXPECT_EQ(entryURL(0), "http://127.0.0.1:0/index.html");
  EXPECT_EQ(entryURL(80), "http://127.0.0.1:80/index.html");
  EXPECT_EQ(startFailureMessage(18765), "本地网页服务没能启动（端口 18765 可能被占用）");
  EXPECT_EQ(startFailureMessage(8), "本地网页服务没能启动（端口 8 可能被占用）");
  EXPECT_EQ(startFailureDetail("Address already in use"),
            "如果之前打开的旧版本还在运行，请先退出它再打开。\n\nAddress already in use");
  EXPECT_EQ(startFailureDetail(""), "如果之前打开的旧版本还在运行，请先退出它再打开。\n\n");
}

TEST(WindowTitle, PageTitleUnlessAbsentOrEmpty) {
  EXPECT_EQ(windowTitleForPageTitle(nullptr), std::nullopt);
  EXPECT_EQ(windowTitleForPageTitle(""), std::nullopt);
  EXPECT_EQ(windowTitleForPageTitle(" "), " ");
  EXPECT_EQ(windowTitleForPageTitle("设计 1"), "设计 1");
}

TEST(MenuTitles, PrefixSpaceThenName) {
  EXPECT_EQ(aboutItemTitle("凯沃拉3D空间设计"), "关于 凯沃拉3D空间设计");
  EXPECT_EQ(aboutItemTitle(""), "关于 ");
  EXPECT_EQ(hideItemTitle(""), "隐藏 ");
  EXPECT_EQ(quitItemTitle(""), "退出 ");
  EXPECT_EQ(quitItemTitle("X"), "退出 X");
}

TEST(BundleLocator, RootIsTheParentOfTheExecutablesFolder) {
  EXPECT_EQ(bundleRootForExecutable("/opt/kelvora/bin/kelvora"), "/opt/kelvora");
  EXPECT_EQ(bundleRootForExecutable("/usr/bin/kelvora"), "/usr");
  EXPECT_EQ(infoPlistPath("/usr"), "/usr/share/kelvora/Info.plist");
  EXPECT_EQ(pageFolderPath("/usr"), "/usr/share/kelvora/web");
  EXPECT_EQ(extensionsPath("/usr"), "/usr/lib/kelvora");
}

}  // namespace
}  // namespace kelvora
