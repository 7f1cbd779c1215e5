#include "desktop/modal_alert.h"

#include <deque>
#include <memory>

namespace kelvora {
namespace {

// An alert waiting for its turn. The parent is held weakly: a window that went meanwhile
// leaves the alert without a parent rather than attached to a destroyed one.
struct PendingAlert {
  PendingAlert(GtkWindow* parent, std::string message, std::string detail)
      : message(std::move(message)), detail(std::move(detail)) {
    g_weak_ref_init(&parent_, parent);
  }
  ~PendingAlert() { g_weak_ref_clear(&parent_); }
  PendingAlert(const PendingAlert&) = delete;
  PendingAlert& operator=(const PendingAlert&) = delete;

  GtkWindow* takeParent() { return static_cast<GtkWindow*>(g_weak_ref_get(&parent_)); }

  std::string message;
  std::string detail;

 private:
  GWeakRef parent_;
};

// Main thread only, like every GTK call.
std::deque<std::unique_ptr<PendingAlert>>& waiting() {
  static std::deque<std::unique_ptr<PendingAlert>> alerts;
  return alerts;
}
bool gShowing = false;

void showNext() {
  if (gShowing || waiting().empty()) return;
  std::unique_ptr<PendingAlert> alert = std::move(waiting().front());
  waiting().pop_front();
  gShowing = true;

  GtkWindow* parent = alert->takeParent();  // a new reference, or null
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", alert->message.c_str());
  if (parent) g_object_unref(parent);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert->detail.c_str());
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer) {
                     gtk_window_destroy(GTK_WINDOW(dialog));
                   }),
                   nullptr);
  // Answered, or taken down with its parent: the next one gets its turn once this one's
  // teardown is over.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     gShowing = false;
                     g_idle_add_once([](gpointer) { showNext(); }, nullptr);
                   }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void showModalAlert(GtkWindow* parent, const std::string& message, const std::string& detail) {
  waiting().push_back(std::make_unique<PendingAlert>(parent, message, detail));
  showNext();
}

}  // namespace kelvora
