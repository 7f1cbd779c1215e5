// Placeholder until downloads land: the engine's defaults apply.
#include "app/app_delegate.h"

namespace kelvora {

void AppDelegate::downloadStarted(WebKitDownload*) {}

}  // namespace kelvora
