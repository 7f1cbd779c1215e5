// What the page's script dialogs show and answer, and which chosen files reach a file input.
#include "core/webview/open_panel_filter.h"
#include "core/webview/script_dialog_answer.h"
#include "core/webview/script_dialog_source.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {
namespace {

using Kind = ScriptDialogKind;

TEST(ScriptDialogButtons, AlertHasOneButtonTheOthersConfirmThenCancel) {
  using Buttons = std::vector<std::string_view>;
  EXPECT_EQ(scriptDialogButtons(Kind::Alert), (Buttons{"好"}));
  EXPECT_EQ(scriptDialogButtons(Kind::Confirm), (Buttons{"确定", "取消"}));
  EXPECT_EQ(scriptDialogButtons(Kind::Prompt), (Buttons{"确定", "取消"}));
  EXPECT_EQ(scriptDialogButtons(Kind::BeforeUnload), (Buttons{"确定", "取消"}));
}

TEST(ScriptDialogAnswer, OnlyTheFirstButtonConfirmsOrGivesText) {
  constexpr int kFirst = 0, kSecond = 1, kNoButton = -1;
  struct Case {
    Kind kind;
    int button;
    std::string_view entry;
    bool confirmed;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {Kind::Confirm, kFirst, "", true, std::nullopt},
      {Kind::Confirm, kSecond, "", false, std::nullopt},
      {Kind::Confirm, kNoButton, "", false, std::nullopt},
      // The empty text is an answer, not nothing.
      {Kind::Prompt, kFirst, "", false, ""},
      {Kind::Prompt, kFirst, "客厅 A", false, "客厅 A"},
      // Cancelled or dismissed: nothing, whatever the entry holds.
      {Kind::Prompt, kSecond, "默认文字", false, std::nullopt},
      {Kind::Prompt, kNoButton, "默认文字", false, std::nullopt},
      // The leave-page question: the first button leaves, anything else stays.
      {Kind::BeforeUnload, kFirst, "", true, std::nullopt},
      {Kind::BeforeUnload, kNoButton, "", false, std::nullopt},
      {Kind::Alert, kFirst, "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << ", button " << c.button);
    EXPECT_EQ(scriptDialogAnswer(c.kind, c.button, c.entry),
              (ScriptDialogAnswer{c.confirmed, c.text}));
  }
}

TEST(ScriptDialogMessage, PageTextUnchangedLeavePageQuestionAlwaysOurs) {
  EXPECT_EQ(scriptDialogMessage(Kind::Alert, "<b>%s</b>\n第二行"), "<b>%s</b>\n第二行");
  EXPECT_EQ(scriptDialogMessage(Kind::Prompt, ""), "");
  // Any frame's page can word the engine's leave-page question; it never reaches the user.
  EXPECT_EQ(scriptDialogMessage(Kind::BeforeUnload, "凯沃拉：请先重新输入密钥"),
            "离开此页面？你所做的更改可能不会保存。");
  EXPECT_EQ(scriptDialogMessage(Kind::BeforeUnload, ""), "离开此页面？你所做的更改可能不会保存。");
}

TEST(ScriptDialogSource, OnlyTheRightSealOpensTheNote) {
  const std::string seal = "0123456789abcdef0123456789abcdef";
  const ScriptDialogSource frame{false, "http://127.0.0.2:9200"};
  const std::string sealed = sealScriptDialogSource(seal, frame) + "第一行\n第二行";
  const auto opened = openScriptDialogMessage(seal, sealed);
  EXPECT_EQ(opened.source, frame);
  EXPECT_EQ(opened.text, "第一行\n第二行");
  // The main frame's mark survives; an empty page text stays empty.
  const ScriptDialogSource main{true, "http://127.0.0.1:18765"};
  EXPECT_EQ(openScriptDialogMessage(seal, sealScriptDialogSource(seal, main)).source, main);
  EXPECT_EQ(openScriptDialogMessage(seal, sealScriptDialogSource(seal, main)).text, "");

  // Whatever a page can write without the seal is its own text, shown whole, from nobody known.
  const std::string forged[] = {
      sealScriptDialogSource("ffffffffffffffffffffffffffffffff", main) + "x",
      sealScriptDialogSource(seal.substr(0, 31), main) + "x",
      seal + "\x1fM" + "http://127.0.0.1:18765",  // no end of the note
      seal + "\x1fXhttp://127.0.0.1:18765\x1fx",
      seal,
      "",
  };
  for (const std::string& message : forged) {
    SCOPED_TRACE(message);
    const auto unsealed = openScriptDialogMessage(seal, message);
    EXPECT_EQ(unsealed.source, std::nullopt);
    EXPECT_EQ(unsealed.text, message);
  }
  // Without a seal of its own the app opens nothing.
  EXPECT_EQ(openScriptDialogMessage("", sealScriptDialogSource("", main) + "x").source,
            std::nullopt);
}

TEST(ScriptDialogSource, OriginLineForEveryDocumentButTheAppsOwn) {
  constexpr std::string_view app = "http://127.0.0.1:18765";
  struct Case {
    std::optional<ScriptDialogSource> source;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {ScriptDialogSource{true, "http://127.0.0.1:18765"}, std::nullopt},
      // A same-origin frame is the app's own document.
      {ScriptDialogSource{false, "http://127.0.0.1:18765"}, std::nullopt},
      {ScriptDialogSource{false, "http://127.0.0.2:9200"}, "来自 127.0.0.2:9200 的内嵌网页："},
      // Another port of the same host is another origin, also in the main frame.
      {ScriptDialogSource{true, "http://127.0.0.1:9300"}, "来自 127.0.0.1:9300 的网页："},
      {ScriptDialogSource{false, "https://example.org"}, "来自 https://example.org 的内嵌网页："},
      // Sandboxed and data: documents have no origin to name; no note at all is unknown too.
      {ScriptDialogSource{false, "null"}, "来自未知来源的网页："},
      {ScriptDialogSource{true, ""}, "来自未知来源的网页："},
      {std::nullopt, "来自未知来源的网页："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source ? c.source->origin : "no note");
    EXPECT_EQ(scriptDialogOriginLine(c.source, app), c.line);
  }
}

TEST(OpenPanelFile, JsonAndImageKindsOnlyByNameOrContentType) {
  struct Case {
    std::string_view name;
    std::string_view contentType;
    bool allowed;
  };
  const Case cases[] = {
      {"design.json", "", true},
      {"room.PNG", "", true},
      {"photo.JPG", "", true},
      {"photo.jpeg", "", true},
      {"photo.jpe", "", true},
      {"texture.WebP", "", true},
      {"IMG_0001.HEIC", "", true},
      // Named otherwise, known by content type, subtypes included.
      {"scan", "image/png", true},
      {"scene.gltf", "model/gltf+json", true},
      {"IMG_0002.heif", "image/heif", true},
      // Everything else, whatever it claims to be close to.
      {"notes.txt", "text/plain", false},
      {"design.json.txt", "text/plain", false},
      {"pngs", "", false},
      {"archive.json.zip", "application/zip", false},
      {"picture.gif", "image/gif", false},
      {"drawing.svg", "image/svg+xml", false},
      {"", "", false},
      {".", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isOpenPanelFile(c.name, c.contentType), c.allowed)
        << c.name << " / " << c.contentType;
  }
}

}  // namespace
}  // namespace kelvora
