/*
 * Turns the main window's size and flags into key-file text and back, and keeps that text in one
 * file. Loading reads the whole file and hands it to the parser; saving makes the directory,
 * formats the state and writes it. Parser and formatter share the group and key names, so a name
 * changed in one must change in the other.
 */
#include "core/app/window_state.h"

#include <glib.h>

#include <algorithm>

namespace kelvora {
namespace {

constexpr const char* kGroup = "KelvoraMainWindow";
// Larger than any screen; a value beyond it is a damaged file, not a size.
constexpr int kLargestSize = 100000;

}  // namespace

std::optional<WindowState> parseWindowState(std::string_view text, int minWidth, int minHeight) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  g_autoptr(GError) widthError = nullptr;
  g_autoptr(GError) heightError = nullptr;
  int width = g_key_file_get_integer(file, kGroup, "width", &widthError);
  int height = g_key_file_get_integer(file, kGroup, "height", &heightError);
  // One bad dimension drops the whole state, flags included: width 900 with height 0 gives
  // nothing.
  if (widthError || heightError || width <= 0 || height <= 0 || width > kLargestSize ||
      height > kLargestSize)
    return std::nullopt;
  WindowState state;
  // Raised only after the checks: with a minimum of 480, a saved 300 loads as 480, while a saved 0
  // has already been refused.
  state.width = std::max(width, minWidth);
  state.height = std::max(height, minHeight);
  // A missing or damaged flag reads as false.
  state.maximized = g_key_file_get_boolean(file, kGroup, "maximized", nullptr);
  state.fullscreen = g_key_file_get_boolean(file, kGroup, "fullscreen", nullptr);
  return state;
}

std::string formatWindowState(const WindowState& state) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_key_file_set_integer(file, kGroup, "width", state.width);
  g_key_file_set_integer(file, kGroup, "height", state.height);
  g_key_file_set_boolean(file, kGroup, "maximized", state.maximized);
  g_key_file_set_boolean(file, kGroup, "fullscreen", state.fullscreen);
  g_autofree gchar* data = g_key_file_to_data(file, nullptr, nullptr);
  // The returned string copies the text before g_autofree releases the buffer.
  return data;
}

std::filesystem::path windowStatePath() {
  return std::filesystem::path(g_get_user_state_dir()) / "kelvora" / kWindowAutosaveName;
}

std::optional<WindowState> loadWindowState(int minWidth, int minHeight) {
  g_autofree gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(windowStatePath().c_str(), &contents, &length, nullptr))
    return std::nullopt;
  return parseWindowState(std::string_view(contents, length), minWidth, minHeight);
}

void saveWindowState(const WindowState& state) {
  auto path = windowStatePath();
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0) return;
  auto text = formatWindowState(state);
  // GLib writes a temporary file and renames it over the old one, so a reader doesn't meet a
  // half-written state.
  g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace kelvora
