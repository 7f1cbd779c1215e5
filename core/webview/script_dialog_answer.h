#pragma once
// What a script dialog shows and what it answers, decided apart from the toolkit: the buttons
// in the order they appear (the first is the default), and the page's answer for the button
// that ended the dialog.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

enum class ScriptDialogKind { Alert, Confirm, Prompt, BeforeUnload };

struct ScriptDialogAnswer {
  // Confirm: the page's Boolean. Leave-page question: true leaves the page.
  bool confirmed = false;
  // Prompt: the entry's text, or nothing.
  std::optional<std::string> text;

  bool operator==(const ScriptDialogAnswer&) const = default;
};

// The dialog's message: the page's own text, unchanged; the leave-page question is always
// the app's own.
std::string_view scriptDialogMessage(ScriptDialogKind kind, std::string_view pageText);

// Button texts, first to last.
std::vector<std::string_view> scriptDialogButtons(ScriptDialogKind kind);

// `button` is the index of the pressed button, or -1 when the dialog ended otherwise
// (closed by the window manager, Escape, or its window going away). `entryText` is the
// prompt entry's text when the dialog ended.
ScriptDialogAnswer scriptDialogAnswer(ScriptDialogKind kind, int button,
                                      std::string_view entryText);

}  // namespace kelvora
