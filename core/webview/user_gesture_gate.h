#pragma once
// The user's presses in the view, each good for one URL handed to the desktop. What the engine
// counts as a user gesture is no such gate: it keeps a frame's click alive for seconds and
// counts every key auto-repeat as a new activation. Times are passed in, so the rules are
// plain functions of what happened when.
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kelvora {

using PressClock = std::chrono::steady_clock;

class UserGestureGate {
 public:
  // How long before its request started a press may lie for a request the app's own page did
  // not make (an embedded frame of another origin, a link in it).
  static constexpr std::chrono::milliseconds kFreshPress{1000};

  // A key went down. A key that is already down is repeating: no new press.
  void keyPressed(unsigned keycode, PressClock::time_point at);
  void keyReleased(unsigned keycode);
  // The view lost the keyboard: releases now go elsewhere, so no key counts as held.
  void keysLost() { keysDown_.clear(); }
  // A pointer button or a touch went down.
  void buttonPressed(PressClock::time_point at) { press_ = at; }

  // For the app's own page: the last press, unused, and the engine also counts the request as
  // the user's. Takes the press.
  bool takeForPage(bool engineSawGesture);
  // For everyone else: the last press, unused, at most kFreshPress before the request started
  // (and not after it). Takes the press.
  bool takeFresh(PressClock::time_point requestStarted);

 private:
  std::optional<PressClock::time_point> press_;  // the last press, until a URL takes it
  std::set<unsigned> keysDown_;
};

// When the last few navigations to each URL started: the view's navigation decision, which
// comes before the request leaves (and before the engine starts a new web process for another
// site, which can take seconds).
class NavigationStarts {
 public:
  void started(std::string url, PressClock::time_point at);
  // The latest start of a navigation to url, if one of the last few.
  std::optional<PressClock::time_point> of(std::string_view url) const;

 private:
  std::deque<std::pair<std::string, PressClock::time_point>> starts_;
};

}  // namespace kelvora
