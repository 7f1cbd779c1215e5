/*
 * Accepts a chosen file by its name's suffix or, failing that, by its GIO content type; either one
 * is enough.
 */
#include "core/webview/open_panel_filter.h"

#include <gio/gio.h>

#include <string>

#include "core/base/ascii_case.h"

namespace kelvora {
namespace {

// Compares everything after the last dot: "a.tar.PNG" matches "png", but a file named just "png"
// does not.
bool hasSuffix(std::string_view name, std::string_view suffix) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return equalsIgnoringAsciiCase(name.substr(dot + 1), suffix);
}

}  // namespace

bool isOpenPanelFile(std::string_view name, std::string_view contentType) {
  for (std::string_view suffix : kOpenPanelSuffixes) {
    if (hasSuffix(name, suffix)) return true;
  }
  if (contentType.empty()) return false;
  const std::string type(contentType);
  for (std::string_view allowed : kOpenPanelMimeTypes) {
    // A type GIO cannot map comes back null and is skipped.
    g_autofree char* allowedType = g_content_type_from_mime_type(std::string(allowed).c_str());
    if (allowedType && g_content_type_is_a(type.c_str(), allowedType)) return true;
  }
  return false;
}

}  // namespace kelvora
