// Placeholder until file inputs land: the engine's own chooser is used.
#include "app/app_delegate.h"

namespace kelvora {

gboolean AppDelegate::runOpenPanel(WebKitFileChooserRequest*) { return FALSE; }

}  // namespace kelvora
