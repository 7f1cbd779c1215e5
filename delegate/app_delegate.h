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
#include <vector>

#include "core/app/info_plist.h"
#include "core/app/web_process_recovery.h"
#include "core/base/gobject_ptr.h"
#include "core/base/signal_connection.h"
#include "core/files/file_handles.h"
#include "core/files/replacement_file.h"
#include "core/messages/file_message.h"
#include "core/webview/app_page_calls.h"
#include "core/base/identity_set.h"
#include "core/webview/navigation_policy.h"
#include "core/webview/user_gesture_gate.h"

namespace kelvora {

class Download;
class StaticServer;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  // Takes the application's activate, open and shutdown for as long as it lives.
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

  // Files the desktop asks the app to open (app/open_with.cpp): with the first launch, which
  // then starts the app, or passed on from a later launch while it runs, which brings the
  // window to the front. They go to the page's launch queue (openLaunchFiles).
  void applicationOpen(GFile** files, int count);

  // The page's web process ended (app/page_recovery.cpp): the entry page loads again, or, when
  // it ended again soon after, the window shows the stopped-page message instead.
  void webProcessTerminated(WebKitWebProcessTerminationReason reason);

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
  // Load failures, and the user's presses that hand-overs need; once the view exists.
  void watchNavigation();
  // Loads a page the app itself asks for (the entry page, a reload) into the main frame.
  void loadAppPage(const std::string& url);
  // Printing, pointer lock, full screen and permissions, for the app's own page only
  // (webview/app_page_only.cpp); called by watchNavigation.
  void watchAppPageOnly();

  // Downloads (webview/downloads_glue.cpp): every download the engine starts for this view.
  void downloadStarted(WebKitDownload* download);
  // Asks the user for the file in a save dialog; TRUE: the engine waits for the answer.
  gboolean decideDestination(Download& download, const char* suggestedFilename);
  // Each ends the download: it leaves the table of running downloads.
  void downloadDidFinish(Download& download);
  void downloadDidFail(Download& download, const GError* error);

  // Files for the page (webview/file_access_glue.cpp): pickers, reading and writing through
  // handles, asked for by the web-process extension (TRUE when handled).
  gboolean didReceiveFileRequest(WebKitUserMessage* message);
  // Grants the page handles for `paths` (files the app is opened with) and hands them to the
  // page's launch consumer: kept until the page sets one, at once when it has.
  void openLaunchFiles(const std::vector<std::string>& paths);
  // Load and web-process changes that end the page's writers and its launch consumer; once
  // the view exists.
  void watchFileAccess();
  // A picker's dialog ended with these files (none: cancelled); answers its request.
  void pickerEnded(const std::vector<std::string>& paths,
                   const std::shared_ptr<WebKitUserMessage>& message);

  GtkWindow* window() const { return window_.get(); }
  WebKitWebView* web() const { return web_.get(); }
  // The one origin the app trusts: "http://127.0.0.1:<the server's port>".
  std::string appOrigin() const;

 private:
  GtkApplication* app_ = nullptr;
  // Set once during startup; kept as long as the delegate, even after GTK destroys the window.
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> web_;
  std::unique_ptr<StaticServer> server_;
  // Running downloads, each the one holder of its state and of the engine's object
  // (webview/download.h): the table of download targets, keyed by the download itself.
  IdentitySet<Download> downloads_;

  // Shell internals (app/app_delegate.cpp).
  void applicationDidFinishLaunching();
  std::string appName() const;
  // The engine's configuration and the web view, then the view's signals to this delegate.
  void buildWebView();
  WebKitWebContext* configureWebContext();
  void connectWebView();
  void buildWindow();
  void observeTitle();
  // Directory and start-up data of each web process's extension, as the process starts.
  void initializeWebProcessExtensions(WebKitWebContext* context);
  void startServer();
  void serverStartCompleted(std::optional<std::error_code> error, std::uint16_t configured);
  void saveWindowState() const;
  // Page recovery (app/page_recovery.cpp): the window's content, the web view or the
  // stopped-page message in its place; and the entry page loaded again from the message.
  GtkWidget* buildContent();
  bool showsStoppedMessage() const;
  void reloadFromStoppedMessage();
  void loadEntryPage();

  bool launched_ = false;
  std::filesystem::path bundle_;
  InfoDictionary info_;
  // The port the server is bound to, once it reports it ready; 0 before. The one source of the
  // app's origin for the entry URL, the bridge, file access and the web processes' extension.
  std::uint16_t port_ = 0;
  // The entry page, once the server is up; empty before.
  std::string entryURL_;
  // The window's content: the web view, or the stopped-page message in its place.
  GtkStack* content_ = nullptr;
  WebProcessRecovery recovery_;
  // Navigation glue's memory (webview/navigation_glue.cpp).
  UserGestureGate presses_;
  PressClock::time_point mainFrameLoadStarted_{};
  NavigationStarts navigationStarts_;
  AppPageCalls appPageCalls_;
  PageNavigations pageNavigations_;
  MainFrameLinkClick mainFrameLinkClick_;
  // File access glue's memory (webview/file_access_glue.cpp): the files picked this run,
  // the page's open writers by name, launched files not yet taken, whether the page's
  // document has set a launch consumer, and whether a picker dialog is up.
  FileHandleTable fileHandles_;
  std::map<std::string, ReplacementFile> fileWriters_;
  std::vector<GrantedHandle> pendingLaunch_;
  bool launchConsumerSet_ = false;
  bool pickerShowing_ = false;
  void answerFileRequest(FileRequest request, const std::shared_ptr<WebKitUserMessage>& message);
  void showFilePicker(FileRequest request, const std::shared_ptr<WebKitUserMessage>& message);
  void sendLaunchFiles();
  void pageGone();

  // Connects `handler` to `signal` of `emitter` with this delegate as its user data, for as long
  // as the delegate lives: every handler of the app, the glue's too, is connected here.
  void connect(gpointer emitter, const char* signal, GCallback handler,
               GConnectFlags flags = GConnectFlags(0)) {
    connections_.emplace_back(emitter, signal, handler, this, flags);
  }
  // Last, so they go first: no emitter (the application, the process-wide web context and
  // network session, the window, the view) calls into a delegate that is going.
  std::vector<SignalConnection> connections_;
};

}  // namespace kelvora
