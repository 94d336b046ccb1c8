// The answer to an advert event batch: on WeChat the kit queues advert events, sends them, and
// reads the answer to keep or drop them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_kit.h"
#include "kit/analytics/LmAdTypes.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/analytics/QoGameAnalytics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::resetKit();
  auto transport = fuzz::answerWith("/ae/ad", text);
  auto e = fuzz::startKit(engine::Platform::Wechat);
  fuzz::pump(*e, 30);
  for (auto status : {qo::LmAdStatus::REQUEST, qo::LmAdStatus::REQUEST_SUCCESS,
                      qo::LmAdStatus::SHOW_SUCCESS, qo::LmAdStatus::REWARD_SUCCESS}) {
    qo::QoGameAnalytics::EventAdWithObj(qo::LmAdType::REWARD_VIDEO, status,
                                        qo::AdEventParameter("adunit-1"));
  }
  qo::QoEventAdQueue::processEventAdQueue();
  for (int i = 0; i < 120 && transport->answered() == 0; ++i) fuzz::pump(*e, 1);
  fuzz::pump(*e, 2);
  e.reset();
  fuzz::resetKit();
  return 0;
}
