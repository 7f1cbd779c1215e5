// Placeholder until script dialogs land: the engine's own dialogs are used.
#include "app/app_delegate.h"

namespace kelvora {

gboolean AppDelegate::runScriptDialog(WebKitScriptDialog*) { return FALSE; }

}  // namespace kelvora
