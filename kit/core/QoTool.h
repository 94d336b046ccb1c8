// The per-platform tool contract: the object that starts the kit's server side (analytics login
// and the server-initialised event) and reaches platform features. The facade creates exactly
// one at start-up through the factory its module registers (QoUtils::setToolFactory) and holds
// it in QoUtils::qoTool. Every operation runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/json/json.h"

namespace qo {

// Every value other than Short counts as Long.
enum class VibrateType : int32_t { Short = 1, Long = 2 };

// The tool the facade asks its factory for.
enum class QoToolKind { NativeAndroid, Wechat, Debug };

// Completion of kit work that is not HTTP: (success, message).
using QoResultCallBack = std::function<void(bool, const std::string&)>;

class QoTool {
 public:
  virtual ~QoTool() = default;
  // Called once by start-up with the document in force; fires the server-initialised event
  // (QoUtils::instance->emitServerInit()) at once or when the analytics login completes.
  virtual void init(const pt::Json& document) = 0;
  virtual void jumpMoreGame() = 0;
  virtual void jumpPravicy() = 0;
  virtual void exitGame() = 0;
  virtual void vibrate(VibrateType type) = 0;
  // Fills `info` with the device members of the login parameters, then calls back once. The
  // Android tool never calls back: no analytics login is made on Android.
  virtual void getDeviceInfo(std::shared_ptr<pt::Json> info, QoResultCallBack callBack) = 0;
  virtual void showQoRealNameAuthPanel() = 0;
};

}  // namespace qo
