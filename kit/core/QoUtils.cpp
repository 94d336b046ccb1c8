/*
 * Starts the kit once for the process, then serves static calls from state that the whole process
 * shares. init loads and checks a configuration document, builds the ad manager and the platform
 * tool from the registered factories, and queues the kit's own handler for the server-initialised
 * event. That event comes through emitServerInit, which marks the kit initialised and drains the
 * queue. The getters read configJsonData at each call, so they follow the document in force.
 * Requests run as routines on the facade object, while advert, tool and widget calls go to
 * whichever part was built or installed.
 */
#include "kit/core/QoUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <type_traits>

#include "kit/core/PlatUtils.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoViewKit.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/engine/ui.h"

namespace qo {

namespace {

const char* const kConfigResource = "QoConfig/configs";

// Empty and all-blank text leave by the early return; past it, find_last_not_of is sure to find a
// character, so the length is at least 1.
std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string lowered(std::string s) {
  // The parameter is an unsigned char because std::tolower is undefined for negative values other
  // than EOF, which the bytes of non-ASCII text can be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The whole of `text` as a number of type T: surrounding blanks and one leading '+' are
// allowed, anything else left over is not.
template <class T>
std::optional<T> parsedNumber(const std::string& text) {
  const std::string t = trimmed(text);
  const char* b = t.data();
  const char* e = b + t.size();
  // std::from_chars accepts neither leading blanks nor a '+', so both are taken off before it
  // runs: " +12 " reaches it as "12".
  if (b != e && *b == '+') ++b;
  T value{};
  auto [ptr, ec] = std::from_chars(b, e, value);
  // ptr must have reached the end, which refuses partial matches: "12.5" read as an int stops at
  // the dot and gives none. An out-of-range number such as 3000000000 for int32_t sets ec and
  // gives none too.
  if (b == e || ec != std::errc() || ptr != e) return std::nullopt;
  return value;
}

// A request asked for before the facade is up fails at once: one log line, and its own onFail.
void refuseWithoutFacade(const std::string& url,
                         const std::optional<HttpRequestCallBack>& callBack) {
  QoUtils::showLog(QoLogType::Error, "组件未启动，无法发送请求 #url=" + url);
  // Runs inside the send call itself, so a caller's onFail can fire before that call has returned.
  if (callBack && callBack->onFail) callBack->onFail("kit facade not started");
}

}  // namespace

// ---------------------------------------------------------------- seams and state

void QoUtils::setAdManagerFactory(AdManagerFactory factory) {
  adManagerFactory_ = std::move(factory);
}

void QoUtils::setToolFactory(ToolFactory factory) {
  toolFactory_ = std::move(factory);
}

void QoUtils::setWidgetsInstaller(WidgetsInstaller installer) {
  widgetsInstaller_ = std::move(installer);
}

// The installer is called each time and its result is not kept here, so adding the widgets to a
// facade only once is the installer's part.
QoWidgetHooks* QoUtils::widgets() {
  QoUtils* facade = instance.get();
  if (!facade || !widgetsInstaller_) return nullptr;
  return &widgetsInstaller_(*facade);
}

void QoUtils::resetForTesting() {
  ++run_;  // first: whatever the old run still has in flight is dropped when it arrives
  // A null instance lets the next facade pass the check in init and run the whole start-up again.
  instance = nullptr;
  adManager.reset();
  qoTool.reset();
  configJsonData.reset();
  show_log_to_console = false;
  luanch_time = 0;
  launch_monotonic_ms = 0;
  commonIsInit = false;
  config.reset();
  serverInitEvents.clear();
  configured_ = false;
  PlatUtils::native_channel.clear();
}

// ---------------------------------------------------------------- start-up

void QoUtils::init() {
  // Both clocks are read before the instance check, so creating a second facade moves the launch
  // times even though it starts nothing.
  luanch_time = ConvertDateTimeToLong();
  launch_monotonic_ms = monotonicMs();
  if (instance) return;  // a second facade stays inert

  showLog(QoLogType::Info, "Qorin广告组件， 版本：" + version + " init");
  // Set before anything that can fail. After a failed start this facade still serves requests and
  // widgets, and a later facade does not try start-up again.
  instance = this;
  engine::log::info("Android build target: " + QoConstant::JniClassName);
  // Must exist before loadConfig, which writes lm_app_id into config->otherConfig when it reads
  // the local file.
  config.emplace();

  configJsonData = loadConfig();
  const KitPlatform platform = PlatUtils::platform();
  if (!configJsonData || !config->init_local_config(*configJsonData, platform)) {
    showLog(QoLogType::Error, "本地配置验证失败，请先检查本地配置！");
    // configured_ stays false on this path: there is no ad manager and no tool, and
    // registerServerInitEvent drops every handler it is given.
    return;
  }
  if (logShown(QoLogType::Info))
    showLog(QoLogType::Info, "本地配置文件：" + jsonText(*configJsonData));

  if (adManagerFactory_) adManager = adManagerFactory_(315);
  if (adManager)
    adManager->init();
  else
    showLog(QoLogType::Error, "未接入广告管理模块，不创建广告管理器");

  QoToolKind kind = QoToolKind::Debug;
  switch (platform) {
    case KitPlatform::Android:
      kind = QoToolKind::NativeAndroid;
      showLog(QoLogType::Info, "当前平台为：Android");
      break;
    case KitPlatform::Wechat:
      kind = QoToolKind::Wechat;
      showLog(QoLogType::Info, "当前平台为：微信小游戏");
      break;
    case KitPlatform::Desktop:
      showLog(QoLogType::Info, "当前平台为：编辑器");
      break;
  }
  if (toolFactory_) qoTool = toolFactory_(kind);
  // Has to precede the registration below, which would otherwise be refused as coming before basic
  // start-up.
  configured_ = true;

  // Registrations are refused until this point, so this handler is first in the queue. Handlers
  // registered later find the log switch read and the advert configuration already started.
  registerServerInitEvent([] {
    show_log_to_console = getConfigBooleanValue("show_log_to_console", false);
    showLog(QoLogType::Info, "组件配置初始化完成，执行广告配置初始化！");
    if (adManager) adManager->initAdConfig();
  });

  if (qoTool) {
    // Comes after the ad manager is built and the handler above is queued, because a tool may fire
    // the event from within this call and that handler uses the ad manager.
    qoTool->init(*configJsonData);
  } else if (platform == KitPlatform::Android || PlatUtils::isDebug()) {
    // Without a tool module the event fires here, where the Android tool (at once) and the
    // editor's analytics login (answering without a request) would fire it.
    showLog(QoLogType::Error, "未接入平台工具模块，由启动流程直接完成服务器初始化");
    emitServerInit();
  } else {
    showLog(QoLogType::Error, "未接入平台工具模块，服务器初始化需等待登录，组件不会完成初始化");
  }

  engine().dontDestroyOnLoad(&gameObject());
}

// On Android the host's whole text is the document; elsewhere it is one section of the resource
// file. An empty result makes init stop.
std::optional<pt::Json> QoUtils::loadConfig() {
  if (PlatUtils::isAndroid()) {
    android::AndroidHost* host = android::hostClass(QoConstant::JniClassName);
    if (!host) {
      engine::log::error("找不到安卓原生类 " + QoConstant::JniClassName + "，无法获取配置");
      return std::nullopt;
    }
    const std::string text = host->getLocalConfig();
    if (logShown(QoLogType::Info)) showLog(QoLogType::Info, "获取到原生端服务器配置:" + text);
    std::string why;
    auto doc = pt::parseJson(text, &why);
    if (!doc) {
      engine::log::error("原生端配置不是有效的JSON：" + why);
      return std::nullopt;
    }
    // Stored here as well as returned, so calling this method again changes what the getters read
    // without any help from the caller.
    configJsonData = *doc;
    return doc;
  }
  return loadLocalSection();
}

std::optional<pt::Json> QoUtils::loadLocalSection() {
  // Dropped first, so that a file that is missing, unreadable or not an object leaves no earlier
  // document in force.
  configJsonData.reset();
  auto text = engine::Engine::current().resources().loadText(kConfigResource);
  if (!text) {
    engine::log::error(std::string("找不到本地配置文件 ") + kConfigResource);
    return std::nullopt;
  }
  std::string why;
  auto file = pt::parseJson(*text, &why);
  if (!file) {
    engine::log::error(std::string("本地配置文件 ") + kConfigResource + " 不是有效的JSON：" + why);
    return std::nullopt;
  }
  if (!file->is_object()) {
    engine::log::error(std::string("本地配置文件 ") + kConfigResource + " 不是JSON对象");
    return std::nullopt;
  }
  // Holds the whole file for now. On success it still does when this function returns, and init
  // then replaces it with the returned section; only after that do the getters look keys up inside
  // "test" or "wechat". The failures below clear it again.
  configJsonData = *file;
  auto other = file->find("other");
  if (other == file->end() || !other->is_object() || !other->contains("lm_app_id")) {
    engine::log::error("lm_app_id 未配置！组件不执行初始化！");
    configJsonData.reset();
    return std::nullopt;
  }
  config->otherConfig.lm_app_id = configText((*other)["lm_app_id"]);
  const char* section = PlatUtils::isWechat() ? "wechat" : "test";
  auto chosen = file->find(section);
  if (chosen == file->end()) {
    engine::log::error(std::string("本地配置文件缺少配置段“") + section + "”");
    configJsonData.reset();
    return std::nullopt;
  }
  return *chosen;
}

// ---------------------------------------------------------------- server-initialised event

void QoUtils::registerServerInitEvent(std::function<void()> handler) {
  if (!configured_) {
    showLog(QoLogType::Info, "组件未完成基础初始化，不执行回调监听");
    return;
  }
  // A late handler runs now because the queue is drained only when the event fires, so queued here
  // it would wait for another firing.
  if (commonIsInit) {
    runServerInitHandler(handler);
    return;
  }
  serverInitEvents.push_back(std::move(handler));
}

// Keeps a handler's exception from reaching the tool or the caller that registered it. An empty
// handler is covered as well: calling it throws std::bad_function_call, which is logged like any
// other.
void QoUtils::runServerInitHandler(const std::function<void()>& handler) {
  std::string fault;
  try {
    handler();
    return;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  showLog(QoLogType::Error, "服务器初始化回调异常 #msg=" + fault);
}

void QoUtils::emitServerInit() {
  showLog(QoLogType::Info, "组件初始化成功！");
  // Set before the handlers run, so that they see an initialised kit. A handler that registers
  // another one has it run at once, ahead of those still waiting.
  commonIsInit = true;
  // The queue is moved out before the walk, so nothing a handler does to serverInitEvents disturbs
  // the loop. A second firing finds it empty and does not repeat these handlers.
  auto waiting = std::move(serverInitEvents);
  serverInitEvents.clear();
  for (auto& h : waiting) runServerInitHandler(h);
}

bool QoUtils::checkCommonIsInit() {
  if (!commonIsInit) showLog(QoLogType::Info, "组件未初始化成功！");
  return commonIsInit;
}

// ---------------------------------------------------------------- log

bool QoUtils::logShown(QoLogType type) {
  return PlatUtils::isDebug() || type == QoLogType::Error || (commonIsInit && show_log_to_console);
}

void QoUtils::showLog(QoLogType type, const std::string& message) {
  if (!logShown(type)) return;
  const std::string line = "[QoCommon]:" + message;
  if (type == QoLogType::Info)
    engine::log::info(line);
  else
    engine::log::error(line);
}

// ---------------------------------------------------------------- getters

bool QoUtils::checkConfigHashKey(const std::string& key) {
  // A document whose root is not an object counts as having no keys, so the getters fall back to
  // their defaults. They index the document only after this check has passed.
  return configJsonData && configJsonData->is_object() && configJsonData->contains(key);
}

// Tells an absent key (none, with an Info line) from one whose text is empty. The number and
// boolean getters treat empty text as a parse error, not as absence.
std::optional<std::string> QoUtils::presentText(const std::string& key) {
  if (!checkConfigHashKey(key)) {
    showLog(QoLogType::Info, "配置中没有" + key + "参数！");
    return std::nullopt;
  }
  return configText((*configJsonData)[key]);
}

void QoUtils::logParseError(const std::string& key, const std::string& text, const char* type) {
  showLog(QoLogType::Error,
          "配置参数格式错误 #key=" + key + " #value=" + text + " #type=" + type + "，使用默认值");
}

std::string QoUtils::getConfigStrValue(const std::string& key, const std::string& fallback) {
  if (!checkConfigHashKey(key)) return fallback;
  return configText((*configJsonData)[key]);
}

// With "1.5" in the document, the int getter logs a parse error and returns the fallback, while
// the float getter returns 1.5. The template is defined in this source file, so a getter for a new
// number type belongs here too.
template <class T>
T QoUtils::configNumber(const std::string& key, T fallback, const char* type) {
  auto text = presentText(key);
  if (!text) return fallback;
  auto value = parsedNumber<T>(*text);
  if constexpr (std::is_floating_point_v<T>) {
    // "inf" and "nan" spell no period or delay; taking them would switch adverts off for good.
    if (value && !std::isfinite(*value)) value.reset();
  }
  if (!value) {
    logParseError(key, *text, type);
    return fallback;
  }
  return *value;
}

int32_t QoUtils::getConfigIntValue(const std::string& key, int32_t fallback) {
  return configNumber<int32_t>(key, fallback, "int");
}

float QoUtils::getConfigFloatValue(const std::string& key, float fallback) {
  return configNumber<float>(key, fallback, "float");
}

bool QoUtils::getConfigBooleanValue(const std::string& key, bool fallback) {
  auto text = presentText(key);
  if (!text) return fallback;
  // The exact spellings are tried first and need no copy. Otherwise blanks and case are ignored,
  // so " TRUE " is true, while "1" or "yes" logs a parse error and gives the fallback.
  if (*text == "true") return true;
  if (*text == "false") return false;
  const std::string t = lowered(trimmed(*text));
  if (t == "true") return true;
  if (t == "false") return false;
  logParseError(key, *text, "bool");
  return fallback;
}

// Despite the name, no type is checked: a string, number or object comes back just as an array
// does, so callers must test what they receive.
pt::Json QoUtils::getConfigJsonArryValue(const std::string& key) {
  if (!checkConfigHashKey(key)) {
    showLog(QoLogType::Info, "配置中没有" + key + "参数！");
    return pt::Json();
  }
  return (*configJsonData)[key];
}

// ---------------------------------------------------------------- helpers

int64_t QoUtils::ConvertDateTimeToLong() {
  return engine::nowMs();
}

int64_t QoUtils::monotonicMs() {
  return engine::monotonicMs();
}

std::string QoUtils::agenerteUUID() {
  return engine::newUuid();
}

// ---------------------------------------------------------------- forwards

void QoUtils::rewardVideoAdCallBack(const std::string& result) {
  showLog(QoLogType::Info, "rewardVideoAdCallBack result：" + result);
  // Without an ad manager, as after a failed start, the result is logged and goes no further.
  if (adManager) adManager->rewardVideoAdCallBack(result);
}

void QoUtils::vibrate(VibrateType type) {
  if (qoTool) qoTool->vibrate(type);
}

void QoUtils::exitGame() {
  if (qoTool) qoTool->exitGame();
}

void QoUtils::showQoRealNameAuthPanel() {
  if (PlatUtils::isAndroid()) {
    // Only a negative number turns the panel off: -1 stops here, while an absent or unparsable
    // value reads as 0 and goes on. Android without a tool falls through to the last log line.
    if (getConfigIntValue("qo_game_real_name", 0) < 0) {
      showLog(QoLogType::Info, "服务器配置不显示实名弹窗！");
      return;
    }
    if (qoTool) {
      qoTool->showQoRealNameAuthPanel();
      return;
    }
  }
  showLog(QoLogType::Info, "当前平台不显示实名弹窗！");
}

void QoUtils::goMiniGame(const std::string& gameId) {
  showLog(QoLogType::Info, "跳转到小游戏 #gameId：" + gameId);
}

void QoUtils::sendGetRequest(const std::string& url, std::optional<HttpRequestCallBack> callBack) {
  if (QoUtils* facade = instance.get()) {
    // callBack is moved only on this branch, so the refusal below still has its onFail to call.
    // The other two send methods keep the same order.
    facade->startRoutine(QoHttpRequest::GetRequest(url, std::move(callBack)));
    return;
  }
  refuseWithoutFacade(url, callBack);
}

void QoUtils::sendPostBody(const std::string& url, http::FormBody body,
                           std::optional<HttpRequestCallBack> callBack) {
  if (QoUtils* facade = instance.get()) {
    facade->startRoutine(QoHttpRequest::PostBodyRequest(url, std::move(body), std::move(callBack)));
    return;
  }
  refuseWithoutFacade(url, callBack);
}

void QoUtils::sendPostRequest(const std::string& url, HttpForm form,
                              std::optional<HttpRequestCallBack> callBack) {
  if (QoUtils* facade = instance.get()) {
    facade->startRoutine(QoHttpRequest::PostRequest(url, std::move(form), std::move(callBack)));
    return;
  }
  refuseWithoutFacade(url, callBack);
}

namespace {

// A widget to show with no widgets to hand it to: without an engine that is an error; otherwise
// the kit has not started (or runs without its widgets module), as when it is not initialised.
void noWidgets(const char* widget) {
  if (!engine::Engine::hasCurrent())
    QoUtils::showLog(QoLogType::Error,
                     std::string("没有运行中的引擎，无法显示挂件 #widget=") + widget);
  else
    QoUtils::showLog(QoLogType::Info, std::string("组件未启动，不显示挂件 #widget=") + widget);
}

}  // namespace

void QoUtils::showMoreGamesWidget(QoAdParame* param) {
  if (QoWidgetHooks* w = widgets())
    w->showMoreGamesWidget(param);
  else
    noWidgets("moreGames");
}

void QoUtils::showPrivacyWidget(QoAdParame* param) {
  if (QoWidgetHooks* w = widgets())
    w->showPrivacyWidget(param);
  else
    noWidgets("privacy");
}

void QoUtils::hideMoreGamesWidget() {
  if (QoWidgetHooks* w = widgets()) w->hideMoreGamesWidget();
}

void QoUtils::hidePrivacyWidget() {
  if (QoWidgetHooks* w = widgets()) w->hidePrivacyWidget();
}

// Builds a black panel with a text child under "Canvas" and leaves its removal to a timer. Each
// call makes its own panel at the same position, so messages sent within three seconds of each
// other overlap.
void QoUtils::showMsg(const std::string& msg) {
  if (!engine::Engine::hasCurrent()) {
    showLog(QoLogType::Error, "没有运行中的引擎，无法显示消息 #msg=" + msg);
    return;
  }
  engine::Engine& e = engine::Engine::current();
  engine::GameObject* canvas = e.find("Canvas");
  if (!canvas) {
    showLog(QoLogType::Error, "场景中没有Canvas，无法显示消息 #msg=" + msg);
    return;
  }
  const int sw = e.screenWidth(), sh = e.screenHeight();
  // In landscape the panel takes 70% of the screen width, otherwise all of it: 1920x1080 gives
  // 1344, and 1080x1920 gives 1080.
  const float width = sh < sw ? 0.7f * static_cast<float>(sw) : static_cast<float>(sw);
  engine::GameObject* panel = makeRect(e, "QoMsg", &canvas->transform(), width, 80);
  // Alpha 122 on the 0-to-1 scale: the renderer clamps it, so the panel is opaque black.
  panel->addComponent<engine::Image>()->color = engine::Color(0, 0, 0, 122);

  engine::GameObject* textObject =
      makeRect(e, "Text", &panel->transform(), static_cast<float>(sw), 60);
  auto* text = textObject->addComponent<engine::Text>();
  text->text = msg;
  text->font = kitFont(e.resources());
  text->fontSize = 45;
  text->color = engine::Color::white();
  text->horizontalAlign = engine::HorizontalAlign::Center;
  text->verticalAlign = engine::VerticalAlign::Middle;

  panel->transform().setLocalPosition({0, 0, 0});
  // Held through a Ref and checked when the timer fires, since the panel may have been destroyed
  // before then, for instance along with its canvas.
  engine::Ref<engine::GameObject> toast(panel);
  // QoTimer counts scaled game time and stops while the application is paused, so the message can
  // stay longer than three real seconds.
  QoTimer::SetTimeout(3, [toast] {
    if (engine::GameObject* o = toast.get()) o->engine().destroy(o);
  });
}

// The result tells the host side whether the name was recognised. The two ZelEvent messages count
// as handled although their hooks do nothing.
bool QoUtils::onHostMessage(const std::string& method, const std::string& text) {
  if (method == "rewardVideoAdCallBack") {
    rewardVideoAdCallBack(text);
    return true;
  }
  if (method == "ZelEventAd") {
    ZelEventAd(text);
    return true;
  }
  if (method == "ZelEventAdWithObj") {
    ZelEventAdWithObj(text);
    return true;
  }
  return false;
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("QoUtils", &QoUtils::resetForTesting);
}  // namespace

}  // namespace qo
