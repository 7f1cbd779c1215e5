// Printing, pointer lock, full screen and every other permission belong to the app's own page.
// The engine's requests for them name no frame, so the web-process extension reports when the
// app's page (the main frame's document of the app's origin) is inside its own call that asks
// (extension/app_page_calls.cpp); a request that comes while no such call runs came from
// another document, an embedded frame of another origin, and is refused.
#include "core/messages/app_page_call_message.h"
#include "core/webview/app_page_calls.h"
#include "delegate/app_delegate.h"

#include <string_view>

namespace kelvora {

void AppDelegate::watchAppPageOnly() {
  g_signal_connect(
      web_, "user-message-received",
      G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer data) -> gboolean {
        if (std::string_view(webkit_user_message_get_name(message)) != kAppPageCallMessage)
          return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return TRUE;
        const char* name = nullptr;
        gboolean begins = FALSE;
        g_variant_get(parameters, "(&sb)", &name, &begins);
        if (const auto call = appPageCallNamed(name)) {
          AppPageCalls& calls = static_cast<AppDelegate*>(data)->appPageCalls_;
          begins ? calls.began(*call) : calls.ended(*call);
        }
        return TRUE;
      }),
      this);
  // TRUE: no print dialog.
  g_signal_connect(
      web_, "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer data) -> gboolean {
        return !static_cast<AppDelegate*>(data)->appPageCalls_.take(AppPageCall::Print);
      }),
      this);
  // The engine allows pointer lock when nobody answers and denies every other permission; the
  // app's page keeps that, everyone else is denied everything.
  g_signal_connect(
      web_, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer data) -> gboolean {
        if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request) &&
            static_cast<AppDelegate*>(data)->appPageCalls_.take(AppPageCall::PointerLock))
          return FALSE;
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      this);
  // TRUE: the window stays as it is.
  g_signal_connect(
      web_, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) -> gboolean {
        return !static_cast<AppDelegate*>(data)->appPageCalls_.take(AppPageCall::Fullscreen);
      }),
      this);
}

}  // namespace kelvora
