// Placeholder until the bridge lands: every message is answered "不支持的操作".
#include "app/app_delegate.h"

namespace kelvora {

gboolean AppDelegate::didReceiveScriptMessage(WebKitUserMessage*) { return FALSE; }

}  // namespace kelvora
