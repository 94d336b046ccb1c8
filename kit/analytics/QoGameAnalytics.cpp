#include "kit/analytics/QoGameAnalytics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "kit/analytics/QoEventAdQueue.h"
#include "kit/core/PlatUtils.h"
#include "kit/core/QOLocalStorage.h"
#include "kit/core/QoConfig.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/android/android_host.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/engine/routine.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"

namespace qo {

namespace {

const char* const kDeviceInfoFailed = "获取设备信息失败";
const char* const kNoAddress = QoGameAnalytics::kNoServerAddress;
bool toldNoAddress = false;  // the one line per run that nothing is sent

engine::Routine failNextFrame(QoResultCallBack callBack, std::string error) {
  const uint64_t run = QoUtils::currentRun();
  co_await engine::nextFrame();
  if (run != QoUtils::currentRun()) co_return;  // the kit was reset: this post's run is gone
  if (callBack) callBack(false, error);
}

// The wire code of a level status text; none for a text that is not one of the four.
std::optional<int> levelStatusCode(const std::string& status) {
  if (status == "start") return 1;
  if (status == "complete") return 2;
  if (status == "fail") return 3;
  if (status == "skip") return 4;
  return std::nullopt;
}

// A signed 32-bit integer from a JSON integer or a text of decimal digits.
std::optional<int32_t> int32Of(const pt::Json& value) {
  int64_t v = 0;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
      v = static_cast<int64_t>(u);
    } else {
      v = value.get<int64_t>();
    }
  } else if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto [ptr, ec] = std::from_chars(b, e, v);
    if (b == e || ec != std::errc() || ptr != e) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(v);
}

// The Android host, or null with an error line.
android::AndroidHost* androidHost() {
  android::AndroidHost* host = android::hostClass(QoConstant::JniClassName);
  if (!host) QoUtils::showLog(QoLogType::Error, "找不到安卓原生类 " + QoConstant::JniClassName);
  return host;
}

// The request object as the connect log line shows it, from `text`, its text as sent: a WeChat
// login code is a one-time credential and is masked (only then is the object written again).
std::string loggedText(const pt::Json& json, const std::string& text) {
  if (!json.is_object() || !json.contains("wx_code")) return text;
  pt::Json copy = json;
  copy["wx_code"] = "***";
  return jsonText(copy);
}

// At most the first 200 bytes of a server's answer for a log line (an error page can be
// long), cut on a character boundary.
std::string clipped(const std::string& text) {
  constexpr size_t kMax = 200;
  if (text.size() <= kMax) return text;
  size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

}  // namespace

// ---------------------------------------------------------------- records

pt::Json EventLevelInfo::toJson() const {
  pt::Json json = pt::Json::object();
  json["level_id"] = levelID;
  if (auto code = levelStatusCode(levelStatus)) json["status"] = *code;
  json["time"] = time;
  return json;
}

// ---------------------------------------------------------------- addresses

namespace {

// The base address the settings give, and why it is refused (both empty without a host).
struct Address {
  std::string url;
  std::string refusal;
};

Address analyticsAddress(const std::string& scheme) {
  const std::string host = settings::getString("analytics.host", "");
  if (host.empty()) return {};
  std::string url = scheme + host;
  const pt::Json port = settings::get("analytics.port");
  std::string portText;
  if (!port.is_null()) {
    std::optional<int32_t> p = int32Of(port);
    if (!p || *p < 1 || *p > 65535)
      return {"", "setting analytics.port: must be a whole number from 1 to 65535"};
    portText = std::to_string(*p);
    url += ":" + portText;
  }
  // The address libcurl reads must be the host, port and path the settings name, no more: a
  // host such as "file:///x", "user:password@name" or "name/x?" would send the requests to
  // another server, another port or a query, or a password to the log.
  http::UrlParts parts;
  std::string why = http::urlRefusal(url + "/", &parts);
  if (!why.empty() || parts.host != host || parts.port != portText)
    return {"",
            "setting analytics.host: must be a host name or address, without a scheme, "
            "port, path, space or line break" +
                (why.empty() ? std::string() : " (the address " + why + ")")};
  std::string path = settings::getString("analytics.base_path", "/");
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path += '/';
  url += path;
  why = http::urlRefusal(url, &parts);
  if (!why.empty() || parts.path != path)
    return {"",
            "setting analytics.base_path: must be a path without a space, line break, "
            "\"?\", \"#\" or \"..\""};
  return {url, ""};
}

}  // namespace

