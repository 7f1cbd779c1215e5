// Startup sequence and lifecycle of the app (skeleton: window and web view with every
// delegate role connected; the server, menu and title rules come with the shell).
#include "app/app_delegate.h"

#include "server/static_server.h"

namespace kelvora {

AppDelegate::AppDelegate(GtkApplication* app) : app_(app) {}
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  web_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_signal_connect(web_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer self) -> gboolean {
                     return static_cast<AppDelegate*>(self)->decidePolicy(d, t);
                   }),
                   this);
  g_signal_connect(web_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* a, gpointer self) -> GtkWidget* {
                     return static_cast<AppDelegate*>(self)->createWebView(a);
                   }),
                   this);
  g_signal_connect(web_, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer self) -> gboolean {
                     return static_cast<AppDelegate*>(self)->runScriptDialog(d);
                   }),
                   this);
  g_signal_connect(web_, "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* r, gpointer self) -> gboolean {
                     return static_cast<AppDelegate*>(self)->runOpenPanel(r);
                   }),
                   this);
  g_signal_connect(web_, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* m, gpointer self) -> gboolean {
                     return static_cast<AppDelegate*>(self)->didReceiveScriptMessage(m);
                   }),
                   this);
  g_signal_connect(webkit_network_session_get_default(), "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* d, gpointer self) {
                     static_cast<AppDelegate*>(self)->downloadStarted(d);
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_default_size(window_, 1440, 900);
  gtk_window_set_child(window_, GTK_WIDGET(web_));
  gtk_window_present(window_);
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::reloadPage() {
  if (web_) webkit_web_view_reload(web_);
}

}  // namespace kelvora
