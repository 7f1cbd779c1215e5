#include "core/webview/script_dialog_answer.h"

#include "core/webview/dialog_texts.h"

namespace kelvora {

std::string_view scriptDialogMessage(ScriptDialogKind kind, std::string_view pageText) {
  // The engine raises the leave-page question itself, without telling which frame's page
  // asks; showing its text would let any embedded frame word it as the app. So the question
  // is always ours.
  if (kind == ScriptDialogKind::BeforeUnload) return dialog_texts::kLeavePageQuestion;
  return pageText;
}

std::vector<std::string_view> scriptDialogButtons(ScriptDialogKind kind) {
  if (kind == ScriptDialogKind::Alert) return {dialog_texts::kAlertButton};
  // Confirm, prompt, and the leave-page question (the first button leaves).
  return {dialog_texts::kConfirmButton, dialog_texts::kCancelButton};
}

ScriptDialogAnswer scriptDialogAnswer(ScriptDialogKind kind, int button,
                                      std::string_view entryText) {
  const bool first = button == 0;
  ScriptDialogAnswer answer;
  switch (kind) {
    case ScriptDialogKind::Alert:
      break;
    case ScriptDialogKind::Confirm:
    case ScriptDialogKind::BeforeUnload:
      answer.confirmed = first;
      break;
    case ScriptDialogKind::Prompt:
      // The empty text is an answer too; only the first button gives one.
      if (first) answer.text = std::string(entryText);
      break;
  }
  return answer;
}

}  // namespace kelvora