std::string QoGameAnalytics::MAIN_URL() {
  return analyticsAddress(PlatUtils::platform() == KitPlatform::Wechat ? "https://" : "http://")
      .url;
}

std::string QoGameAnalytics::addressRefusal() {
  return analyticsAddress("http://").refusal;
}

std::string QoGameAnalytics::LOGIN_URL() {
  const std::string base = MAIN_URL();
  return base.empty() ? "" : base + "as/login/v2";
}

std::string QoGameAnalytics::EVENT_LEVEL_URL() {
  const std::string base = MAIN_URL();
  return base.empty() ? "" : base + "ae/glevel";
}

std::string QoGameAnalytics::EVENT_URL() {
  const std::string base = MAIN_URL();
  return base.empty() ? "" : base + "ae/event";
}

std::string QoGameAnalytics::EVENT_AD_URL() {
  const std::string base = MAIN_URL();
  return base.empty() ? "" : base + "ae/ad";
}

// ---------------------------------------------------------------- login and transport

void QoGameAnalytics::login(QoResultCallBack callBack) {
  showLog("调用登录接口");
  // A new login replaces a retry still waiting: its timer finds a newer session and stops.
  const uint64_t session = ++loginSession_;
  loginRetryDelay_ = 0;
  if (PlatUtils::isDebug()) {
    if (callBack) callBack(true, "");
    return;
  }
  auto json = std::make_shared<pt::Json>(pt::Json::object());
  getStaticParame(*json);
  // The device information may come in a later frame: a reset meanwhile ends this login.
  getDeviceInfo(json, [json, session, callBack, run = QoUtils::currentRun()](
                          bool ok, const std::string& text) {
    if (run != QoUtils::currentRun()) return;
    if (!ok) {
      showLog(text);
      return;
    }
    postLogin(json, session, 0, callBack);
  });
}

void QoGameAnalytics::postLogin(std::shared_ptr<pt::Json> json, uint64_t session, int tries,
                                QoResultCallBack callBack) {
  connect(LOGIN_URL(), *json,
          [json, session, tries, callBack](bool posted, const std::string& answer) {
            // A retry whose login was replaced (or forgotten) has nothing left to do.
            if (tries > 0 && session != loginSession_) return;
            if (!posted) {
              showLog("登录失败!");
              if (tries == 0 && callBack) callBack(false, answer);
              if (session == loginSession_) scheduleLoginRetry(session, tries + 1);
              return;
            }
            if (tries > 0) {
              if (handleLoginAnswer(answer, false))
                showLog("重试登录成功 #retry=" + std::to_string(tries));
              return;
            }
            handleLoginAnswer(answer, true);
            if (callBack) callBack(true, answer);
          });
}

void QoGameAnalytics::scheduleLoginRetry(uint64_t session, int tries) {
  // A missing address is a setting to fix, not a fault to wait out.
  if (LOGIN_URL().empty()) return;
  float delay = kFirstRetryDelay;
  for (int i = 1; i < tries && delay < kLongestRetryDelay; ++i) delay *= 2;
  delay = std::min(delay, kLongestRetryDelay);
  loginRetryDelay_ = delay;
  showLog("登录将在" + floatText(delay) + "秒后重试 #retry=" + std::to_string(tries));
  QoTimer::SetTimeout(delay, [session, tries] {
    if (session != loginSession_) return;
    loginRetryDelay_ = 0;
    showLog("重试登录 #retry=" + std::to_string(tries));
    // The request is built again as the first one was: a WeChat login code is good for one
    // use and a short time, so each try asks the tool for its device information afresh.
    auto json = std::make_shared<pt::Json>(pt::Json::object());
    getStaticParame(*json);
    getDeviceInfo(json, [json, session, tries](bool ok, const std::string& text) {
      if (session != loginSession_) return;
      if (!ok) {
        showLog(text);
        scheduleLoginRetry(session, tries + 1);
        return;
      }
      postLogin(json, session, tries, nullptr);
    });
  });
}

