// What every platform tool does where its platform offers nothing more: the platform features
// are only logged (the more-games and privacy clicks, leaving the game, each vibration) and the
// real-name dialog does nothing. The desktop and WeChat tools build on it; the Android tool
// writes the same lines before its host calls.
#pragma once

#include "kit/core/QoTool.h"

namespace qo {

class QoToolBase : public QoTool {
 public:
  void jumpMoreGame() override;
  void jumpPravicy() override;
  void exitGame() override;
  void vibrate(VibrateType type) override;
  void showQoRealNameAuthPanel() override {}
};

}  // namespace qo
