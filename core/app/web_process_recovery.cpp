/*
 * Chooses between reloading and stopping by the time since the last recovery.
 */
#include "core/app/web_process_recovery.h"

namespace kelvora {

AfterWebProcessEnd WebProcessRecovery::webProcessEnded(WebProcessEnd why, Clock::time_point now) {
  if (why == WebProcessEnd::EndedByApp) return AfterWebProcessEnd::Nothing;
  // After a recovery at 0 s, an end at 59 s shows the message and one at 60 s reloads.
  if (lastRecovery_ && now - *lastRecovery_ < kQuietPeriod)
    return AfterWebProcessEnd::ShowStoppedMessage;
  lastRecovery_ = now;
  return AfterWebProcessEnd::LoadEntryPage;
}

void WebProcessRecovery::userReloaded(Clock::time_point now) { lastRecovery_ = now; }

}  // namespace kelvora
