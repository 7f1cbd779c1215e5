// The page comes back by itself when its web process ends (a crash, the memory limit, a kill):
// the entry page loads again and restores itself from web storage, while the app, its server
// and its downloads carry on. When the process ends again soon after, the window shows a short
// message with a button in place of the page instead, so a page that brings its process down
// at once is never reloaded in a loop (core/app/web_process_recovery.h decides). The page's
// open dialogs close with it, each in its own glue.
#include "core/app/stopped_page_texts.h"
#include "core/app/web_process_recovery.h"
#include "delegate/app_delegate.h"

namespace kelvora {
namespace {

constexpr char kPageChild[] = "page";
constexpr char kStoppedChild[] = "stopped";

WebProcessEnd endOf(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return WebProcessEnd::ExceededMemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return WebProcessEnd::EndedByApp;
    case WEBKIT_WEB_PROCESS_CRASHED:
      break;
  }
  return WebProcessEnd::Crashed;
}

GtkWidget* label(const char* text, const char* styleClass) {
  GtkWidget* widget = gtk_label_new(text);
  gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
  gtk_widget_add_css_class(widget, styleClass);
  return widget;
}

}  // namespace

GtkWidget* AppDelegate::buildContent() {
  content_ = GTK_STACK(gtk_stack_new());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(box), label(stopped_page_texts::kTitle, "title-2"));
  gtk_box_append(GTK_BOX(box), label(stopped_page_texts::kDetail, "dim-label"));
  GtkWidget* button = gtk_button_new_with_label(stopped_page_texts::kReloadButton);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(button, 12);
  gtk_widget_add_css_class(button, "suggested-action");
  g_signal_connect_swapped(button, "clicked",
                           G_CALLBACK(+[](AppDelegate* self) { self->reloadFromStoppedMessage(); }),
                           this);
  gtk_box_append(GTK_BOX(box), button);
  gtk_stack_add_named(content_, GTK_WIDGET(web_), kPageChild);
  gtk_stack_add_named(content_, box, kStoppedChild);
  gtk_stack_set_visible_child_name(content_, kPageChild);
  // Hidden, not only behind the page: assistive technology does not read it out.
  gtk_widget_set_visible(box, FALSE);
  return GTK_WIDGET(content_);
}

void AppDelegate::webProcessTerminated(WebKitWebProcessTerminationReason reason) {
  // Before the first page there is nothing to bring back.
  if (entryURL_.empty()) return;
  switch (recovery_.webProcessEnded(endOf(reason), WebProcessRecovery::Clock::now())) {
    case AfterWebProcessEnd::Nothing:
      return;
    case AfterWebProcessEnd::LoadEntryPage:
      loadEntryPage();
      return;
    case AfterWebProcessEnd::ShowStoppedMessage: {
      GtkWidget* message = gtk_stack_get_child_by_name(content_, kStoppedChild);
      gtk_widget_set_visible(message, TRUE);
      gtk_stack_set_visible_child(content_, message);
      // The button takes the keyboard: Return brings the page back.
      gtk_widget_child_focus(gtk_stack_get_visible_child(content_), GTK_DIR_TAB_FORWARD);
      return;
    }
  }
}

bool AppDelegate::showsStoppedMessage() const {
  return content_ && g_strcmp0(gtk_stack_get_visible_child_name(content_), kStoppedChild) == 0;
}

void AppDelegate::reloadFromStoppedMessage() {
  recovery_.userReloaded(WebProcessRecovery::Clock::now());
  gtk_stack_set_visible_child_name(content_, kPageChild);
  gtk_widget_set_visible(gtk_stack_get_child_by_name(content_, kStoppedChild), FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(web_));
  loadEntryPage();
}

}  // namespace kelvora
