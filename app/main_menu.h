#pragma once
// The menu bar: the application menu (About, Hide, Quit), Edit ("编辑") and View ("显示"),
// built once at startup as a GMenu on the application, with GActions and Linux accelerators
// (Ctrl for Command, F11 for full screen).
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace kelvora {

struct MainMenuConfig {
  std::string appName;               // appended to the application-menu titles
  std::string version;               // shown in the About dialog; may be empty
  std::function<void()> reloadPage;  // the reload item's fixed target
};

void installMainMenu(GtkApplication* app, MainMenuConfig config);

}  // namespace kelvora
