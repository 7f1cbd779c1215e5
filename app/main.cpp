// Process entry: one application object, one delegate, the event loop.
#include "core/app/startup_rules.h"
#include "core/base/open_file_limit.h"
#include "delegate/app_delegate.h"
#include "quirks/software_renderer.h"

#include <gtk/gtk.h>

#include <memory>

int main(int argc, char** argv) {
  kelvora::raiseOpenFileLimit();
  kelvora::applyRendererWorkaround(gtk_get_minor_version());
  // Unique per session: launched again while it runs, the new process asks the running one
  // over the session bus to bring its window to the front, and exits. Without a session bus
  // each copy runs on its own. The id matches the desktop entry, so launchers and docks pair
  // the window with it. Files named on the command line go to the running copy the same way.
  g_autoptr(GtkApplication) app =
      gtk_application_new(kelvora::kApplicationId, G_APPLICATION_HANDLES_OPEN);
  auto delegate = std::make_shared<kelvora::AppDelegate>(app);
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     static_cast<kelvora::AppDelegate*>(self)->applicationDidActivate();
                   }),
                   delegate.get());
  g_signal_connect(
      app, "open",
      G_CALLBACK(+[](GtkApplication*, GFile** files, int count, const char*, gpointer self) {
        static_cast<kelvora::AppDelegate*>(self)->applicationOpen(files, count);
      }),
      delegate.get());
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                     static_cast<kelvora::AppDelegate*>(self)->applicationWillTerminate();
                   }),
                   delegate.get());
  // The command line holds only files to open (GApplication answers --help and unknown
  // options itself). The status is 0 also for a launch that handed over to the running app;
  // it is not when the app could not register on the session bus.
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  // The delegate goes first (declared last), then the application it refers to.
  return status;
}
