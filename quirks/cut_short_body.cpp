/*
 * Looks libsoup's message up in libsoup's own translation domain; without a translation the
 * English text comes back.
 */
#include "quirks/cut_short_body.h"

#include <glib.h>

namespace kelvora {

std::string cutShortBodyDescription() {
  return g_dgettext("libsoup-3.0", "Connection terminated unexpectedly");
}

}  // namespace kelvora
