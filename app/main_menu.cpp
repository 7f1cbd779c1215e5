#include "app/main_menu.h"

#include <webkit/webkit.h>

#include "core/app/startup_rules.h"

namespace kelvora {
namespace {

constexpr const char* kConfigKey = "kelvora-main-menu";

MainMenuConfig& configOf(gpointer app) {
  return *static_cast<MainMenuConfig*>(g_object_get_data(G_OBJECT(app), kConfigKey));
}

GtkWindow* activeWindow(GtkApplication* app) { return gtk_application_get_active_window(app); }

// The widget an edit command is for: the one holding the focus, or the window's content
// when the focus is in the menus, after an item was chosen from the 编辑 menu with the
// keyboard. GTK 4.8 leaves the focus on that item, in the closed menu; GTK 4.18 on the menu
// bar's 编辑. Later keys are lost there, so the focus goes back to the content, and within it
// to what it shows (the web view, or the stopped-page message in its place).
GtkWidget* editTarget(GtkApplication* app) {
  GtkWindow* window = activeWindow(app);
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (!focus || (!gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU) &&
                 !gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU_BAR)))
    return focus;
  GtkWidget* content = gtk_window_get_child(window);
  if (content && GTK_IS_STACK(content)) content = gtk_stack_get_visible_child(GTK_STACK(content));
  if (content) gtk_widget_grab_focus(content);
  return content;
}

// Edit items go to whatever holds the focus, as a responder chain would: the web view's
// editing commands when the focus is in the page, a text widget's own actions elsewhere
// (a prompt's entry, for one).
void runEditCommand(GtkApplication* app, const char* webCommand, const char* widgetAction) {
  GtkWidget* focus = editTarget(app);
  if (!focus) return;
  if (GtkWidget* web = gtk_widget_get_ancestor(focus, WEBKIT_TYPE_WEB_VIEW)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(web), webCommand);
  } else {
    gtk_widget_activate_action(focus, widgetAction, nullptr);
  }
}

// Undo and redo are offered to the page first: the accelerators are taken before the web
// view sees the key, and the engine's own undo knows only text edits, so a page with a
// history of its own would never hear of them. The page gets a cancelable "kelvora:undo" or
// "kelvora:redo" event on its document; when it cancels it, the page has taken the command,
// otherwise (or when the script fails) the engine's editing command runs as before.
void runHistoryCommand(GtkApplication* app, const char* webCommand, const char* widgetAction) {
  GtkWidget* focus = editTarget(app);
  GtkWidget* web = focus ? gtk_widget_get_ancestor(focus, WEBKIT_TYPE_WEB_VIEW) : nullptr;
  if (!web) {
    runEditCommand(app, webCommand, widgetAction);
    return;
  }
  const bool undo = g_str_equal(webCommand, WEBKIT_EDITING_COMMAND_UNDO);
  const char* script =
      undo ? "document.dispatchEvent(new CustomEvent('kelvora:undo', {cancelable: true}))"
           : "document.dispatchEvent(new CustomEvent('kelvora:redo', {cancelable: true}))";
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(web), script, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer command) {
        WebKitWebView* view = WEBKIT_WEB_VIEW(source);
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) notCancelled =
            webkit_web_view_evaluate_javascript_finish(view, result, &error);
        if (!notCancelled || !jsc_value_is_boolean(notCancelled) ||
            jsc_value_to_boolean(notCancelled)) {
          webkit_web_view_execute_editing_command(view, static_cast<const char*>(command));
        }
      },
      const_cast<char*>(undo ? WEBKIT_EDITING_COMMAND_UNDO : WEBKIT_EDITING_COMMAND_REDO));
}

void showAboutDialog(GtkApplication* app) {
  const MainMenuConfig& config = configOf(app);
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(dialog, config.appName.c_str());
  if (!config.version.empty()) gtk_about_dialog_set_version(dialog, config.version.c_str());
  gtk_about_dialog_set_logo_icon_name(dialog, kApplicationId);
  if (GtkWindow* parent = activeWindow(app)) {
    gtk_window_set_transient_for(GTK_WINDOW(about), parent);
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  }
  gtk_window_present(GTK_WINDOW(about));
}

struct ActionSpec {
  const char* name;
  void (*activate)(GtkApplication* app);
  const char* accel;  // nullptr: no key
};

