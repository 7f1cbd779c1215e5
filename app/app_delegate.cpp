// Startup sequence and lifecycle of the app: menu, engine configuration, web view, window,
// title observation, page folder and port, server start, activation; and the way out.
#include "delegate/app_delegate.h"

#include "app/main_menu.h"
#include "core/app/bundle_locator.h"
#include "core/app/startup_rules.h"
#include "core/app/window_state.h"
#include "core/base/app_origin.h"
#include "core/base/glib_main_thread.h"
#include "core/server/static_server.h"
#include "desktop/modal_alert.h"
#include "webview/download.h"

namespace kelvora {
namespace {

constexpr int kInitialWidth = 1440;
constexpr int kInitialHeight = 900;
constexpr int kMinimumWidth = 900;
constexpr int kMinimumHeight = 600;

// Heap cell for a signal handler that must not keep the delegate alive.
using WeakDelegate = std::weak_ptr<AppDelegate>;

void deleteWeakDelegate(gpointer data, GClosure*) { delete static_cast<WeakDelegate*>(data); }

// The app's icon (window, About box) lies in the bundle's own icon folder; an installed bundle
// shares the system's, which the icon theme searches already.
void addBundleIcons(const std::filesystem::path& bundle) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  std::string icons = iconsPath(bundle).string();
  g_auto(GStrv) searched = gtk_icon_theme_get_search_path(theme);
  if (searched && g_strv_contains(searched, icons.c_str())) return;
  gtk_icon_theme_add_search_path(theme, icons.c_str());
}

}  // namespace

AppDelegate::AppDelegate(GtkApplication* app) : app_(app) {}
AppDelegate::~AppDelegate() = default;

std::string AppDelegate::appName() const { return kelvora::appName(info_); }

std::string AppDelegate::appOrigin() const { return kelvora::appOrigin(port_); }

void AppDelegate::applicationDidActivate() {
  // A later activation comes from another launch, passed on through the session bus.
  if (launched_) {
    if (window_) gtk_window_present(window_);
    return;
  }
  launched_ = true;
  applicationDidFinishLaunching();
}

void AppDelegate::applicationDidFinishLaunching() {
  bundle_ = bundleRoot();
  info_ = readInfoPlist(infoPlistPath(bundle_));
  addBundleIcons(bundle_);

  // 1. Main menu.
  std::string version;
  if (auto v = info_.find("CFBundleShortVersionString"); v != info_.end()) {
    if (auto* text = std::get_if<std::string>(&v->second)) version = *text;
  }
  installMainMenu(app_, MainMenuConfig{appName(), version, [weak = weak_from_this()] {
                                         if (auto self = weak.lock()) self->reloadPage();
                                       }});
  // 2.-3. Engine configuration and web view.
  buildWebView();
  // 4. Window.
  buildWindow();
  // 5. Title observation.
  observeTitle();
  // 6.-8. Page folder, port, server.
  startServer();
  // 9. Activation.
  gtk_window_present(window_);
}

void AppDelegate::buildWebView() {
  // The bridge's web-process extension lives in the bundle; the engine asks for the folder
  // each time it starts a web process, so this must be connected before the view exists.
  // No page-world "kelvora" handler is registered here: the extension provides that object
  // with the sender frame's facts, and a page-world handler would shadow it.
  WebKitWebContext* context = webkit_web_context_get_default();
  // One page from a server on this machine: no memory or disk cache of resources, no
  // back-forward cache. Saves memory and the disk writes of a first load.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string extensions = extensionsPath(bundle_).string();
  // The engine's sandbox shows a web process only the system's folders; the bundle's
  // extension folder must be added before the first web process starts, or it never loads.
  if (g_file_test(extensions.c_str(), G_FILE_TEST_IS_DIR))
    webkit_web_context_add_path_to_sandbox(context, extensions.c_str(), TRUE);
  g_signal_connect_data(context, "initialize-web-process-extensions",
                        G_CALLBACK(+[](WebKitWebContext* context, gpointer weak) {
                          if (auto self = static_cast<WeakDelegate*>(weak)->lock())
                            self->initializeWebProcessExtensions(context);
                        }),
                        new WeakDelegate(weak_from_this()), deleteWeakDelegate, GConnectFlags(0));

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  // Inspectable: the web inspector can be attached to the page.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  configureNavigationPolicy(settings);
  webRef_ = retainObject(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", webkit_network_session_get_default(),
                   "web-context", context, "settings", settings, nullptr)));
  web_ = webRef_.get();

  g_signal_connect(web_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                  WebKitPolicyDecisionType t, gpointer self) -> gboolean {
                     return static_cast<AppDelegate*>(self)->decidePolicy(d, t);
                   }),
                   this);
  g_signal_connect(
      web_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* a, gpointer self) -> GtkWidget* {
        return static_cast<AppDelegate*>(self)->createWebView(a);
      }),
      this);
  g_signal_connect(
      web_, "script-dialog",
      G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer self) -> gboolean {
        return static_cast<AppDelegate*>(self)->runScriptDialog(d);
      }),
      this);
  g_signal_connect(
      web_, "run-file-chooser",
      G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* r, gpointer self) -> gboolean {
        return static_cast<AppDelegate*>(self)->runOpenPanel(r);
      }),
      this);
  // Messages from the web-process extension: each handler takes only its own by name.
  g_signal_connect(web_, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* m, gpointer self) -> gboolean {
                     auto* delegate = static_cast<AppDelegate*>(self);
                     return delegate->didReceiveNavigationMessage(m) ||
                            delegate->didReceiveScriptMessage(m) ||
                            delegate->didReceiveFileRequest(m);
                   }),
                   this);
  g_signal_connect(
      web_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        static_cast<AppDelegate*>(self)->webProcessTerminated(reason);
      }),
      this);
  g_signal_connect(webkit_network_session_get_default(), "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* d, gpointer self) {
                     static_cast<AppDelegate*>(self)->downloadStarted(d);
                   }),
                   this);
  watchNavigation();
  watchFileAccess();
}

