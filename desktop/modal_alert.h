#pragma once
// An application-modal alert that returns only when the user dismisses it: a message, an
// informative text below it and the platform's single default button.
#include <gtk/gtk.h>

#include <string>

namespace kelvora {

// Runs a nested main loop until the alert is answered, closed, or destroyed with its parent.
// `parent` may be null.
void runModalAlert(GtkWindow* parent, const std::string& message, const std::string& detail);

}  // namespace kelvora
