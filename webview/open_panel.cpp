// The page's file inputs as a native open dialog, modal on the main window. The engine's
// request is answered exactly once: with the chosen files, or cancelled, also when the main
// window goes away or the page's web process ends while the dialog is up.
#include "core/base/gobject_ptr.h"
#include "core/webview/open_panel_filter.h"
#include "delegate/app_delegate.h"
#include "webview/file_dialog_end.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvora {
namespace {

// What an open dialog keeps until it ends.
struct OpenPanel {
  GObjectPtr<WebKitFileChooserRequest> request;
  GObjectPtr<GtkFileChooserNative> chooser;
};

GObjectPtr<GtkFileFilter> openPanelFilter() {
  GObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
  for (std::string_view type : kOpenPanelMimeTypes) gtk_file_filter_add_mime_type(filter.get(), std::string(type).c_str());
  for (std::string_view suffix : kOpenPanelSuffixes) gtk_file_filter_add_suffix(filter.get(), std::string(suffix).c_str());
  return filter;
}

// Local paths of the chosen items, in the dialog's order. Items without one cannot be
// handed to the engine, and items of other kinds are not for the page: both are left out.
std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GObjectPtr<GListModel> files(gtk_file_chooser_get_files(chooser));
  const guint count = files ? g_list_model_get_n_items(files.get()) : 0;
  for (guint i = 0; i < count; ++i) {
    GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files.get(), i)));
    g_autofree char* path = g_file_get_path(file.get());
    if (!path) continue;
    g_autofree char* name = g_file_get_basename(file.get());
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
    // GTK's filter only hides files; a typed path passes it (quirks/README.md).
    if (isOpenPanelFile(name ? name : "", type ? type : "")) paths.emplace_back(path);
  }
  return paths;
}

// Ends the panel: answers the engine once and lets go of everything.
void finish(OpenPanel* raw, bool accepted) {
  std::unique_ptr<OpenPanel> panel(raw);
  std::vector<std::string> paths;
  if (accepted) paths = chosenPaths(GTK_FILE_CHOOSER(panel->chooser.get()));
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(panel->request.get());
  } else {
    std::vector<const char*> files;
    for (const std::string& path : paths) files.push_back(path.c_str());
    files.push_back(nullptr);
    webkit_file_chooser_request_select_files(panel->request.get(), files.data());
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(panel->chooser.get()));
}

}  // namespace

gboolean AppDelegate::runOpenPanel(WebKitFileChooserRequest* request) {
  auto* panel = new OpenPanel;
  panel->request = retainObject(request);
  // Files only, whatever the input asks (measured on WebKitGTK 2.50 with GTK 4.8, and on
  // 2.52 with 4.18): WebKitFileChooserRequest does not tell whether the input asks for folders
  // (webkitdirectory), and a GTK open dialog chooses either files or folders, never both. A
  // folder-mode dialog cannot return a file, so every file input would get nothing: the
  // check is test_dialogs.py's test_a_chosen_json_file_reaches_the_input_with_its_bytes.
  panel->chooser.reset(gtk_file_chooser_native_new(nullptr, window(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel->chooser.get());
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  // The same kinds for every input, whatever types it asks for; set as the only filter, so
  // the user cannot switch it off.
  gtk_file_chooser_set_filter(chooser, openPanelFilter().get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  showFileDialog(panel->chooser.get(), window(), web(), [panel](bool accepted) { finish(panel, accepted); });
  return TRUE;
}

}  // namespace kelvora