float QoGameAnalytics::loginRetryDelay() {
  return loginRetryDelay_;
}

bool QoGameAnalytics::handleLoginAnswer(const std::string& text, bool takeConfiguration) {
  // A refused login (an integer code other than 0) is the server's answer and is not logged;
  // an answer that cannot be read is a server fault and says what is wrong with it.
  auto unreadable = [&text](const std::string& what) {
    QoUtils::showLog(QoLogType::Error,
                     "登录返回数据无法识别，按登录被拒处理：" + what + " #result=" + clipped(text));
    return false;
  };
  std::string why;
  auto answer = pt::parseJson(text, &why);
  if (!answer) return unreadable("不是有效的JSON（" + why + "）");
  if (!answer->is_object()) return unreadable("不是JSON对象");
  auto code = answer->find("code");
  if (code == answer->end()) return unreadable("缺少code");
  const std::optional<int32_t> codeValue = int32Of(*code);
  if (!codeValue) return unreadable("code不是整数 #code=" + configText(*code));
  if (*codeValue != 0) return false;
  auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) return unreadable("data不是JSON对象");
  auto uidValue = data->find("uid");
  if (uidValue == data->end()) return unreadable("data缺少uid");
  const std::optional<int32_t> uid = int32Of(*uidValue);
  if (!uid) return unreadable("uid不是32位整数 #uid=" + configText(*uidValue));

  showLog("登录成功! >>result:" + text + " #uid=" + configText(*uidValue));
  QOLocalStorage::setIntItem(QoConstant::ST_KEY_UID, *uid);

  auto appData = answer->find("app_data");
  if (appData != answer->end() && !appData->is_null()) {
    if (!appData->is_object()) {
      QoUtils::showLog(QoLogType::Error, "服务器配置app_data不是JSON对象，继续使用本地配置");
    } else if (!takeConfiguration) {
      // The adverts of this session were placed with the configuration in force; swapping it
      // under them would leave their timers and switches half old, half new.
      QoUtils::showLog(QoLogType::Info,
                       "登录晚于启动完成，服务器配置不在本次运行中替换，继续使用当前配置");
    } else {
      QoUtils::configJsonData = *appData;
      QoUtils::show_log_to_console = QoUtils::getConfigBooleanValue("show_log_to_console", false);
    }
  }
  if (adEventTaskStarter_) adEventTaskStarter_();
  return true;
}

void QoGameAnalytics::getStaticParame(pt::Json& json) {
  if (!json.is_object()) json = pt::Json::object();
  json["app_id"] = QoUtils::config ? QoUtils::config->otherConfig.lm_app_id : std::string();
  json["sdk_version"] = QoUtils::version;
  json["app_type"] = 3;
  json["country"] = "CN";
  std::string uuid = QOLocalStorage::getStringItem(QoConstant::ST_KEY_UUID, "");
  if (uuid.empty()) {
    // Kept, so that one installation reports one uuid across launches.
    uuid = QoUtils::agenerteUUID();
    QOLocalStorage::setStringItem(QoConstant::ST_KEY_UUID, uuid);
  }
  json["uuid"] = uuid;
  json["uid"] = QOLocalStorage::getIntItem(QoConstant::ST_KEY_UID, -1);
  json["is_aes"] = false;
  if (PlatUtils::platform() == KitPlatform::Wechat) {
    QoWechatConfig wechat;
    if (QoUtils::config && QoUtils::config->wechatConfig) wechat = *QoUtils::config->wechatConfig;
    json["channel"] = "wechat";
    json["app_version"] = wechat.version;
    json["zel_app_id"] = wechat.appId;
  } else if (PlatUtils::isDebug()) {
    json["channel"] = "test";
    json["app_version"] = "1.0.0";
    json["zel_app_id"] = "test";
  }
}

