// Placeholder until the navigation policy lands: the engine's defaults decide.
#include "app/app_delegate.h"

namespace kelvora {

GtkWidget* AppDelegate::createWebView(WebKitNavigationAction*) { return nullptr; }

gboolean AppDelegate::decidePolicy(WebKitPolicyDecision*, WebKitPolicyDecisionType) { return FALSE; }

}  // namespace kelvora
