// Entry point of the web-process extension that the app loads into every web process.
#include "extension/navigation_guard.h"
#include "extension/script_message_bridge.h"

#include <webkit/webkit-web-process-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
  kelvora::installScriptMessageBridge(extension);
  kelvora::installNavigationGuard(extension);
}
