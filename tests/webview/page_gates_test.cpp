#include "core/webview/app_page_calls.h"
#include "core/webview/user_gesture_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using namespace std::chrono_literals;

PressClock::time_point at(std::chrono::milliseconds ms) { return PressClock::time_point(ms); }

// One step of the user's or a document's: a press or release, or a request that may take the
// last press, with what the gate must answer.
struct Step {
  enum Kind { Button, KeyDown, KeyUp, FocusLost, Fresh, ForPage } kind;
  std::chrono::milliseconds time = 0ms;  // of the press, or of the request's start
  unsigned key = 0;
  bool engineSawGesture = true;  // ForPage only
  bool expected = false;         // Fresh and ForPage only
};

struct GateCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(UserGestureGate, OnePressOneURL) {
  using S = Step;
  const GateCase cases[] = {
      {"no press", {{S::Fresh, 0ms}, {S::ForPage, 0ms}}},
      {"a click hands over one URL, the next request of the burst none",
       {{S::Button, 1000ms},
        {S::Fresh, 1100ms, 0, true, true},
        {S::Fresh, 1100ms},
        {S::Fresh, 1200ms}}},
      {"a frame's request a second after the press is still fresh, later it is not",
       {{S::Button, 0ms},
        {S::Fresh, 1000ms, 0, true, true},
        {S::Button, 2000ms},
        {S::Fresh, 3001ms}}},
      {"a press after the request started does not count",
       {{S::Button, 5000ms}, {S::Fresh, 4999ms}, {S::Fresh, 5000ms, 0, true, true}}},
      {"a stale press still serves the app's own page once",
       {{S::Button, 0ms},
        {S::Fresh, 5000ms},
        {S::ForPage, 5000ms, 0, true, true},
        {S::ForPage, 5001ms}}},
      {"the app's page needs the engine's gesture too",
       {{S::Button, 0ms}, {S::ForPage, 10ms, 0, false, false}, {S::ForPage, 20ms, 0, true, true}}},
      {"presses do not add up",
       {{S::Button, 0ms}, {S::Button, 10ms}, {S::Fresh, 20ms, 0, true, true}, {S::Fresh, 30ms}}},
      {"a held key is one press: its repeats arm nothing",
       {{S::KeyDown, 0ms, 38},
        {S::Fresh, 10ms, 0, true, true},
        {S::KeyDown, 500ms, 38},
        {S::Fresh, 510ms},
        {S::KeyDown, 530ms, 38},
        {S::ForPage, 540ms},
        {S::KeyUp, 900ms, 38},
        {S::KeyDown, 1000ms, 38},
        {S::Fresh, 1010ms, 0, true, true}}},
      {"another key while one is held is a press",
       {{S::KeyDown, 0ms, 38},
        {S::Fresh, 1ms, 0, true, true},
        {S::KeyDown, 100ms, 40},
        {S::Fresh, 101ms, 0, true, true}}},
      {"a key whose release went elsewhere presses again once the view lost the keyboard",
       {{S::KeyDown, 0ms, 38},
        {S::Fresh, 1ms, 0, true, true},
        {S::FocusLost},
        {S::KeyDown, 3000ms, 38},
        {S::Fresh, 3001ms, 0, true, true}}},
  };
  for (const auto& c : cases) {
    UserGestureGate gate;
    int index = 0;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::Button:
          gate.buttonPressed(at(step.time));
          break;
        case Step::KeyDown:
          gate.keyPressed(step.key, at(step.time));
          break;
        case Step::KeyUp:
          gate.keyReleased(step.key);
          break;
        case Step::FocusLost:
          gate.keysLost();
          break;
        case Step::Fresh:
          EXPECT_EQ(gate.takeFresh(at(step.time)), step.expected) << c.name << ", step " << index;
          break;
        case Step::ForPage:
          EXPECT_EQ(gate.takeForPage(step.engineSawGesture), step.expected)
              << c.name << ", step " << index;
          break;
      }
      ++index;
    }
  }
}

TEST(NavigationStarts, LatestStartOfTheLastFew) {
  NavigationStarts starts;
  EXPECT_EQ(starts.of("http://127.0.0.2/a"), std::nullopt);
  starts.started("http://127.0.0.2/a", at(10ms));
  starts.started("http://127.0.0.2/b", at(20ms));
  starts.started("http://127.0.0.2/a", at(30ms));
  EXPECT_EQ(starts.of("http://127.0.0.2/a"), at(30ms));
  EXPECT_EQ(starts.of("http://127.0.0.2/b"), at(20ms));
  for (int i = 0; i < 16; ++i) starts.started("http://127.0.0.2/" + std::to_string(i), at(40ms));
  EXPECT_EQ(starts.of("http://127.0.0.2/a"), std::nullopt) << "dropped out";
}

TEST(AppPageCalls, OneRequestPerRunningCallOfItsKind) {
  AppPageCalls calls;
  EXPECT_FALSE(calls.take(AppPageCall::Print)) << "no call runs";
  calls.began(AppPageCall::Print);
  EXPECT_FALSE(calls.take(AppPageCall::PointerLock)) << "another kind";
  EXPECT_TRUE(calls.take(AppPageCall::Print));
  EXPECT_FALSE(calls.take(AppPageCall::Print)) << "one request per call";
  calls.ended(AppPageCall::Print);
  EXPECT_FALSE(calls.take(AppPageCall::Print)) << "the call has ended";

  // A call nested in another (a handler the first one ran) has a request of its own.
  calls.began(AppPageCall::Open);
  calls.began(AppPageCall::Open);
  EXPECT_TRUE(calls.take(AppPageCall::Open));
  EXPECT_TRUE(calls.take(AppPageCall::Open));
  EXPECT_FALSE(calls.take(AppPageCall::Open));
  calls.ended(AppPageCall::Open);
  EXPECT_FALSE(calls.take(AppPageCall::Open)) << "the outer call's request was used inside";
  calls.ended(AppPageCall::Open);
  calls.ended(AppPageCall::Open);  // an unmatched end changes nothing
  calls.began(AppPageCall::Open);
  EXPECT_TRUE(calls.take(AppPageCall::Open));
}

TEST(AppPageCalls, OnlyKnownCallNames) {
  EXPECT_EQ(appPageCallNamed("print"), AppPageCall::Print);
  EXPECT_EQ(appPageCallNamed("open"), AppPageCall::Open);
  EXPECT_EQ(appPageCallNamed("pointer-lock"), AppPageCall::PointerLock);
  EXPECT_EQ(appPageCallNamed("fullscreen"), AppPageCall::Fullscreen);
  for (const char* name : {"", "Print", "geolocation", "print "})
    EXPECT_EQ(appPageCallNamed(name), std::nullopt) << name;
}

}  // namespace
}  // namespace kelvora
