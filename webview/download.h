#pragma once
// One download the engine runs for the view and everything the app knows of it. It owns the
// engine's download object and the save dialog that asks for its file, as a browser's
// download object does, and disconnects from both when it goes: no report of the engine and
// no answer of the dialog reaches a download the app has let go.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "core/base/gobject_ptr.h"
#include "core/base/signal_connection.h"

namespace kelvora {

class AppDelegate;

class Download {
 public:
  // Passes the engine's reports on `download` to `owner`, which holds this object in its table
  // of running downloads and so outlives it.
  Download(WebKitDownload* download, AppDelegate& owner);
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  WebKitDownload* engineDownload() const { return download_.get(); }

  // Shows `chooser` and gives the engine the file it confirms, or cancels the download.
  void askForDestination(GObjectPtr<GtkFileChooserNative> chooser);
  // The file the user confirmed; empty until then.
  const std::string& target() const { return target_; }
  // The user cancelled the save dialog: the engine's cancellation report is no failure.
  bool cancelledByDialog() const { return cancelledByDialog_; }

 private:
  void destinationChosen(int response);

  AppDelegate& owner_;
  GObjectPtr<WebKitDownload> download_;
  SignalConnection decideDestination_;
  SignalConnection failed_;
  SignalConnection finished_;
  GObjectPtr<GtkFileChooserNative> chooser_;
  SignalConnection chooserResponse_;
  std::string target_;
  bool cancelledByDialog_ = false;
};

}  // namespace kelvora
