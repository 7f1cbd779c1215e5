/* A Secret Service on the test's session bus whose one item sits in a locked keyring: every
 * lookup needs the unlock prompt, and the prompt completes only once a gate file exists (it
 * may never come), as when a person types the keyring password late or never. The item is
 * then given out with the "plain" algorithm, whatever was asked for.
 *   slow_secret_service SECRET GATE_FILE */
#include <gio/gio.h>

/* Plays the keyring's side of a secret lookup on one main loop, with its state in these globals.
   main registers the service and prompt objects first and requests the bus name last, so a client
   that waits for the name finds both objects ready. SearchItems reports the item as locked, Unlock
   answers with a prompt path, and Prompt only raises a flag. A timer sees the flag and the gate
   file together and emits Completed, after which a client goes on to GetSecrets. */
static const char* secret;
static const char* gate;
static GDBusConnection* bus;
/* True from a Prompt call until Completed goes out. A second Prompt in between adds nothing: one
   signal answers both. */
static gboolean prompted;

/* GDBus checks each call against this XML before method_call runs, so answer can read arguments
   without checking their types. The order of the interfaces matters, as main picks them by index. */
static const char introspection[] =
    "<node>"
    " <interface name='org.freedesktop.Secret.Service'>"
    "  <method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
    "   <arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
    "  <method name='SearchItems'><arg type='a{ss}' direction='in'/>"
    "   <arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
    "  <method name='Unlock'><arg type='ao' direction='in'/>"
    "   <arg type='ao' direction='out'/><arg type='o' direction='out'/></method>"
    "  <method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>"
    "   <arg type='a{o(oayays)}' direction='out'/></method>"
    " </interface>"
    " <interface name='org.freedesktop.Secret.Prompt'>"
    "  <method name='Prompt'><arg type='s' direction='in'/></method>"
    "  <method name='Dismiss'/>"
    "  <signal name='Completed'><arg type='b'/><arg type='v'/></signal>"
    " </interface>"
    "</node>";

#define SESSION "/org/freedesktop/secrets/session/s1"
#define ITEM "/org/freedesktop/secrets/collection/login/1"
#define PROMPT "/org/freedesktop/secrets/prompt/p1"

/* The secret goes out as its bytes without the closing NUL, so "abc" becomes three. The parameters
   array has length zero. The result is floating, and the container it is added to takes it over. */
static GVariant* secret_value(void) {
  return g_variant_new(
      "(o@ay@ays)", SESSION, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret, strlen(secret), 1), "text/plain");
}

/* Each branch replies exactly once, because the return functions also take over the invocation.
   The method name alone decides, which works while the two interfaces share no method name. */
static void answer(GDBusMethodInvocation* call) {
  const char* method = g_dbus_method_invocation_get_method_name(call);
  GVariant* in = g_dbus_method_invocation_get_parameters(call);
  if (g_str_equal(method, "OpenSession")) {
    const char* algorithm = NULL;
    /* "&s" borrows the string from the parameters, so it is not freed and must not be used after
       the reply. */
    g_variant_get_child(in, 0, "&s", &algorithm);
    if (!g_str_equal(algorithm, "plain")) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                                 "plain only");
      return;
    }
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(vo)", g_variant_new_string(""), SESSION));
  } else if (g_str_equal(method, "SearchItems")) {
    /* The first array lists unlocked matches, the second locked ones. The attributes searched for
       are not looked at, so any search finds the item. */
    const char* items[] = {ITEM, NULL};
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(^ao^ao)", (const char*[]){NULL}, items));
  } else if (g_str_equal(method, "Unlock")) {
    /* Nothing was unlocked at once, and a prompt path other than "/" tells the client to call
       Prompt and wait for its signal. */
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(^aoo)", (const char*[]){NULL}, PROMPT));
  } else if (g_str_equal(method, "Prompt")) {
    /* The reply goes out at once and the timer does the waiting, so the loop can answer other
       calls while the gate is shut. */
    prompted = TRUE;
    g_dbus_method_invocation_return_value(call, NULL);
  } else if (g_str_equal(method, "Dismiss")) {
    g_dbus_method_invocation_return_value(call, NULL);
  } else {
    /* GetSecrets is the one declared method left for this branch. The paths asked for are ignored. */
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a{o(oayays)}"));
    g_variant_builder_add(&found, "{o@(oayays)}", ITEM, secret_value());
    /* g_variant_new takes the builder's contents, so no end or clear call is needed. */
    g_dbus_method_invocation_return_value(call, g_variant_new("(a{o(oayays)})", &found));
  }
}

static gboolean open_gate(gpointer unused) {
  (void)unused;
  if (!prompted || !g_file_test(gate, G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
  /* Cleared so that the next tick does not signal again. The timer stays, so a later Prompt is
     completed too, within about 100 ms if the gate file is still there. */
  prompted = FALSE;
  const char* items[] = {ITEM, NULL};
  /* FALSE means the prompt was not dismissed, and the variant carries the unlocked paths. With no
     destination the signal goes to every subscriber. */
  g_dbus_connection_emit_signal(bus, NULL, PROMPT, "org.freedesktop.Secret.Prompt", "Completed",
                                g_variant_new("(bv)", FALSE, g_variant_new_objv(items, -1)), NULL);
  return G_SOURCE_CONTINUE;
}

/* Runs in the default main context, like open_gate, so the globals need no lock. */
static void method_call(GDBusConnection* c, const char* sender, const char* path, const char* iface,
                        const char* method, GVariant* in, GDBusMethodInvocation* call,
                        gpointer unused) {
  (void)c, (void)sender, (void)path, (void)iface, (void)method, (void)in, (void)unused;
  answer(call);
}

static const GDBusInterfaceVTable vtable = {method_call, NULL, NULL, {0}};

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: %s SECRET GATE_FILE\n", argv[0]);
    return 2;
  }
  secret = argv[1];
  gate = argv[2];
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
  g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", node->interfaces[0], &vtable,
                                    NULL, NULL, &error);
  g_dbus_connection_register_object(bus, PROMPT, node->interfaces[1], &vtable, NULL, NULL, &error);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4 /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
  /* 1 means this process now owns the name. A failed call leaves 0, and a name already taken gives
     another value. Both end the program, so a test does not wait on a service that is not this
     one. */
  guint32 result = 0;
  if (owned) g_variant_get(owned, "(u)", &result);
  if (result != 1) {
    g_printerr("cannot own org.freedesktop.secrets\n");
    return 1;
  }
  g_timeout_add(100, open_gate, NULL);
  /* Nothing quits the loop: the process runs until it is killed or the session bus goes away. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
