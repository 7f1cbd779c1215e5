// Entry point of the web-process extension that the app loads into every web process.
#include "extension/app_page_calls.h"
#include "extension/dialog_origin.h"
#include "extension/file_access.h"
#include "extension/navigation_guard.h"
#include "extension/script_message_bridge.h"

#include <webkit/webkit-web-process-extension.h>

#include <cstdint>

// `data`: the app's a{sv} for its web processes: "port" (q), the port of the app's own origin,
// the only one allowed the bridge, printing and permissions (without it no origin is);
// "dialog-seal" (s), this run's seal for the notes on dialog messages.
extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* data) {
  auto* dict = const_cast<GVariant*>(data);
  const bool isDict = dict && g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT);
  std::uint16_t port = 0;
  if (isDict) g_variant_lookup(dict, "port", "q", &port);
  kelvora::installScriptMessageBridge(extension, port);
  kelvora::installNavigationGuard(extension);
  kelvora::installFileAccess(extension, port);
  kelvora::installAppPageCalls(extension, port);
  const char* seal = nullptr;
  if (isDict) g_variant_lookup(dict, "dialog-seal", "&s", &seal);
  kelvora::installDialogOrigin(extension, seal ? seal : "");
}
