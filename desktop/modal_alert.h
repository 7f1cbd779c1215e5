#pragma once
// An alert modal on the app's window: a message, an informative text below it and the
// platform's single default button.
#include <gtk/gtk.h>

#include <string>

namespace kelvora {

// Shows the alert and returns at once; nothing waits for the answer. An alert asked for while
// another is up is shown when that one is answered, so several failures are each answered in
// turn. `parent` may be null; an alert is destroyed with its parent.
void showModalAlert(GtkWindow* parent, const std::string& message, const std::string& detail);

}  // namespace kelvora
