/*
 * Passes launch files straight through while a page is ready and otherwise collects them until one
 * is.
 */
#include "core/app/launch_file_queue.h"

#include <iterator>
#include <utility>

namespace kelvora {

std::vector<std::string> LaunchFileQueue::add(std::vector<std::string> paths) {
  if (pageReady_) return paths;
  waiting_.insert(waiting_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  return {};
}

std::vector<std::string> LaunchFileQueue::pageLoaded(bool appOwnPage) {
  pageReady_ = appOwnPage;
  if (!pageReady_) return {};
  // Empties the queue as it hands the files over, so a later load doesn't deliver them twice.
  return std::exchange(waiting_, {});
}

void LaunchFileQueue::pageLeft() { pageReady_ = false; }

}  // namespace kelvora
