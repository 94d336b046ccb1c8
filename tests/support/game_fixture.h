// Set-up shared by the game tests: the game's statics back to a fresh launch.
#pragma once

namespace testing_support {

// The global values, the music manager's, the money's and the guide's statics as at launch.
void resetGameStatics();
// resetGameStatics(), no start-screen hook, the panels back on the kit's own facade and the
// facade's state reset.
void resetGameAndKit();

}  // namespace testing_support
