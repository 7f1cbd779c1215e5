#pragma once
// What the app's own page is doing right now, as the web-process extension reports it: its
// main frame's document (of the app's origin) is inside its own call of print(), open() or a
// pointer-lock or full-screen request. The engine's requests for a dialog, a window or a
// permission name no frame; one that arrives while such a call runs is that call's, anything
// else came from another document (an embedded frame of another origin) and is refused.
//
// The extension's reports and the engine's requests travel the same ordered channel from the
// web process, and a page's scripts run one at a time, so nothing of another frame can come
// between a call's begin and its end.
#include <map>
#include <optional>
#include <string_view>

namespace kelvora {

enum class AppPageCall { Print, Open, PointerLock, Fullscreen };

// The call named in the extension's report, if it is one of these.
std::optional<AppPageCall> appPageCallNamed(std::string_view name);

class AppPageCalls {
 public:
  void began(AppPageCall call);
  void ended(AppPageCall call);
  // One request per call: true when a call of this kind runs and has not been used.
  bool take(AppPageCall call);

 private:
  // Per kind: how many calls run, and how many of them a request has used.
  struct Running {
    int open = 0;
    int used = 0;
  };
  std::map<AppPageCall, Running> running_;
};

}  // namespace kelvora
