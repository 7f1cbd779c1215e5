// What the page's script dialogs show and answer, and which chosen files reach a file input.
#include "webview/open_panel_filter.h"
#include "webview/script_dialog_answer.h"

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
    EXPECT_EQ(scriptDialogAnswer(c.kind, c.button, c.entry), (ScriptDialogAnswer{c.confirmed, c.text}));
  }
}

TEST(ScriptDialogMessage, PageTextUnchangedLeavePageQuestionNeverBlank) {
  EXPECT_EQ(scriptDialogMessage(Kind::Alert, "<b>%s</b>\n第二行"), "<b>%s</b>\n第二行");
  EXPECT_EQ(scriptDialogMessage(Kind::Prompt, ""), "");
  EXPECT_EQ(scriptDialogMessage(Kind::BeforeUnload, "有未保存的内容"), "有未保存的内容");
  EXPECT_EQ(scriptDialogMessage(Kind::BeforeUnload, ""), "离开此页面？你所做的更改可能不会保存。");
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
    EXPECT_EQ(isOpenPanelFile(c.name, c.contentType), c.allowed) << c.name << " / " << c.contentType;
  }
}

}  // namespace
}  // namespace kelvora