void QoGameAnalytics::getDeviceInfo(std::shared_ptr<pt::Json> json, QoResultCallBack callBack) {
  if (!QoUtils::qoTool) {
    if (callBack) callBack(false, kDeviceInfoFailed);
    return;
  }
  QoUtils::qoTool->getDeviceInfo(std::move(json), [callBack](bool ok, const std::string& text) {
    if (ok) {
      showLog("获取设备信息完成！");
      if (callBack) callBack(true, text);
    } else if (callBack) {
      callBack(false, kDeviceInfoFailed);
    }
  });
}

void QoGameAnalytics::connect(const std::string& url, const pt::Json& json,
                              QoResultCallBack callBack) {
  std::string text = jsonText(json);
  if (QoUtils::logShown(QoLogType::Info))  // a batch of adverts is a large text
    showLog("connect: #url" + url + " #paramer:" + loggedText(json, text));
  if (refusedWithoutAddress(url, callBack)) return;
  HttpForm form;
  form.emplace_back("data", std::move(text));  // the request's text is not copied
  QoUtils::sendPostRequest(url, std::move(form), answerHandlers(std::move(callBack)));
}

void QoGameAnalytics::connectBody(const std::string& url, http::FormBody body, const pt::Json& json,
                                  QoResultCallBack callBack) {
  if (QoUtils::logShown(QoLogType::Info))
    showLog("connect: #url" + url + " #paramer:" + loggedText(json, jsonText(json)));
  if (refusedWithoutAddress(url, callBack)) return;
  QoUtils::sendPostBody(url, std::move(body), answerHandlers(std::move(callBack)));
}

bool QoGameAnalytics::refusedWithoutAddress(const std::string& url, QoResultCallBack& callBack) {
  if (!url.empty()) return false;
  // Not a fault of a server: a run without one (the desktop, a first try). A plain line, so
  // that the console shows it before start-up ends too, once.
  if (!toldNoAddress) {
    if (const std::string refusal = addressRefusal(); !refusal.empty())
      engine::log::error("[QoCommon]:" + refusal + "; nothing is sent");
    else
      engine::log::info(
          "[QoCommon]:分析服务器地址未配置（analytics.host / analytics.port），不发送请求");
  }
  toldNoAddress = true;
  // Like any failed post: in a later frame on the facade (at once without a facade).
  if (QoUtils* facade = QoUtils::instance.get())
    facade->startRoutine(failNextFrame(std::move(callBack), kNoAddress));
  else if (callBack)
    callBack(false, kNoAddress);
  return true;
}

HttpRequestCallBack QoGameAnalytics::answerHandlers(QoResultCallBack callBack) {
  return HttpRequestCallBack(
      [callBack](const std::string& body) {
        if (callBack) callBack(true, body);
        // The server answers again: the events kept from failed posts go out after this one.
        eventRetryDelay_ = kFirstRetryDelay;
        sendPending();
      },
      [callBack](const std::string& error) {
        if (callBack) callBack(false, error);
      });
}

bool QoGameAnalytics::checkSwitch() {
  if (PlatUtils::isDebug()) {
    showLog("测试模式下，不进行服务器上报！");
    return false;
  }
  if (PlatUtils::isAndroid()) return true;
  if (QoUtils::config && !QoUtils::config->otherConfig.lm_app_id.empty()) return true;
  showLog("lm_app_id 未配置，不进行上报！");
  return false;
}

void QoGameAnalytics::showLog(const std::string& message) {
  QoUtils::showLog(QoLogType::Info, "[LmAnalytics] --- " + message);
}

void QoGameAnalytics::setAdEventTaskStarter(std::function<void()> starter) {
  adEventTaskStarter_ = std::move(starter);
}

// ---------------------------------------------------------------- level events

void QoGameAnalytics::GameStart(int32_t level) {
  QoUtils::showLog(QoLogType::Info, "GameStart #level=" + std::to_string(level));
  if (!checkSwitch()) return;
  if (PlatUtils::isAndroid()) {
    if (auto* host = androidHost()) host->eventLevel(level, "start");
    return;
  }
  sendLevelEvent(level, "start");
}

void QoGameAnalytics::GameWin(int32_t level) {
  QoUtils::showLog(QoLogType::Info, "GameWin #level=" + std::to_string(level));
  showGameOverAd("complete", level);
  if (PlatUtils::isAndroid()) {
    if (auto* host = androidHost()) host->eventLevel(level, "complete");
    return;
  }
  if (checkSwitch()) sendLevelEvent(level, "complete");
}

