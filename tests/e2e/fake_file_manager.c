/* A stand-in file manager for the end-to-end tests: owns org.freedesktop.FileManager1 on
 * the session bus and appends each call as "<method> <uri>" lines to the file named by
 * argv[1]. Prints "ready" once the name is owned. */
#include <gio/gio.h>
#include <stdio.h>

/* The three methods share one signature, a list of URIs and a startup id, so a single handler can
   unpack them all. GDBus rejects calls whose arguments do not match this description before they
   reach it. */
static const char kInterface[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

static const char* log_path;

/* Writes one line per URI, so ShowItems with two URIs adds two lines. The log is closed before the
   reply is sent, so a caller that waits for the reply can read its lines. If the log cannot be
   opened, the call is still answered. */
static void method_call(GDBusConnection* bus, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)data;
  FILE* log = fopen(log_path, "a");
  g_autoptr(GVariantIter) uris = NULL;
  const char* startup_id = NULL;
  g_variant_get(params, "(as&s)", &uris, &startup_id);
  const char* uri;
  while (g_variant_iter_next(uris, "&s", &uri)) {
    if (log) fprintf(log, "%s %s\n", method, uri);
  }
  if (log) fclose(log);
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static const GDBusInterfaceVTable kVTable = {method_call, NULL, NULL, {0}};

static void register_object(GDBusConnection* bus, GDBusNodeInfo* node) {
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                    &kVTable, NULL, NULL, NULL);
}

static void name_acquired(GDBusConnection* bus, const char* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  /* Output to a pipe is buffered in blocks; without the flush, a test waiting for this line would
     not see it. */
  fflush(stdout);
}

/* Also runs when the name could not be taken at all, because the request does not queue behind
   another owner. */
static void name_lost(GDBusConnection* bus, const char* name, gpointer loop) {
  (void)bus, (void)name;
  g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  log_path = argv[1];
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kInterface, NULL);
  g_autoptr(GMainLoop) loop = g_main_loop_new(NULL, FALSE);
  /* The object goes up before the name is taken, so no call finds it missing. */
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (!bus) return 1;
  register_object(bus, node);
  guint owner = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1",
                                             G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, name_acquired,
                                             name_lost, loop, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  /* The loop ends only through name_lost, so getting here counts as failure; in normal use the
     process runs until it is killed. */
  return 1;
}
