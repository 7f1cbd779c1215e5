#pragma once
// Files the desktop asked the app to open ("kelvora FILE", or a file manager's "open with"),
// held until a page of the app's own origin has loaded and can take them. A launch before the
// first page, during a reload or while the page comes back after its web process ended waits
// for that page; a launch into a loaded page goes to it at once.
#include <string>
#include <vector>

namespace kelvora {

class LaunchFileQueue {
 public:
  // Files of one launch, in the order given. Returns what goes to the page now (all of them
  // when it is ready, else nothing: they wait).
  std::vector<std::string> add(std::vector<std::string> paths);

  // The main frame finished loading a document; `appOwnPage` says whether it is of the app's
  // own origin. Returns the waiting files when it is, in the order they came.
  std::vector<std::string> pageLoaded(bool appOwnPage);

  // The page went away: a new main-frame load began, or its web process ended.
  void pageLeft();

 private:
  bool pageReady_ = false;
  std::vector<std::string> waiting_;
};

}  // namespace kelvora
