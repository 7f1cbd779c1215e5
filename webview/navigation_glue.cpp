// Navigation policy and new windows on WebKitGTK: the engine's facts go in, the rules of
// core/webview/navigation_policy.h decide.
//
// WebKitGTK's navigation-action decision tells neither whether the target frame is the main
// frame nor whether the navigation is marked as a download, so the rules meet each navigation
// where the engine does know:
// - the main frame's own navigations (links, forms, scripts in its document or a same-origin
//   frame): in the web process, in the main frame's "navigate" event, before any request
//   leaves (extension/navigation_guard.cpp); a stopped one arrives here as a message;
// - link clicks in the main frame's document, for which WebKitGTK 2.52 fires no navigate
//   event: the extension reports each click, and the navigation it starts is decided here,
//   still before its request leaves;
// - main-frame loads that event cannot see (a cross-origin frame steering the main frame, a
//   redirect): here, when the main frame's response arrives; the page stays as it was, but
//   the request has already been sent. The extension reports what the page itself asked for
//   (and the app records its own loads), so anything else was started by an embedded frame of
//   another origin: refused, except an outside web address on a fresh press of the user's;
// - about:blank, which has no response: refused when it starts unless the page asked for it;
// - everything else, iframes included, is allowed at the action and answered by its response;
// - a main-frame load that fails, or that is refused at its response, keeps the page;
// - new windows never open: web and mail links go to the default handler, one per press.
#include "core/messages/navigation_message.h"
#include "core/webview/navigation_policy.h"
#include "delegate/app_delegate.h"
#include "desktop/open_uri.h"

#include <optional>
#include <string_view>

