/*
 * Counts, per kind of call, how many are running and how many a request has already claimed. began
 * and ended bracket a call and take claims one in between; a kind with nothing running has no map
 * entry.
 */
#include "core/webview/app_page_calls.h"

#include <array>
#include <utility>

namespace kelvora {

std::optional<AppPageCall> appPageCallNamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, AppPageCall>, 4> kNames = {{
      {"print", AppPageCall::Print},
      {"open", AppPageCall::Open},
      {"pointer-lock", AppPageCall::PointerLock},
      {"fullscreen", AppPageCall::Fullscreen},
  }};
  for (const auto& [text, call] : kNames) {
    if (text == name) return call;
  }
  return std::nullopt;
}

void AppPageCalls::began(AppPageCall call) { ++running_[call].open; }

void AppPageCalls::ended(AppPageCall call) {
  auto found = running_.find(call);
  if (found == running_.end()) return;
  // A call nested in another ends first; uses beyond the calls still running are forgotten.
  if (--found->second.open <= 0) {
    running_.erase(found);
  } else if (found->second.used > found->second.open) {
    // With two nested calls both used, the inner one's end turns 2 and 2 into 1 and 1, so the
    // outer cannot be claimed again.
    found->second.used = found->second.open;
  }
}

bool AppPageCalls::take(AppPageCall call) {
  auto found = running_.find(call);
  if (found == running_.end() || found->second.used >= found->second.open) return false;
  ++found->second.used;
  return true;
}

}  // namespace kelvora
