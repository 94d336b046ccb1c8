// The bot's hands on the end panels: on each game over it taps the revive button (again after
// a failed video, up to three times; then it leaves the run to end as a game over); on
// the win panel it taps the reward button, waits for the video's answer, then taps Next, and
// ends the run as a win once the next level's scene has loaded. Taps are a press on the
// button's centre and a release one frame later, through the engine's input, as a finger.
#pragma once

#include <memory>

#include "play/bot.h"

namespace play {

std::unique_ptr<PanelHandler> makePanelPlayer();

}  // namespace play
