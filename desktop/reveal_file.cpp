/*
 * Asks for the session bus, then calls the file manager on it, each step in the callback of the
 * one before; when either fails, the folder opens instead. One GFile reference goes along as user
 * data, and each callback releases the one it receives.
 */
#include "desktop/reveal_file.h"

#include "desktop/open_uri.h"

#include <gio/gio.h>

namespace kelvora {
namespace {

void openContainingFolder(GFile* file) {
  g_autoptr(GFile) folder = g_file_get_parent(file);
  // The root directory has no parent, so nothing opens for it.
  if (!folder) return;
  g_autofree char* uri = g_file_get_uri(folder);
  // Nothing is shown when no handler takes the folder either.
  openWithDefaultHandler(uri);
}

void showItemsDone(GObject* bus, GAsyncResult* result, gpointer data) {
  g_autoptr(GFile) file = G_FILE(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) openContainingFolder(file);
}

void busReady(GObject*, GAsyncResult* result, gpointer data) {
  g_autoptr(GFile) file = G_FILE(data);
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, nullptr);
  if (!bus) {
    openContainingFolder(file);
    return;
  }
  g_autofree char* uri = g_file_get_uri(file);
  const char* uris[] = {uri, nullptr};
  // Any error, including no file manager on the bus, falls back to opening the folder.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), G_VARIANT_TYPE_UNIT,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, showItemsDone, g_object_ref(file));
}

}  // namespace

void revealFile(const std::string& path) {
  // Not released here: busReady takes this reference over, and gives showItemsDone one of its own.
  GFile* file = g_file_new_for_path(path.c_str());
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, busReady, file);
}

}  // namespace kelvora
