#pragma once
// The file server holds a descriptor per connection and per file it sends, and the web engine
// holds its own; the usual soft limit of 1024 runs out long before the hard limit does.
#include <sys/resource.h>

namespace kelvora {

// Raises the process's soft open-file limit to its hard limit. Leaves it as it is when that
// fails; nothing depends on more than the soft limit.
inline void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kelvora
