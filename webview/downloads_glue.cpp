// Downloads: the user chooses where each one is saved in a save dialog modal on the main
// window, the file manager shows the file when it is done, and an alert tells of every
// failure. The engine does the transfer and the writing; each download's state lives in its
// `Download` (webview/download.h), held in the delegate's table until it ends.
#include "core/base/gobject_ptr.h"
#include "core/webview/dialog_texts.h"
#include "core/webview/download_suggested_name.h"
#include "delegate/app_delegate.h"
#include "desktop/modal_alert.h"
#include "desktop/reveal_file.h"
#include "quirks/cut_short_body.h"
#include "quirks/download_completeness.h"
#include "webview/download.h"
#include "webview/modal_chooser.h"

#include <memory>
#include <string>
#include <utility>

namespace kelvora {
namespace {

// True when the engine called a download finished although fewer bytes arrived than the
// response declared (the server closed the connection early).
bool cutShort(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  return downloadCutShort(webkit_uri_response_get_content_length(response),
                          webkit_download_get_received_data_length(download),
                          encoding ? encoding : "");
}

}  // namespace

void AppDelegate::downloadStarted(WebKitDownload* download) {
  downloads_.insert(std::make_unique<Download>(download, *this));
}

gboolean AppDelegate::decideDestination(Download& download, const char* suggestedFilename) {
  GObjectPtr<GtkFileChooserNative> native(gtk_file_chooser_native_new(
      nullptr, window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  // The user's Downloads folder; where the desktop names none (or it is gone), Documents,
  // else home: GTK's own default would be the process's working folder.
  StartFolderChoices choices;
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    choices.namedFolder = downloads;
  startChooserWhereTheUserWorks(chooser, std::move(choices));
  const std::string name = safeSuggestedName(suggestedFilename ? suggestedFilename : "");
  if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  download.askForDestination(std::move(native));
  return TRUE;
}

void AppDelegate::downloadDidFinish(Download& download) {
  // Goes at the end of this call, and with it every handler on the engine's object.
  std::unique_ptr<Download> ended = takeFrom(downloads_, &download);
  if (!ended || ended->target().empty()) return;
  if (cutShort(ended->engineDownload())) {
    // A failure like any other: the short file stays, the user is told.
    showModalAlert(window(), dialog_texts::kSaveFailed, cutShortBodyDescription());
    return;
  }
  revealFile(ended->target());
}

void AppDelegate::downloadDidFail(Download& download, const GError* error) {
  // The partly written file, if any, is left where it is.
  std::unique_ptr<Download> ended = takeFrom(downloads_, &download);
  if (download.cancelledByDialog() &&
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  showModalAlert(window(), dialog_texts::kSaveFailed, error ? error->message : "");
}

}  // namespace kelvora
