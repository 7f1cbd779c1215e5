// Downloads: the user chooses where each one is saved in a save dialog modal on the main
// window, the file manager shows the file when it is done, and an alert tells of every
// failure. The engine does the transfer and the writing.
#include "core/base/gobject_ptr.h"
#include "core/files/start_folder.h"
#include "core/webview/dialog_texts.h"
#include "core/webview/download_suggested_name.h"
#include "delegate/app_delegate.h"
#include "desktop/modal_alert.h"
#include "desktop/reveal_file.h"
#include "quirks/cut_short_body.h"
#include "quirks/download_completeness.h"

#include <memory>
#include <string>

namespace kelvora {
namespace {

constexpr char kDownloadStateKey[] = "kelvora-download-state";

// What the app knows of one download, kept on the download object itself: the engine
// reports `finished` after `failed` too, and a dialog answer can come after either.
struct DownloadState {
  std::weak_ptr<AppDelegate> owner;
  bool cancelledByDialog = false;  // the user cancelled the save dialog: no failure to show
  bool ended = false;              // failed or finished: a late dialog answer writes nothing
};

DownloadState* stateOf(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kDownloadStateKey));
}

// What a save dialog keeps until it ends.
struct SaveDialog {
  GObjectPtr<WebKitDownload> download;
  GObjectPtr<GtkFileChooserNative> chooser;
};

// The local path the user confirmed, or "" when the dialog was cancelled or the choice
// has no local path.
std::string confirmedPath(GtkFileChooser* chooser, int response) {
  if (response != GTK_RESPONSE_ACCEPT) return {};
  GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
  if (!file) return {};
  g_autofree char* path = g_file_get_path(file.get());
  return path ? path : "";
}

// True when the engine called a download finished although fewer bytes arrived than the
// response declared (the server closed the connection early).
bool cutShort(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  return downloadCutShort(webkit_uri_response_get_content_length(response),
                          webkit_download_get_received_data_length(download), encoding ? encoding : "");
}

}  // namespace

void AppDelegate::downloadStarted(WebKitDownload* download) {
  auto* state = new DownloadState{weak_from_this()};
  g_object_set_data_full(G_OBJECT(download), kDownloadStateKey, state,
                         [](gpointer state) { delete static_cast<DownloadState*>(state); });
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* download, char* suggested, gpointer state) -> gboolean {
                     if (auto owner = static_cast<DownloadState*>(state)->owner.lock()) {
                       return owner->decideDestination(download, suggested);
                     }
                     // Nobody left to ask: never fall back to the engine's own folder.
                     static_cast<DownloadState*>(state)->cancelledByDialog = true;
                     webkit_download_cancel(download);
                     return TRUE;
                   }),
                   state);
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload* download, GError* error, gpointer state) {
                     static_cast<DownloadState*>(state)->ended = true;
                     if (auto owner = static_cast<DownloadState*>(state)->owner.lock()) {
                       owner->downloadDidFail(download, error);
                     }
                   }),
                   state);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* download, gpointer state) {
                     static_cast<DownloadState*>(state)->ended = true;
                     if (auto owner = static_cast<DownloadState*>(state)->owner.lock()) {
                       owner->downloadDidFinish(download);
                     }
                   }),
                   state);
}

gboolean AppDelegate::decideDestination(WebKitDownload* download, const char* suggestedFilename) {
  auto* dialog = new SaveDialog;
  dialog->download.reset(WEBKIT_DOWNLOAD(g_object_ref(download)));
  dialog->chooser.reset(
      gtk_file_chooser_native_new(nullptr, window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->chooser.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog->chooser.get()), TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  // The user's Downloads folder; where the desktop names none (or it is gone), Documents,
  // else home: GTK's own default would be the process's working folder.
  StartFolderChoices choices;
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) choices.namedFolder = downloads;
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) choices.documents = documents;
  choices.home = g_get_home_dir();
  if (auto start = pickerStartFolder(choices)) {
    GObjectPtr<GFile> folder(g_file_new_for_path(start->c_str()));
    gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
  }
  const std::string name = safeSuggestedName(suggestedFilename ? suggestedFilename : "");
  if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());

  g_signal_connect(dialog->chooser.get(), "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, int response, gpointer data) {
                     std::unique_ptr<SaveDialog> dialog(static_cast<SaveDialog*>(data));
                     WebKitDownload* download = dialog->download.get();
                     DownloadState* state = stateOf(download);
                     const std::string path = confirmedPath(GTK_FILE_CHOOSER(native), response);
                     gtk_native_dialog_destroy(native);
                     if (state->ended) return;  // the engine already gave up on it
                     if (path.empty()) {
                       state->cancelledByDialog = true;
                       webkit_download_cancel(download);
                       return;
                     }
                     // Whatever is there goes first; if it cannot, the engine's write fails
                     // and the failure alert says why.
                     GObjectPtr<GFile> target(g_file_new_for_path(path.c_str()));
                     g_file_delete(target.get(), nullptr, nullptr);
                     if (auto owner = state->owner.lock()) owner->recordDownloadTarget(download, path);
                     webkit_download_set_destination(download, path.c_str());
                   }),
                   dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog->chooser.get()));
  return TRUE;
}

void AppDelegate::recordDownloadTarget(WebKitDownload* download, std::string path) {
  downloadTargets_[download] = std::move(path);
}

void AppDelegate::downloadDidFinish(WebKitDownload* download) {
  auto entry = downloadTargets_.find(download);
  if (entry == downloadTargets_.end()) return;
  const std::string path = std::move(entry->second);
  downloadTargets_.erase(entry);
  if (cutShort(download)) {
    // A failure like any other: the short file stays, the user is told.
    runModalAlert(window(), dialog_texts::kSaveFailed, cutShortBodyDescription());
    return;
  }
  revealFile(path);
}

void AppDelegate::downloadDidFail(WebKitDownload* download, const GError* error) {
  // The partly written file, if any, is left where it is.
  downloadTargets_.erase(download);
  if (stateOf(download)->cancelledByDialog &&
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  runModalAlert(window(), dialog_texts::kSaveFailed, error ? error->message : "");
}

}  // namespace kelvora
