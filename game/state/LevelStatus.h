// The status words that the level analytics send with a level event.
#pragma once

#include <string>

namespace game {

struct LevelStatus {
  static inline const std::string GameStart = "start";
  static inline const std::string GameWin = "complete";
  static inline const std::string GameFail = "fail";
  static inline const std::string GameSkip = "skip";  // defined; sent by no code
};

}  // namespace game
