// Process entry: one application object, one delegate, the event loop.
#include "app/app_delegate.h"
#include "platform/open_file_limit.h"
#include "platform/webkit_quirks.h"

#include <gtk/gtk.h>

#include <memory>

int main() {
  kelvora::raiseOpenFileLimit();
  kelvora::applyRendererWorkaround();
  // Non-unique: a second copy starts on its own and meets the busy port like any other.
  // The id matches the desktop entry, so launchers and docks pair the window with it.
  g_autoptr(GtkApplication) app = gtk_application_new("io.kelvora.Kelvora", G_APPLICATION_NON_UNIQUE);
  auto delegate = std::make_shared<kelvora::AppDelegate>(app);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     static_cast<kelvora::AppDelegate*>(self)->applicationDidFinishLaunching();
                   }),
                   delegate.get());
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     static_cast<kelvora::AppDelegate*>(self)->applicationWillTerminate();
                   }),
                   delegate.get());
  // The command line is not read.
  g_application_run(G_APPLICATION(app), 0, nullptr);
  // The delegate goes first (declared last), then the application it refers to.
  return 0;
}
