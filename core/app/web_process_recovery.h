#pragma once
// What the window does when the engine's web process ends under a page: load the entry page
// again, so the page restores itself from web storage; but when it ends again soon after
// such a reload, stop and let the user decide, so a page that brings its process down at
// once never turns into a restart loop. Times come in from the caller; nothing here reads a
// clock.
#include <chrono>
#include <optional>

namespace kelvora {

// Why the web process ended, as the engine reports it.
enum class WebProcessEnd {
  Crashed,              // crashed, or killed from outside
  ExceededMemoryLimit,  // ended by the engine for using too much memory
  EndedByApp,           // the app asked for it (never when the page is wanted)
};

enum class AfterWebProcessEnd {
  Nothing,             // the app itself ended it
  LoadEntryPage,       // load the entry page again, now
  ShowStoppedMessage,  // show the stopped-page message; its button loads the entry page
};

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  // An end this soon after the last reload shows the message instead of reloading again.
  static constexpr std::chrono::seconds kQuietPeriod{60};

  // The web process ended at `now`. A reload this answers counts as a recovery from `now`.
  AfterWebProcessEnd webProcessEnded(WebProcessEnd why, Clock::time_point now);

  // The user asked for the page again from the message, at `now`: that load counts as a
  // recovery too, so a page that ends again at once shows the message again.
  void userReloaded(Clock::time_point now);

 private:
  std::optional<Clock::time_point> lastRecovery_;
};

}  // namespace kelvora
