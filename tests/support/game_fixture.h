// Set-up shared by the game tests: the game's statics back to a fresh launch.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

// The global values, the music manager's, the money's and the guide's statics as at launch.
void resetGameStatics();
// resetGameStatics(), no start-screen hook, the panels back on the kit's own facade and the
// facade's state reset.
void resetGameAndKit();

// A test between fresh launches: console output off, a fresh memory store, and the game's and
// the kit facade's statics reset before and after.
class FreshGameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testing_support
