#pragma once
// A native file dialog of the page ends exactly once: with the user's answer, or unanswered
// when the main window goes away or the page's web process ends, since nobody waits for its
// answer then. File inputs (open_panel.cpp) and file pickers (file_access_glue.cpp) share it.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace kelvora {

// Shows `chooser` and calls `ended` once, with whether the user accepted; none of the watches
// reaches it again after that. `window` and `web` may be null.
void showFileDialog(GtkFileChooserNative* chooser, GtkWindow* window, WebKitWebView* web,
                    std::function<void(bool accepted)> ended);

}  // namespace kelvora
