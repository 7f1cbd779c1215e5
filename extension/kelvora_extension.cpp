// Entry point of the web-process extension that the app loads into every web process.
#include "extension/dialog_origin.h"
#include "extension/navigation_guard.h"
#include "extension/script_message_bridge.h"

#include <webkit/webkit-web-process-extension.h>

// `data`: the app's a{sv} for its web processes (AppDelegate::configureScriptDialogs sets
// "dialog-seal"; other parts may add their own keys).
extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data) {
  kelvora::installScriptMessageBridge(extension);
  kelvora::installNavigationGuard(extension);
  const char* seal = nullptr;
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_VARDICT))
    g_variant_lookup(const_cast<GVariant*>(data), "dialog-seal", "&s", &seal);
  kelvora::installDialogOrigin(extension, seal ? seal : "");
}
