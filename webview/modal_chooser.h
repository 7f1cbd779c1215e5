#pragma once
// A native file dialog modal on the main window, shared by the page's file inputs and its
// file pickers: it ends exactly once, with the user's answer, or cancelled when the window
// goes away first or the page's web process ends (nobody waits for its answer then).
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "core/files/start_folder.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// Shows `chooser` (taken) modal on `window`, for the page in `web`. `ended(chooser, accepted)`
// runs once; the dialog is destroyed after it returns. `window` and `web` may be null.
void runModalChooser(GtkFileChooserNative* chooser, GtkWindow* window, WebKitWebView* web,
                     std::function<void(GtkFileChooser*, bool accepted)> ended);

// Local paths of the chosen items, in the dialog's order, that `keep(file name, GIO content
// type or "")` accepts. Items without a local path cannot be handed on and are left out. GTK's
// filter only hides files, and a path typed into the location bar passes it, so every caller
// checks the choice again here (quirks/README.md).
std::vector<std::string> chosenLocalPaths(
    GtkFileChooser* chooser, const std::function<bool(std::string_view, std::string_view)>& keep);

// Opens `chooser` where the user works: the first of `choices` that exists, after the caller's
// own, then the user's Documents folder, then home; never the process's working folder.
void startChooserWhereTheUserWorks(GtkFileChooser* chooser, StartFolderChoices choices);

}  // namespace kelvora
