// The desktop tool, used in the editor and on every platform that is neither Android nor
// WeChat. Its init runs the analytics login and fires the server-initialised event when the
// login completes, whatever the outcome (in the editor the login answers at once, so the kit is
// initialised before init returns). Platform features are only logged (QoToolBase).
#pragma once

#include <cstdint>
#include <string>

#include "kit/tools/QoToolBase.h"

namespace qo {

class QoToolDebug : public QoToolBase {
 public:
  void init(const pt::Json& document) override;
  // Calls back (true, "测试模式获取设备信息完成") at once; `info` is not touched.
  void getDeviceInfo(std::shared_ptr<pt::Json> info, QoResultCallBack callBack) override;

  // Outside the contract; nothing in the kit calls them.
  void ReportLevel(const std::string& levelStatus, int32_t level);
  void sendEvent(const std::string&) {}
};

}  // namespace qo
