#pragma once
// The main window's saved frame. X11 and Wayland let the window manager place windows, so
// what outlasts a run is the size and whether the window was maximised or full screen, kept
// in a small key file under $XDG_STATE_HOME named after the window's autosave name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

inline constexpr std::string_view kWindowAutosaveName = "KelvoraMainWindow";

struct WindowState {
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

// Sizes below the window's minimum are raised to it; a file that does not hold a size gives
// nothing, and the window opens at its initial size.
std::optional<WindowState> parseWindowState(std::string_view text, int minWidth, int minHeight);
std::string formatWindowState(const WindowState& state);

// $XDG_STATE_HOME/kelvora/KelvoraMainWindow
std::filesystem::path windowStatePath();

std::optional<WindowState> loadWindowState(int minWidth, int minHeight);
// Best effort: a state that cannot be written is simply not restored next time.
void saveWindowState(const WindowState& state);

}  // namespace kelvora
