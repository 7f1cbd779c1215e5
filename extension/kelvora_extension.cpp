// Entry point of the web-process extension that the app loads into every web process.
#include "extension/navigation_guard.h"
#include "extension/script_message_bridge.h"

#include <webkit/webkit-web-process-extension.h>

#include <cstdint>

// The app hands over the port of its own origin (a uint16); anything else trusts no origin.
extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* userData) {
  auto* data = const_cast<GVariant*>(userData);
  const std::uint16_t port = data && g_variant_is_of_type(data, G_VARIANT_TYPE_UINT16) ? g_variant_get_uint16(data) : 0;
  kelvora::installScriptMessageBridge(extension, port);
  kelvora::installNavigationGuard(extension);
}