void AppDelegate::initializeWebProcessExtensions(WebKitWebContext* context) {
  webkit_web_context_set_web_process_extensions_directory(context, extensionsPath(bundle_).c_str());
  // What the starting web process's extension learns: the port of the app's own origin, the
  // only one it lets use the bridge, and this run's seal for the notes on dialog messages.
  // The port is the bound one: a web process starts with the view's first load, the entry
  // page, which waits for the server; until then port_ is 0, which trusts no one.
  GVariantDict extensionData;
  g_variant_dict_init(&extensionData, nullptr);
  g_variant_dict_insert(&extensionData, "port", "q", port_);
  configureScriptDialogs(&extensionData);
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      context, g_variant_dict_end(&extensionData));
}

void AppDelegate::buildWindow() {
  // The application ends when its last window goes, so closing this one quits.
  windowRef_ = retainObject(GTK_WINDOW(gtk_application_window_new(app_)));
  window_ = windowRef_.get();
  gtk_window_set_icon_name(window_, kApplicationId);
  // GTK 4 hides the application's menu bar unless the window asks for it.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  gtk_window_set_title(window_, appName().c_str());
  gtk_widget_set_size_request(GTK_WIDGET(window_), kMinimumWidth, kMinimumHeight);
  gtk_window_set_child(window_, buildContent());

  // The window manager places the window; what an earlier run saved is its size and state.
  auto saved = loadWindowState(kMinimumWidth, kMinimumHeight);
  gtk_window_set_default_size(window_, saved ? saved->width : kInitialWidth,
                              saved ? saved->height : kInitialHeight);
  if (saved && saved->maximized) gtk_window_maximize(window_);
  if (saved && saved->fullscreen) gtk_window_fullscreen(window_);
  // Closing goes through here, while the window still knows its size.
  g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                     static_cast<AppDelegate*>(self)->saveWindowState();
                     return FALSE;
                   }),
                   this);
  gtk_window_present(window_);
}

void AppDelegate::saveWindowState() const {
  if (!window_ || !gtk_widget_get_realized(GTK_WIDGET(window_))) return;
  WindowState state;
  gtk_window_get_default_size(window_, &state.width, &state.height);
  state.maximized = gtk_window_is_maximized(window_);
  state.fullscreen = gtk_window_is_fullscreen(window_);
  kelvora::saveWindowState(state);
}

void AppDelegate::observeTitle() {
  g_signal_connect_data(web_, "notify::title",
                        G_CALLBACK(+[](WebKitWebView* web, GParamSpec*, gpointer weak) {
                          auto self = static_cast<WeakDelegate*>(weak)->lock();
                          if (!self) return;
                          if (auto title = windowTitleForPageTitle(webkit_web_view_get_title(web)))
                            gtk_window_set_title(self->window_, title->c_str());
                        }),
                        new WeakDelegate(weak_from_this()), deleteWeakDelegate, GConnectFlags(0));
}

void AppDelegate::startServer() {
  // The one place the configured port is read; 0 lets the system choose a free one. Everything
  // after the start trusts and loads the port the server actually bound (port_).
  const std::uint16_t configured = serverPort(info_);
  server_ =
      std::make_unique<StaticServer>(pageFolderPath(bundle_), configured, glibMainThreadPoster());
  server_->start([weak = weak_from_this(), configured](std::optional<std::error_code> error) {
    if (auto self = weak.lock()) self->serverStartCompleted(error, configured);
  });
}

void AppDelegate::serverStartCompleted(std::optional<std::error_code> error,
                                       std::uint16_t configured) {
  if (!error) {
    port_ = server_->port();
    entryURL_ = entryURL(port_);
    loadEntryPage();
    return;
  }
  showModalAlert(window_, startFailureMessage(configured), startFailureDetail(error->message()));
}

void AppDelegate::applicationWillTerminate() {
  // Ctrl+Q leaves without a close request; keep the frame for the next run.
  if (window_ && gtk_widget_get_visible(GTK_WIDGET(window_))) saveWindowState();
  if (server_) server_->stop();
}

// Through the navigation glue, which records it as the app's own navigation.
void AppDelegate::loadEntryPage() { loadAppPage(entryURL_); }

void AppDelegate::reloadPage() {
  if (!web_) return;
  // The menu's reload does what the stopped-page message's button does.
  if (showsStoppedMessage()) {
    reloadFromStoppedMessage();
    return;
  }
  // Nothing shown yet (the entry page failed to load and the view stayed empty), or a document
  // that is not of the app's origin: the engine would reload nothing or that document, so load
  // the entry page again.
  WebKitBackForwardListItem* shown =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(web_));
  const char* uri = shown ? webkit_back_forward_list_item_get_uri(shown) : nullptr;
  if (!uri || !isAppOriginURL(uri, port_)) {
    if (!entryURL_.empty()) loadEntryPage();
    return;
  }
  pageNavigations_.add(uri);
  webkit_web_view_reload(web_);
}

}  // namespace kelvora
