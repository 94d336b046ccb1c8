// Which platform the kit runs on, from the engine's platform. The kit always chooses in the
// order Android, then WeChat, then the desktop variants (also for any other platform);
// isDebug() is asked separately where only the editor matters (log filter, analytics).
#pragma once

#include <string>

namespace qo {

// The kit's three back-ends, in the order they are chosen.
enum class KitPlatform { Android, Wechat, Desktop };

class PlatUtils {
 public:
  // The engine reports Android.
  static bool isAndroid();
  // Running inside the desktop editor (debug desktop mode); false for any other platform.
  static bool isDebug();
  // The WeChat mini-game build; fixed for the life of the process.
  static bool isWechat();
  // Android first, then WeChat, else desktop.
  static KitPlatform platform();

  // The Android distribution channel, copied from the host document's "channel".
  static inline std::string native_channel;
};

}  // namespace qo