namespace kelvora {
namespace {

// Engine workaround, listed in quirks/README.md.
constexpr char kNavigationAPIFeature[] = "NavigationAPI";

void apply(WebKitPolicyDecision* decision, NavigationActionPolicy policy) {
  switch (policy) {
    case NavigationActionPolicy::Cancel:
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationActionPolicy::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationActionPolicy::Download:
      webkit_policy_decision_download(decision);
      break;
  }
}

std::string_view requestURI(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Cancels or downloads per the rules; returns true when the decision is made.
bool decideMainFrameResponse(WebKitResponsePolicyDecision* decision, std::string_view appOrigin,
                             const PageNavigations& asked, UserGestureGate& presses,
                             const NavigationStarts& starts, PressClock::time_point loadStarted) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  // A download never reaches a response decision, so the mark is false here.
  const std::string_view uri = requestURI(webkit_response_policy_decision_get_request(decision));
  const NavigationDecision verdict =
      decideNavigationAction(navigationActionFor(uri, TargetFrame::Main, false));
  if (!asked.contains(uri)) {
    // Neither the page's own navigation nor the app's, nor a redirect of one: an embedded
    // frame of another origin steers the main frame (its navigate event never fired). It
    // never changes what the window shows; an outside web address goes to the browser only on
    // a fresh press of the user's, one address per press.
    if (verdict.openExternally && presses.takeFresh(starts.of(uri).value_or(loadStarted)))
      openWithDefaultHandler(std::string(uri));
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const bool emptyBody =
      headers && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) == 0;
  if (!mainFrameMayShow({uri, webkit_uri_response_get_status_code(response), emptyBody, true},
                        appOrigin)) {
    // Refused: the load fails before it commits and the page stays (see watchNavigation).
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  if (!verdict.openExternally) return false;
  openWithDefaultHandler(std::string(uri));
  apply(WEBKIT_POLICY_DECISION(decision), verdict.policy);
  return true;
}

// The app asks for no credentials (the engine's own sign-in form would cover the page): the
// request goes on without them, and the 401 that follows is decided like any response.
gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

}  // namespace

void AppDelegate::configureNavigationPolicy(WebKitSettings* settings) {
  // The main frame's "navigate" event is the extension's view of the frame and download mark.
  // Measured on WebKitGTK 2.50.6: the feature is off by default, `navigation` is then
  // undefined in every world and the guard never listens, so links and forms to outside hosts
  // reach them before the response check stops the page (tests/e2e/test_navigation.py,
  // test_main_frame_to_outside_host_goes_to_browser_and_no_request_leaves fails: the outside
  // server records the request), and pages on other local ports the page asked for are refused.
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Only while the engine ships it off; once it is on by default this goes.
    if (std::string_view(webkit_feature_get_identifier(feature)) == kNavigationAPIFeature &&
        !webkit_feature_get_default_value(feature))
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
}

gboolean AppDelegate::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Frame unknown here (see above), except for a link click the main frame's document
      // reported just before; a navigation the engine marked as a download becomes one when
      // allowed.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // about:blank commits without a response to check. The page's own navigation to it was
      // reported first; any other may be an embedded frame of another origin blanking the
      // main frame, which looks the same here as a frame navigating itself: refused either way
      // (a frame keeps its document).
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const std::string_view target = requestURI(request);
      if (showsWithoutResponse(target) && !pageNavigations_.contains(target)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!webkit_navigation_action_is_redirect(action)) {
        // When it started, for an embedded frame's hand-over; a redirect continues a start.
        navigationStarts_.started(std::string(target), PressClock::now());
      } else {
        // A redirect that the shown document's navigation led to is the page's too. (The
        // extension cannot see it: the engine follows a redirect to another site in a new web
        // process.) Of an embedded frame's own redirect this records a URL only the page could
        // have asked for.
        SoupMessageHeaders* headers =
            request ? webkit_uri_request_get_http_headers(request) : nullptr;
        const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
        // The view's URI already names the redirect's target here; the shown document is the
        // history's current item.
        WebKitBackForwardListItem* current =
            webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(web_));
        const char* shown = current ? webkit_back_forward_list_item_get_uri(current) : nullptr;
        if (referrer && shown && redirectOfShownDocument(referrer, shown))
          pageNavigations_.add(std::string(target));
      }
      if (webkit_navigation_action_get_navigation_type(action) ==
          WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        if (const std::optional<bool> download = mainFrameLinkClick_.take(target)) {
          const NavigationDecision verdict =
              decideNavigationAction(navigationActionFor(target, TargetFrame::Main, *download));
          if (verdict.openExternally) openWithDefaultHandler(std::string(target));
          if (verdict.policy == NavigationActionPolicy::Cancel) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
        }
      }
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string_view uri = requestURI(webkit_navigation_action_get_request(action));
      apply(decision,
            decideNavigationAction(navigationActionFor(uri, TargetFrame::None, false)).policy);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (decideMainFrameResponse(response, appOrigin(), pageNavigations_, presses_,
                                  navigationStarts_, mainFrameLoadStarted_))
        return TRUE;
      const bool canShow = webkit_response_policy_decision_is_mime_type_supported(response);
      if (decideNavigationResponse(canShow) == NavigationResponsePolicy::Allow)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* AppDelegate::createWebView(WebKitNavigationAction* action) {
  auto uri = newWindowURLToOpen(requestURI(webkit_navigation_action_get_request(action)));
  // Checked last, so a refused URL leaves the press to the next request. The app's own page,
  // inside its open(), keeps the engine's view of the gesture; any other document (an
  // embedded frame of another origin, a link) needs a press made just before.
  if (!uri) return nullptr;
  const bool byAppPage = appPageCalls_.take(AppPageCall::Open);
  if (byAppPage ? presses_.takeForPage(webkit_navigation_action_is_user_gesture(action))
                : presses_.takeFresh(PressClock::now()))
    openWithDefaultHandler(*uri);
  return nullptr;  // never a second window
}

void AppDelegate::loadAppPage(const std::string& url) {
  pageNavigations_.add(url);
  g_autoptr(WebKitURIRequest) request = webkit_uri_request_new(url.c_str());
  webkit_web_view_load_request(web_, request);
}

void AppDelegate::watchNavigation() {
  // A main-frame load that fails keeps the page it would have replaced, as the system's own
  // web view does: the engine's error page is never shown (TLS failures arrive here too, when
  // "load-failed-with-tls-errors" is not handled). Before the first page the view stays empty,
  // and the menu's reload tries the entry page again.
  g_signal_connect(
      web_, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                     gpointer data) -> gboolean {
        auto* self = static_cast<AppDelegate*>(data);
        // A redirect that leaves the app fails here when its host does not
        // answer, before the response check could see it: the rules still hand
        // it over, on the same terms. Loads stopped by a decision of ours fail
        // with a policy or cancel error and were handled where they were stopped.
        const bool stoppedByUs =
            error->domain == WEBKIT_POLICY_ERROR ||
            g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
        const std::string_view failed = uri ? uri : "";
        if (!stoppedByUs &&
            decideNavigationAction(navigationActionFor(failed, TargetFrame::Main, false))
                .openExternally &&
            (self->pageNavigations_.contains(failed) ||
             self->presses_.takeFresh(
                 self->navigationStarts_.of(failed).value_or(self->mainFrameLoadStarted_))))
          openWithDefaultHandler(std::string(failed));
        return TRUE;
      }),
      this);
  // When the main frame's load starts: the start of a redirect's navigation, whose own
  // decision names no frame and says nothing of the navigation it continues.
  g_signal_connect(web_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_STARTED)
                       static_cast<AppDelegate*>(data)->mainFrameLoadStarted_ = PressClock::now();
                   }),
                   this);
  g_signal_connect(web_, "authenticate", G_CALLBACK(authenticate), nullptr);
  // Real presses in the view; the capture phase sees them before the engine passes them on to
  // the page. A key held down repeats its press events: only its first counts.
  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(
      presses, "event",
      G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) -> gboolean {
        UserGestureGate& gate = static_cast<AppDelegate*>(data)->presses_;
        switch (gdk_event_get_event_type(event)) {
          case GDK_BUTTON_PRESS:
          case GDK_TOUCH_BEGIN:
            gate.buttonPressed(PressClock::now());
            break;
          case GDK_KEY_PRESS:
            gate.keyPressed(gdk_key_event_get_keycode(event), PressClock::now());
            break;
          case GDK_KEY_RELEASE:
            gate.keyReleased(gdk_key_event_get_keycode(event));
            break;
          default:
            break;
        }
        return FALSE;
      }),
      this);
  gtk_widget_add_controller(GTK_WIDGET(web_), presses);
  // Keys released while the view has no keyboard never reach it.
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "leave", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer data) {
                     static_cast<AppDelegate*>(data)->presses_.keysLost();
                   }),
                   this);
  gtk_widget_add_controller(GTK_WIDGET(web_), focus);
  watchAppPageOnly();
}

gboolean AppDelegate::didReceiveNavigationMessage(WebKitUserMessage* message) {
  const std::string_view name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (name == kMainFrameLinkClickedMessage) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return TRUE;
    const char* uri = nullptr;
    gboolean download = FALSE;
    g_variant_get(parameters, "(&sb)", &uri, &download);
    mainFrameLinkClick_.clicked(uri, download);
    return TRUE;
  }
  if (name != kOpenExternallyMessage && name != kPageNavigatesMessage) return FALSE;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
  const std::string_view uri = g_variant_get_string(parameters, nullptr);
  if (name == kPageNavigatesMessage) {
    // Sent before the navigation's request leaves, so it is here before the response is.
    pageNavigations_.add(std::string(uri));
    return TRUE;
  }
  // Checked again here: only what the rules hand over ever leaves through this message.
  if (decideNavigationAction(navigationActionFor(uri, TargetFrame::Main, false)).openExternally)
    openWithDefaultHandler(std::string(uri));
  return TRUE;
}

}  // namespace kelvora
