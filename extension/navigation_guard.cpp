#include "extension/navigation_guard.h"

#include "core/messages/navigation_message.h"
#include "core/webview/navigation_policy.h"

#include <map>
#include <string>

namespace kelvora {
namespace {

// A world of its own, so page scripts can neither see the listener nor tamper with the
// objects it uses (preventDefault, the event's fields).
constexpr char kWorldName[] = "kelvora-navigation-guard";

// Registered first on every main-frame document, before any page script runs.
constexpr char kListenerScript[] = R"JS(
(function (decide, linkClicked) {
  // Link clicks, in the capture phase so no page listener can hide them: some engine versions
  // fire no navigate event for a link, so the view meets the click's navigation itself.
  addEventListener("click", function (event) {
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey) return;
    const link = event.composedPath().find(function (node) {
      return (node.localName === "a" || node.localName === "area") &&
             typeof node.href === "string" && node.hasAttribute("href");
    });
    if (!link) return;
    const base = document.querySelector("base[target]");
    const target = (link.getAttribute("target") || (base && base.getAttribute("target")) || "")
        .toLowerCase();
    if (target !== "" && target !== "_self" && target !== "_top" && target !== "_parent") return;
    let sameOrigin = false;
    try { sameOrigin = new URL(link.href).origin === location.origin; } catch (e) {}
    linkClicked(link.href, sameOrigin && link.hasAttribute("download"));
  }, true);
  if (typeof navigation === "undefined") return;
  navigation.addEventListener("navigate", function (event) {
    if (event.cancelable && decide(event.destination.url, event.downloadRequest !== null))
      event.preventDefault();
  });
})
)JS";

WebKitWebProcessExtension* gExtension = nullptr;  // lives as long as the web process

struct PageRef {
  guint64 id;
};

// Per page: what its main frame's own document asked for (see kPageNavigatesMessage).
std::map<guint64, PageNavigations> gPageNavigations;

void sendToView(WebKitWebPage* page, const char* name, std::string_view url) {
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(name, g_variant_new_string(std::string(url).c_str())), nullptr,
      nullptr, nullptr);
}

void pageNavigates(WebKitWebPage* page, std::string_view url) {
  gPageNavigations[webkit_web_page_get_id(page)].add(std::string(url));
  sendToView(page, kPageNavigatesMessage, url);
}

// Called from the listener: TRUE stops the navigation.
gboolean decideMainFrameNavigation(const char* url, gboolean download, gpointer data) {
  const std::string_view target = url ? url : "";
  const NavigationDecision decision =
      decideNavigationAction(navigationActionFor(target, TargetFrame::Main, download));
  const guint64 id = static_cast<PageRef*>(data)->id;
  if (WebKitWebPage* page = webkit_web_process_extension_get_page(gExtension, id)) {
    if (decision.openExternally) {
      sendToView(page, kOpenExternallyMessage, target);
    } else if (decision.policy == NavigationActionPolicy::Allow) {
      pageNavigates(page, target);
    }
  }
  // Download and allow both let the engine go on: it turns a marked navigation into a
  // download itself.
  return decision.policy == NavigationActionPolicy::Cancel;
}

// Called from the listener for a main-frame link click; the view decides on the navigation
// when the engine asks about it, which happens only if the page does not cancel the click.
void mainFrameLinkClicked(const char* url, gboolean download, gpointer data) {
  WebKitWebPage* page =
      webkit_web_process_extension_get_page(gExtension, static_cast<PageRef*>(data)->id);
  if (!page || !url) return;
  // Recorded as the page's now, like a navigation its navigate event lets through, so a
  // redirect of it counts as the page's too.
  if (decideNavigationAction(navigationActionFor(url, TargetFrame::Main, download)).policy ==
      NavigationActionPolicy::Allow)
    pageNavigates(page, url);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kMainFrameLinkClickedMessage, g_variant_new("(sb)", url, download)),
      nullptr, nullptr, nullptr);
}

JSCValue* nativeFunction(JSCContext* context, WebKitWebPage* page, GCallback callback,
                         GType returnType) {
  return jsc_value_new_function(
      context, nullptr, callback, new PageRef{webkit_web_page_get_id(page)},
      [](gpointer p) { delete static_cast<PageRef*>(p); }, returnType, 2, G_TYPE_STRING,
      G_TYPE_BOOLEAN);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) decide =
      nativeFunction(context, page, G_CALLBACK(decideMainFrameNavigation), G_TYPE_BOOLEAN);
  g_autoptr(JSCValue) linkClicked =
      nativeFunction(context, page, G_CALLBACK(mainFrameLinkClicked), G_TYPE_NONE);
  g_autoptr(JSCValue) install = jsc_context_evaluate(context, kListenerScript, -1);
  g_autoptr(JSCValue) result = jsc_value_function_call(install, JSC_TYPE_VALUE, decide,
                                                       JSC_TYPE_VALUE, linkClicked, G_TYPE_NONE);
  jsc_context_clear_exception(context);
}

// A redirect of a navigation the page asked for is the page's too.
gboolean sendRequest(WebKitWebPage* page, WebKitURIRequest* request,
                     WebKitURIResponse* redirectedResponse, gpointer) {
  if (!redirectedResponse) return FALSE;
  auto asked = gPageNavigations.find(webkit_web_page_get_id(page));
  const char* from = webkit_uri_response_get_uri(redirectedResponse);
  const char* to = webkit_uri_request_get_uri(request);
  if (asked == gPageNavigations.end() || !from || !to || !asked->second.contains(from))
    return FALSE;
  asked->second.add(to);
  sendToView(page, kPageNavigatesMessage, to);
  return FALSE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), nullptr);
  g_object_weak_ref(
      G_OBJECT(page), +[](gpointer id, GObject*) { gPageNavigations.erase(GPOINTER_TO_SIZE(id)); },
      GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

void installNavigationGuard(WebKitWebProcessExtension* extension) {
  gExtension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
  // Kept for the life of the process: the engine emits its signal for every new document.
  WebKitScriptWorld* world = webkit_script_world_new_with_name(kWorldName);
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
}

}  // namespace kelvora
