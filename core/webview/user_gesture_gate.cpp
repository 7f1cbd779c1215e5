/*
 * Keeps the latest press until one request takes it, and the start times of the last 16
 * navigations, to be looked up by URL.
 */
#include "core/webview/user_gesture_gate.h"

#include <utility>

namespace kelvora {

void UserGestureGate::keyPressed(unsigned keycode, PressClock::time_point at) {
  if (keysDown_.insert(keycode).second) press_ = at;
}

void UserGestureGate::keyReleased(unsigned keycode) { keysDown_.erase(keycode); }

bool UserGestureGate::takeForPage(bool engineSawGesture) {
  if (!engineSawGesture || !press_) return false;
  press_.reset();
  return true;
}

bool UserGestureGate::takeFresh(PressClock::time_point requestStarted) {
  // A press at 5.0 s serves a request started at 6.0 s but not one at 6.001 s; a refusal leaves
  // the press in place.
  if (!press_ || *press_ > requestStarted || requestStarted - *press_ > kFreshPress) return false;
  press_.reset();
  return true;
}

namespace {
constexpr std::size_t kStartsKept = 16;
}  // namespace

void NavigationStarts::started(std::string url, PressClock::time_point at) {
  if (starts_.size() == kStartsKept) starts_.pop_front();
  starts_.emplace_back(std::move(url), at);
}

std::optional<PressClock::time_point> NavigationStarts::of(std::string_view url) const {
  // Newest first: a URL started twice gives its later time.
  for (auto it = starts_.rbegin(); it != starts_.rend(); ++it) {
    if (it->first == url) return it->second;
  }
  return std::nullopt;
}

}  // namespace kelvora
