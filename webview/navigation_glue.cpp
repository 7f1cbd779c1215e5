// Navigation policy and new windows on WebKitGTK: the engine's facts go in, the rules of
// webview/navigation_policy.h decide.
//
// WebKitGTK's navigation-action decision tells neither whether the target frame is the main
// frame nor whether the navigation is marked as a download, so the rules meet each navigation
// where the engine does know:
// - the main frame's own navigations (links, forms, scripts in its document or a same-origin
//   frame): in the web process, in the main frame's "navigate" event, before any request
//   leaves (extension/navigation_guard.cpp); a stopped one arrives here as a message;
// - main-frame loads that event cannot see (a cross-origin frame steering the main frame, a
//   redirect): here, when the main frame's response arrives; the page stays as it was, but
//   the request has already been sent;
// - everything else, iframes included, is allowed at the action and answered by its response.
#include "app/app_delegate.h"
#include "extension/navigation_message.h"
#include "platform/open_uri.h"
#include "webview/navigation_policy.h"

#include <string_view>

namespace kelvora {
namespace {

constexpr char kNavigationAPIFeature[] = "NavigationAPI";

void apply(WebKitPolicyDecision* decision, NavigationActionPolicy policy) {
  switch (policy) {
    case NavigationActionPolicy::Cancel: webkit_policy_decision_ignore(decision); break;
    case NavigationActionPolicy::Allow: webkit_policy_decision_use(decision); break;
    case NavigationActionPolicy::Download: webkit_policy_decision_download(decision); break;
  }
}

std::string_view requestURI(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Cancels or downloads per the rules; returns true when the URL went to the default handler.
bool decideMainFrameResponse(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  // A download never reaches a response decision, so the mark is false here.
  const std::string_view uri = requestURI(webkit_response_policy_decision_get_request(decision));
  const NavigationDecision verdict =
      decideNavigationAction(navigationActionFor(uri, TargetFrame::Main, false));
  if (!verdict.openExternally) return false;
  openWithDefaultHandler(std::string(uri));
  apply(WEBKIT_POLICY_DECISION(decision), verdict.policy);
  return true;
}

}  // namespace

void AppDelegate::configureNavigationPolicy(WebKitSettings* settings) {
  // The main frame's "navigate" event is the extension's view of the frame and download mark.
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == kNavigationAPIFeature)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
}

gboolean AppDelegate::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      // Frame unknown here (see above); a navigation the engine marked as a download becomes
      // one when allowed.
      webkit_policy_decision_use(decision);
      return TRUE;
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
      if (decideMainFrameResponse(response)) return TRUE;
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
  if (auto uri = newWindowURLToOpen(requestURI(webkit_navigation_action_get_request(action))))
    openWithDefaultHandler(*uri);
  return nullptr;  // never a second window
}

gboolean AppDelegate::didReceiveNavigationMessage(WebKitUserMessage* message) {
  if (std::string_view(webkit_user_message_get_name(message)) != kOpenExternallyMessage)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
  // Checked again here: only what the rules hand over ever leaves through this message.
  const std::string_view uri = g_variant_get_string(parameters, nullptr);
  if (decideNavigationAction(navigationActionFor(uri, TargetFrame::Main, false)).openExternally)
    openWithDefaultHandler(std::string(uri));
  return TRUE;
}

}  // namespace kelvora
