#include "core/app/launch_file_queue.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

using Paths = std::vector<std::string>;

TEST(LaunchFileQueue, FilesWaitForAPageOfTheAppAndGoOnce) {
  LaunchFileQueue queue;
  // First start: the launch comes before any page.
  EXPECT_EQ(queue.add({"/home/u/a.kelvora", "/home/u/b.json"}), Paths{});
  // A document of another origin cannot take them.
  EXPECT_EQ(queue.pageLoaded(false), Paths{});
  EXPECT_EQ(queue.pageLoaded(true), (Paths{"/home/u/a.kelvora", "/home/u/b.json"}));
  // Handed over once.
  EXPECT_EQ(queue.pageLoaded(true), Paths{});
  // Into the running app: at once.
  EXPECT_EQ(queue.add({"/home/u/c.kelvora"}), Paths{"/home/u/c.kelvora"});
}

TEST(LaunchFileQueue, APageThatGoesAwayHoldsLaterFilesInOrder) {
  LaunchFileQueue queue;
  queue.pageLoaded(true);
  queue.pageLeft();  // reloading, or its web process ended
  EXPECT_EQ(queue.add({"/x/1.json"}), Paths{});
  EXPECT_EQ(queue.add({"/x/2.json"}), Paths{});
  EXPECT_EQ(queue.pageLoaded(true), (Paths{"/x/1.json", "/x/2.json"}));

  // The main frame moved to another origin: files wait for the app's own page again.
  queue.pageLoaded(false);
  EXPECT_EQ(queue.add({"/x/3.json"}), Paths{});
  EXPECT_EQ(queue.pageLoaded(true), Paths{"/x/3.json"});
}

}  // namespace
}  // namespace kelvora
