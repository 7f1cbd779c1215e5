// The page's alert, confirm and prompt (and the engine's leave-page question) as modal
// message dialogs on the main window, answered when the dialog ends. The engine's dialog is
// closed exactly once: from the dialog's response, or from its destruction when it goes away
// unanswered (for instance together with the main window, or with a page whose web process
// ended, since nobody waits for its answer any more). A dialog asked for by a document
// of another origin than the app's says so in its first line.
#include "core/webview/script_dialog_answer.h"
#include "core/webview/script_dialog_source.h"
#include "delegate/app_delegate.h"

#include <sys/random.h>

#include <memory>
#include <string>

namespace kelvora {
namespace {

struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* dialog) const { webkit_script_dialog_unref(dialog); }
};

// What an open dialog keeps until it ends.
struct ScriptSheet {
  std::unique_ptr<WebKitScriptDialog, ScriptDialogUnref> request;
  ScriptDialogKind kind = ScriptDialogKind::Alert;
  GtkEditable* entry = nullptr;  // prompt only; a child of the dialog
  bool answered = false;
};

// This run's seal for the notes the web-process extension puts on dialog messages: random, and
// known only to the app and its extension. Empty if the system gives no randomness, and then
// every dialog names no origin of its own.
const std::string& dialogSeal() {
  static const std::string seal = [] {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
      return std::string();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    return hex;
  }();
  return seal;
}

ScriptDialogKind kindOf(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return ScriptDialogKind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return ScriptDialogKind::Prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return ScriptDialogKind::BeforeUnload;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  return ScriptDialogKind::Alert;
}

// Hands the answer for `button` (-1: no button) to the engine, once.
void answer(ScriptSheet* sheet, int button, std::string_view entryText) {
  if (sheet->answered) return;
  sheet->answered = true;
  const ScriptDialogAnswer result = scriptDialogAnswer(sheet->kind, button, entryText);
  switch (sheet->kind) {
    case ScriptDialogKind::Confirm:
    case ScriptDialogKind::BeforeUnload:
      webkit_script_dialog_confirm_set_confirmed(sheet->request.get(), result.confirmed);
      break;
    case ScriptDialogKind::Prompt:
      // Without a text set, the engine answers the page's prompt with null.
      if (result.text)
        webkit_script_dialog_prompt_set_text(sheet->request.get(), result.text->c_str());
      break;
    case ScriptDialogKind::Alert:
      break;
  }
  webkit_script_dialog_close(sheet->request.get());
}

void responseCb(GtkDialog* dialog, int response, gpointer data) {
  // Response ids are button indexes; anything else (Escape, window closed) is no button.
  auto* sheet = static_cast<ScriptSheet*>(data);
  answer(sheet, response >= 0 ? response : -1,
         sheet->entry ? gtk_editable_get_text(sheet->entry) : "");
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void destroyCb(GtkWidget*, gpointer data) { answer(static_cast<ScriptSheet*>(data), -1, ""); }

}  // namespace

void AppDelegate::configureScriptDialogs(GVariantDict* extensionData) {
  g_variant_dict_insert(extensionData, "dialog-seal", "s", dialogSeal().c_str());
}

gboolean AppDelegate::runScriptDialog(WebKitScriptDialog* dialog) {
  auto* sheet = new ScriptSheet;
  sheet->request.reset(webkit_script_dialog_ref(dialog));
  sheet->kind = kindOf(dialog);
  // The page's text is shown as it is: never a format string, never markup.
  const char* pageText = webkit_script_dialog_get_message(dialog);
  const OpenedScriptDialogMessage opened =
      openScriptDialogMessage(dialogSeal(), pageText ? pageText : "");
  std::string message(scriptDialogMessage(sheet->kind, opened.text));
  // The engine raises the leave-page question itself; it carries only the app's own words.
  if (sheet->kind != ScriptDialogKind::BeforeUnload) {
    if (auto line = scriptDialogOriginLine(opened.source, appOrigin()))
      message = *line + "\n" + message;
  }
  GtkWidget* alert = gtk_message_dialog_new(
      window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", message.c_str());
  int index = 0;
  for (std::string_view title : scriptDialogButtons(sheet->kind)) {
    gtk_dialog_add_button(GTK_DIALOG(alert), std::string(title).c_str(), index++);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(alert), 0);

  if (sheet->kind == ScriptDialogKind::Prompt) {
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_size_request(entry, 260, 24);
    gtk_widget_set_halign(entry, GTK_ALIGN_CENTER);
    const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_editable_set_text(GTK_EDITABLE(entry), defaultText ? defaultText : "");
    // Return in the entry presses the default button, "确定".
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(alert))), entry);
    sheet->entry = GTK_EDITABLE(entry);
  }

  g_signal_connect(alert, "response", G_CALLBACK(responseCb), sheet);
  g_signal_connect_object(web(), "web-process-terminated", G_CALLBACK(gtk_window_destroy), alert,
                          G_CONNECT_SWAPPED);
  g_signal_connect(alert, "destroy", G_CALLBACK(destroyCb), sheet);
  // The sheet lives as long as the dialog object.
  g_object_set_data_full(G_OBJECT(alert), "kelvora-script-sheet", sheet,
                         [](gpointer data) { delete static_cast<ScriptSheet*>(data); });
  gtk_window_present(GTK_WINDOW(alert));
  if (sheet->entry) gtk_widget_grab_focus(GTK_WIDGET(sheet->entry));
  return TRUE;
}

}  // namespace kelvora