void QoGameAnalytics::GameFail(int32_t level) {
  QoUtils::showLog(QoLogType::Info, "GameFail #level=" + std::to_string(level));
  showGameOverAd("fail", level);
  if (PlatUtils::isAndroid()) {
    if (auto* host = androidHost()) host->eventLevel(level, "fail");
    return;
  }
  if (checkSwitch()) sendLevelEvent(level, "fail");
}

void QoGameAnalytics::sendLevelEvent(int32_t level, const std::string& status) {
  EventLevelInfo info(level, status);
  info.time = QoUtils::ConvertDateTimeToLong();
  pt::Json json = info.toJson();
  getStaticParame(json);
  postEvent(
      PendingEvent{&EVENT_LEVEL_URL, std::move(json), "上报关卡事件成功:", "上报关卡事件失败:"});
}

// ---------------------------------------------------------------- custom events

void QoGameAnalytics::EventWithName(const std::string& name) {
  QoUtils::showLog(QoLogType::Info, "上报自定义事件:" + name);
  if (!checkSwitch()) return;
  if (PlatUtils::isAndroid()) {
    if (auto* host = androidHost()) host->eventWithName(name);
    return;
  }
  sendCustomEvent(name, nullptr, 0);
}

void QoGameAnalytics::EventWithNameAndstringValue(const std::string& name,
                                                  const std::string& value) {
  if (!checkSwitch()) return;
  QoUtils::showLog(QoLogType::Info,
                   "上报带字符串参数自定义事件:#name=" + name + " #value=" + value);
  if (PlatUtils::isAndroid()) {
    if (auto* host = androidHost()) host->eventWithNameAndstringValue(name, value);
    return;
  }
  const pt::Json v = value;
  sendCustomEvent(name, &v, 2);
}

void QoGameAnalytics::EventWithNameAndIntValue(const std::string& name, float value) {
  if (!checkSwitch()) return;
  QoUtils::showLog(QoLogType::Info,
                   "上报带数字参数自定义事件:#name=" + name + " #value=" + floatText(value));
  if (PlatUtils::isAndroid()) {
    if (auto* host = androidHost()) host->eventWithNameAndIntValue(name, value);
    return;
  }
  const pt::Json v = static_cast<double>(value);
  sendCustomEvent(name, &v, 1);
}

void QoGameAnalytics::EventWithNameAndJsonValue(const std::string& name, const pt::Json& value) {
  if (!checkSwitch()) return;
  const std::string text = jsonText(value);
  QoUtils::showLog(QoLogType::Info,
                   "上报带JSON对象参数自定义事件:#name=" + name + " #value=" + text);
  if (PlatUtils::isAndroid()) {
    if (auto* host = androidHost()) host->eventWithNameAndJsonValue(name, text);
    return;
  }
  const pt::Json v = text;
  sendCustomEvent(name, &v, 3);
}

void QoGameAnalytics::sendCustomEvent(const std::string& name, const pt::Json* value,
                                      int valueType) {
  pt::Json json = pt::Json::object();
  json["event_key"] = name;
  json["event_type"] = 2;
  if (value) json["event_value"] = *value;
  json["event_value_type"] = valueType;
  getStaticParame(json);
  postEvent(
      PendingEvent{&EVENT_URL, std::move(json), "上报自定义事件成功:", "上报自定义事件失败:"});
}

// ---------------------------------------------------------------- events sent again

void QoGameAnalytics::postEvent(PendingEvent event) {
  event.order = ++eventsReported_;
  const pt::Json body = event.body;
  const std::string url = event.url();
  connect(url, body,
          [event = std::move(event), session = eventsSession_](bool ok, const std::string&) {
            showLog(ok ? event.sentLine : event.failedLine);
            if (session != eventsSession_ || ok) return;  // a success sends what waits (connect)
            keepPending(event);
            scheduleEventRetry();
          });
}