const ActionSpec kActions[] = {
    {"about", showAboutDialog, nullptr},
    // Hiding an application on Linux means minimising its windows.
    {"hide",
     [](GtkApplication* app) {
       for (GList* w = gtk_application_get_windows(app); w; w = w->next)
         gtk_window_minimize(GTK_WINDOW(w->data));
     },
     "<Primary>h"},
    {"quit", [](GtkApplication* app) { g_application_quit(G_APPLICATION(app)); }, "<Primary>q"},
    {"undo",
     [](GtkApplication* app) { runHistoryCommand(app, WEBKIT_EDITING_COMMAND_UNDO, "text.undo"); },
     "<Primary>z"},
    {"redo",
     [](GtkApplication* app) { runHistoryCommand(app, WEBKIT_EDITING_COMMAND_REDO, "text.redo"); },
     "<Primary><Shift>z"},
    {"cut",
     [](GtkApplication* app) { runEditCommand(app, WEBKIT_EDITING_COMMAND_CUT, "clipboard.cut"); },
     "<Primary>x"},
    {"copy",
     [](GtkApplication* app) {
       runEditCommand(app, WEBKIT_EDITING_COMMAND_COPY, "clipboard.copy");
     },
     "<Primary>c"},
    {"paste",
     [](GtkApplication* app) {
       runEditCommand(app, WEBKIT_EDITING_COMMAND_PASTE, "clipboard.paste");
     },
     "<Primary>v"},
    {"select-all",
     [](GtkApplication* app) {
       runEditCommand(app, WEBKIT_EDITING_COMMAND_SELECT_ALL, "selection.select-all");
     },
     "<Primary>a"},
    // A fixed target, not the focused widget: the page reloads wherever the focus is.
    {"reload", [](GtkApplication* app) { configOf(app).reloadPage(); }, "<Primary>r"},
    {"fullscreen",
     [](GtkApplication* app) {
       GtkWindow* window = activeWindow(app);
       if (!window) return;
       if (gtk_window_is_fullscreen(window))
         gtk_window_unfullscreen(window);
       else
         gtk_window_fullscreen(window);
     },
     "F11"},
};

void addItem(GMenu* section, const std::string& label, const char* action) {
  g_menu_append(section, label.c_str(), (std::string("app.") + action).c_str());
}

}  // namespace

void installMainMenu(GtkApplication* app, MainMenuConfig config) {
  g_object_set_data_full(G_OBJECT(app), kConfigKey, new MainMenuConfig(std::move(config)),
                         [](gpointer data) { delete static_cast<MainMenuConfig*>(data); });
  const std::string& name = configOf(app).appName;

  for (const ActionSpec& entry : kActions) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(entry.name, nullptr);
    g_signal_connect(action, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer activate) {
                       GApplication* app = g_application_get_default();
                       reinterpret_cast<void (*)(GtkApplication*)>(activate)(GTK_APPLICATION(app));
                     }),
                     reinterpret_cast<gpointer>(entry.activate));
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    const char* accels[] = {entry.accel, nullptr};
    std::string detailed = std::string("app.") + entry.name;
    gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
  }

  // Sections draw the separators: one after About, one after Redo.
  g_autoptr(GMenu) appMenu = g_menu_new();
  g_autoptr(GMenu) aboutSection = g_menu_new();
  addItem(aboutSection, aboutItemTitle(name), "about");
  g_autoptr(GMenu) quitSection = g_menu_new();
  addItem(quitSection, hideItemTitle(name), "hide");
  addItem(quitSection, quitItemTitle(name), "quit");
  g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(aboutSection));
  g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(quitSection));

  g_autoptr(GMenu) editMenu = g_menu_new();
  g_autoptr(GMenu) historySection = g_menu_new();
  addItem(historySection, "撤销", "undo");
  addItem(historySection, "重做", "redo");
  g_autoptr(GMenu) clipboardSection = g_menu_new();
  addItem(clipboardSection, "剪切", "cut");
  addItem(clipboardSection, "复制", "copy");
  addItem(clipboardSection, "粘贴", "paste");
  addItem(clipboardSection, "全选", "select-all");
  g_menu_append_section(editMenu, nullptr, G_MENU_MODEL(historySection));
  g_menu_append_section(editMenu, nullptr, G_MENU_MODEL(clipboardSection));

  g_autoptr(GMenu) viewMenu = g_menu_new();
  addItem(viewMenu, "重新载入", "reload");
  addItem(viewMenu, "进入全屏", "fullscreen");

  g_autoptr(GMenu) menubar = g_menu_new();
  g_menu_append_submenu(menubar, name.c_str(), G_MENU_MODEL(appMenu));
  g_menu_append_submenu(menubar, "编辑", G_MENU_MODEL(editMenu));
  g_menu_append_submenu(menubar, "显示", G_MENU_MODEL(viewMenu));
  gtk_application_set_menubar(app, G_MENU_MODEL(menubar));
}

}  // namespace kelvora
