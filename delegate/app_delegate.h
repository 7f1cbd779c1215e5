#pragma once
// The one object that owns the running app: window, web view, file server, title
// observation and the table of running downloads. Every engine callback arrives here on the
// main thread; each concern's callbacks are defined in that subsystem's glue file.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/app/info_plist.h"
#include "core/base/gobject_ptr.h"
#include "core/base/identity_set.h"
#include "core/webview/navigation_policy.h"

namespace kelvora {

class Download;
class StaticServer;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  explicit AppDelegate(GtkApplication* app);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Application lifecycle (app/app_delegate.cpp). Every activation arrives at
  // applicationDidActivate: the first one starts the app, a later one is the app launched
  // again while it runs and brings the window to the front.
  void applicationDidActivate();
  void applicationWillTerminate();
  void reloadPage();

  // Script-message bridge (bridge/bridge_glue.cpp): one message carried by the web-process
  // extension together with the engine's facts about its frame. Returns TRUE when handled.
  gboolean didReceiveScriptMessage(WebKitUserMessage* message);

  // UI delegate: script dialogs (webview/script_dialogs.cpp) and file inputs
  // (webview/open_panel.cpp). Return TRUE: the request is answered later.
  gboolean runScriptDialog(WebKitScriptDialog* dialog);
  gboolean runOpenPanel(WebKitFileChooserRequest* request);
  // Adds to the web processes' start-up data what they need to tell the app which document
  // asks for a script dialog.
  static void configureScriptDialogs(GVariantDict* extensionData);

  // Navigation policy and new windows (webview/navigation_glue.cpp).
  GtkWidget* createWebView(WebKitNavigationAction* action);
  gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // Engine features the policy needs, set before the web view exists; and the extension's
  // report of a main-frame navigation it stopped for the default browser (TRUE when handled).
  static void configureNavigationPolicy(WebKitSettings* settings);
  gboolean didReceiveNavigationMessage(WebKitUserMessage* message);
  // Load failures, and the user's presses that new windows need; once the view exists.
  void watchNavigation();

  // Downloads (webview/downloads_glue.cpp): every download the engine starts for this view.
  void downloadStarted(WebKitDownload* download);
  // Asks the user for the file in a save dialog; TRUE: the engine waits for the answer.
  gboolean decideDestination(Download& download, const char* suggestedFilename);
  // Each ends the download: it leaves the table of running downloads.
  void downloadDidFinish(Download& download);
  void downloadDidFail(Download& download, const GError* error);

  GtkWindow* window() const { return window_; }
  WebKitWebView* web() const { return web_; }
  // The one origin the app trusts: "http://127.0.0.1:<the server's port>".
  std::string appOrigin() const;

 private:
  GtkApplication* app_ = nullptr;
  // Fields in the order the system describes them; set once during startup.
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_ = nullptr;
  std::unique_ptr<StaticServer> server_;
  // Running downloads, each the one holder of its state and of the engine's object
  // (webview/download.h): the table of download targets, keyed by the download itself.
  IdentitySet<Download> downloads_;

  // Shell internals (app/app_delegate.cpp).
  void applicationDidFinishLaunching();
  std::string appName() const;
  void buildWebView();
  void buildWindow();
  void observeTitle();
  void startServer();
  void serverStartCompleted(std::optional<std::error_code> error, std::uint16_t port);
  void saveWindowState() const;

  bool launched_ = false;
  std::filesystem::path bundle_;
  InfoDictionary info_;
  std::uint16_t port_ = 0;
  // The entry page, once the server is up; empty before.
  std::string entryURL_;
  // Navigation glue's memory (webview/navigation_glue.cpp).
  UserGestureGate newWindowGesture_;
  PageNavigations pageNavigations_;
  MainFrameLinkClick mainFrameLinkClick_;
  // Keep the objects alive as long as the delegate, even after GTK destroys the window.
  GObjectPtr<GtkWindow> windowRef_;
  GObjectPtr<WebKitWebView> webRef_;
};

}  // namespace kelvora
