// What start-up and the facade need of the ad manager. The ads module's manager implements
// this and registers a factory with QoUtils::setAdManagerFactory; the facade creates it after
// the configuration is validated, calls init(), and calls initAdConfig() when the
// server-initialised event fires.
#pragma once

#include <string>

namespace qo {

class QoAdManagerHooks {
 public:
  virtual ~QoAdManagerHooks() = default;
  // Chooses the platform ad agent.
  virtual void init() = 0;
  // Loads the per-location switches and timers from the document now in force.
  virtual void initAdConfig() = 0;
  // A rewarded-video result from a host: JSON text {"code", "msg"}.
  virtual void rewardVideoAdCallBack(const std::string& result) = 0;
};

}  // namespace qo