void QoGameAnalytics::keepPending(PendingEvent event) {
  // In the order the events were reported, whatever order their failures came back in.
  auto at = pendingEvents_.end();
  while (at != pendingEvents_.begin() && std::prev(at)->order > event.order) --at;
  pendingEvents_.insert(at, std::move(event));
  while (pendingEvents_.size() + (sendingPending_ ? 1 : 0) > kPendingEventLimit) {
    pendingEvents_.pop_front();
    ++droppedEvents_;
    QoUtils::showLog(QoLogType::Warn,
                     "待重发的事件已满" + std::to_string(kPendingEventLimit) +
                         "条，丢弃最早的一条 #dropped=" + std::to_string(droppedEvents_));
  }
}

void QoGameAnalytics::sendPending() {
  // One at a time, oldest first, so the server receives them in the order they happened.
  if (sendingPending_ || pendingEvents_.empty()) return;
  sendingPending_ = true;
  PendingEvent event = std::move(pendingEvents_.front());
  pendingEvents_.pop_front();
  const pt::Json body = event.body;
  const std::string url = event.url();
  connect(url, body,
          [event = std::move(event), session = eventsSession_](bool ok, const std::string&) {
            showLog(ok ? event.sentLine : event.failedLine);
            if (session != eventsSession_) return;
            sendingPending_ = false;
            if (ok) return;  // connect goes on with the next one
            keepPending(event);
            eventRetryDelay_ = std::min(eventRetryDelay_ * 2, kLongestRetryDelay);
            scheduleEventRetry();
          });
}

void QoGameAnalytics::scheduleEventRetry() {
  // Without a later report or advert batch nothing else would find the server back: the oldest
  // waiting event is tried again in the background, 5 s doubling to 5 minutes while it fails.
  if (eventRetryScheduled_ || pendingEvents_.empty() || MAIN_URL().empty()) return;
  eventRetryScheduled_ = true;
  QoTimer::SetTimeout(eventRetryDelay_, [session = eventsSession_] {
    if (session != eventsSession_) return;
    eventRetryScheduled_ = false;
    sendPending();
  });
}

size_t QoGameAnalytics::pendingEventCount() {
  return pendingEvents_.size() + (sendingPending_ ? 1 : 0);
}

uint64_t QoGameAnalytics::droppedEventCount() {
  return droppedEvents_;
}

void QoGameAnalytics::resetForTesting() {
  toldNoAddress = false;
  ++loginSession_;
  loginRetryDelay_ = 0;
  ++eventsSession_;
  pendingEvents_.clear();
  sendingPending_ = false;
  eventRetryScheduled_ = false;
  eventRetryDelay_ = kFirstRetryDelay;
  droppedEvents_ = 0;
}

// ---------------------------------------------------------------- settlement advert

void QoGameAnalytics::showGameOverAd(const std::string& levelStatus, int32_t level) {
  if (settlementAdvert_)
    settlementAdvert_(levelStatus, level);
  else
    QoUtils::showLog(QoLogType::Warn, "未创建广告管理器，不展示结算广告");
}

void QoGameAnalytics::setSettlementAdvert(SettlementAdvert advert) {
  settlementAdvert_ = std::move(advert);
}

// ---------------------------------------------------------------- the ad event queue

void QoGameAnalytics::EventAd(LmAdType type, LmAdStatus status) {
  QoEventAdQueue::EventAd(type, status);
}

void QoGameAnalytics::EventAdWithObj(LmAdType type, LmAdStatus status,
                                     const AdEventParameter& parameter) {
  QoEventAdQueue::EventAdWithObj(type, status, parameter);
}

void QoGameAnalytics::startEventAdTask() {
  QoEventAdQueue::startEventAdTask();
}

void QoGameAnalytics::processEventAdQueue() {
  QoEventAdQueue::processEventAdQueue();
}

const std::deque<EventAdInfo>& QoGameAnalytics::eventAdList() {
  return QoEventAdQueue::eventAdList();
}

bool QoGameAnalytics::isProcessQueue() {
  return QoEventAdQueue::isProcessQueue();
}

void QoGameAnalytics::registerWithKit() {
  QoEventAdQueue::registerWithAnalytics();
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("QoGameAnalytics", &QoGameAnalytics::resetForTesting);
}  // namespace

}  // namespace qo
