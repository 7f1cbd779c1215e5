#include "core/app/window_state.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(WindowState, RoundTrips) {
  WindowState states[] = {
      {1440, 900, false, false}, {1200, 800, true, false}, {2000, 1100, false, true}};
  for (const auto& state : states)
    EXPECT_EQ(parseWindowState(formatWindowState(state), 900, 600), state);
}

TEST(WindowState, DamagedFilesGiveNoStateAndSmallSizesAreRaised) {
  const char* unusable[] = {
      "",
      "garbage",
      "[KelvoraMainWindow]\nwidth=1200\n",
      "[KelvoraMainWindow]\nwidth=abc\nheight=800\n",
      "[KelvoraMainWindow]\nwidth=-5\nheight=800\n",
      "[KelvoraMainWindow]\nwidth=0\nheight=800\n",
      "[KelvoraMainWindow]\nwidth=99999999\nheight=800\n",
      "[Other]\nwidth=1200\nheight=800\n",
  };
  for (const char* text : unusable)
    EXPECT_EQ(parseWindowState(text, 900, 600), std::nullopt) << text;

  auto small =
      parseWindowState("[KelvoraMainWindow]\nwidth=300\nheight=200\nmaximized=maybe\n", 900, 600);
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, (WindowState{900, 600, false, false}));
}

}  // namespace
}  // namespace kelvora
