#include "core/app/web_process_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvora {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Action = AfterWebProcessEnd;
using End = WebProcessEnd;

// One event of a run: the web process ended (and what the window must do), or the user
// pressed the message's button.
struct Event {
  milliseconds at;
  enum { Ended, UserReload } kind;
  End why = End::Crashed;
  Action expected = Action::Nothing;
};

Event ended(milliseconds at, Action expected, End why = End::Crashed) {
  return {at, Event::Ended, why, expected};
}
Event userReload(milliseconds at) { return {at, Event::UserReload}; }

TEST(WebProcessRecovery, ReloadsOnceAMinuteAndOtherwiseShowsTheMessage) {
  const seconds minute = WebProcessRecovery::kQuietPeriod;
  struct Case {
    std::string name;
    std::vector<Event> events;
  } cases[] = {
      {"first end reloads", {ended(seconds(5), Action::LoadEntryPage)}},
      {"memory limit reloads too",
       {ended(seconds(5), Action::LoadEntryPage, End::ExceededMemoryLimit)}},
      {"second end within the minute shows the message",
       {ended(seconds(0), Action::LoadEntryPage), ended(seconds(59), Action::ShowStoppedMessage)}},
      {"the minute is counted from the reload, not from the start",
       {ended(seconds(100), Action::LoadEntryPage),
        ended(seconds(130), Action::ShowStoppedMessage)}},
      {"just inside the minute",
       {ended(seconds(0), Action::LoadEntryPage),
        ended(minute - milliseconds(1), Action::ShowStoppedMessage)}},
      {"a full minute later reloads again",
       {ended(seconds(0), Action::LoadEntryPage), ended(minute, Action::LoadEntryPage),
        ended(minute + seconds(10), Action::ShowStoppedMessage)}},
      {"the message does not count as a recovery: still no loop",
       {ended(seconds(0), Action::LoadEntryPage), ended(seconds(10), Action::ShowStoppedMessage),
        ended(seconds(20), Action::ShowStoppedMessage)}},
      {"the button's load counts from the press",
       {ended(seconds(0), Action::LoadEntryPage), ended(seconds(10), Action::ShowStoppedMessage),
        userReload(seconds(300)), ended(seconds(330), Action::ShowStoppedMessage),
        userReload(seconds(400)), ended(seconds(500), Action::LoadEntryPage)}},
      {"an end the app asked for changes nothing",
       {ended(seconds(0), Action::Nothing, End::EndedByApp),
        ended(seconds(1), Action::LoadEntryPage),
        ended(seconds(2), Action::Nothing, End::EndedByApp),
        ended(seconds(3), Action::ShowStoppedMessage)}},
  };
  const WebProcessRecovery::Clock::time_point start{seconds(1000)};
  for (const Case& c : cases) {
    WebProcessRecovery recovery;
    for (size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      if (e.kind == Event::UserReload) {
        recovery.userReloaded(start + e.at);
        continue;
      }
      EXPECT_EQ(recovery.webProcessEnded(e.why, start + e.at), e.expected)
          << c.name << ", event " << i;
    }
  }
}

}  // namespace
}  // namespace kelvora
