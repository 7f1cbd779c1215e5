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
  if (!press_ || *press_ > requestStarted || requestStarted - *press_ > kFreshPress) return false;
  press_.reset();
  return true;
}

}  // namespace kelvora
