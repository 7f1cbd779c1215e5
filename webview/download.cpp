#include "webview/download.h"

#include "delegate/app_delegate.h"

namespace kelvora {
namespace {

// The local path the user confirmed, or "" when the dialog was cancelled or the choice has
// no local path.
std::string confirmedPath(GtkFileChooser* chooser, int response) {
  if (response != GTK_RESPONSE_ACCEPT) return {};
  GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
  if (!file) return {};
  g_autofree char* path = g_file_get_path(file.get());
  return path ? path : "";
}

}  // namespace

Download::Download(WebKitDownload* download, AppDelegate& owner)
    : owner_(owner), download_(WEBKIT_DOWNLOAD(g_object_ref(download))) {
  decideDestination_ =
      g_signal_connect(download, "decide-destination",
                       G_CALLBACK(+[](WebKitDownload*, char* suggested, gpointer self) -> gboolean {
                         auto* download = static_cast<Download*>(self);
                         return download->owner_.decideDestination(*download, suggested);
                       }),
                       this);
  // Both reports end this object: the owner lets it go, so the `finished` the engine sends
  // after `failed` reaches nobody.
  failed_ = g_signal_connect(download, "failed",
                             G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer self) {
                               auto* download = static_cast<Download*>(self);
                               download->owner_.downloadDidFail(*download, error);
                             }),
                             this);
  finished_ =
      g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer self) {
                         auto* download = static_cast<Download*>(self);
                         download->owner_.downloadDidFinish(*download);
                       }),
                       this);
}

Download::~Download() {
  WebKitDownload* download = download_.get();
  g_signal_handler_disconnect(download, decideDestination_);
  g_signal_handler_disconnect(download, failed_);
  g_signal_handler_disconnect(download, finished_);
  if (chooser_) {
    // Still asking (the app is going): the engine must not wait for an answer that cannot
    // come, nor write where nobody chose.
    g_signal_handler_disconnect(chooser_.get(), chooserResponse_);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_.get()));
    webkit_download_cancel(download);
  }
  // This object usually goes inside one of the engine's reports on the download: the engine's
  // object gets its last reference from us only once that report is over.
  g_idle_add_once([](gpointer download) { g_object_unref(download); }, download_.release());
}

void Download::askForDestination(GObjectPtr<GtkFileChooserNative> chooser) {
  chooser_ = std::move(chooser);
  chooserResponse_ = g_signal_connect(
      chooser_.get(), "response", G_CALLBACK(+[](GtkNativeDialog*, int response, gpointer self) {
        static_cast<Download*>(self)->destinationChosen(response);
      }),
      this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_.get()));
}

void Download::destinationChosen(int response) {
  GObjectPtr<GtkFileChooserNative> chooser = std::move(chooser_);
  g_signal_handler_disconnect(chooser.get(), chooserResponse_);
  const std::string path = confirmedPath(GTK_FILE_CHOOSER(chooser.get()), response);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
  if (path.empty()) {
    cancelledByDialog_ = true;
    webkit_download_cancel(download_.get());
    return;
  }
  // Whatever is there goes first; if it cannot, the engine's write fails and the failure
  // alert says why.
  GObjectPtr<GFile> target(g_file_new_for_path(path.c_str()));
  g_file_delete(target.get(), nullptr, nullptr);
  target_ = path;
  webkit_download_set_destination(download_.get(), path.c_str());
}

}  // namespace kelvora
