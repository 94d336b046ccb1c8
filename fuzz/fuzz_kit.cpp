/*
 * Lets fuzz targets run the kit against canned answers, one input after another. answerWith
 * installs a transport that queues requests and completes them in a later poll, startKit builds an
 * engine and registers the kit's parts on it, and pump advances it in fixed steps. resetKit clears
 * the settings, so it has to run before answerWith and before a target makes settings of its own.
 * The temporary folder is shared by all inputs of the process.
 */
#include "fuzz/fuzz_kit.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "kit/ads/QoAdManager.h"
#include "kit/ads/QoNativeViews.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoTransport.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoPlatformBackends.h"
#include "kit/tools/QoPromotion.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/settings/settings.h"
#include "platform/wechat/simulated_sdk.h"

namespace fuzz {
namespace {

// Holds the only strong reference to the token. Destroying the handle expires the weak pointer
// kept in waiting_, which is how poll() learns that the request was abandoned.
struct KeptHandle : qo::QoTransport::Handle {
  std::shared_ptr<char> alive = std::make_shared<char>();
};

bool endsWith(const std::string& text, const std::string& tail) {
  // The length test comes first so that the subtraction cannot wrap. An empty tail matches any
  // text.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

AnsweringTransport::AnsweringTransport(std::string path, std::string body)
    : path_(std::move(path)), body_(std::move(body)) {}

std::unique_ptr<qo::QoTransport::Handle> AnsweringTransport::start(const std::string& url,
                                                                   Completion done) {
  auto handle = std::make_unique<KeptHandle>();
  // The completion is only stored, so it never runs inside get() or post().
  waiting_.push_back({url, std::move(done), handle->alive});
  return handle;
}

std::unique_ptr<qo::QoTransport::Handle> AnsweringTransport::get(const std::string& url,
                                                                 Completion done) {
  return start(url, std::move(done));
}

// The form is ignored, as the answer depends on the URL alone.
std::unique_ptr<qo::QoTransport::Handle> AnsweringTransport::post(const std::string& url,
                                                                  const http::Form&,
                                                                  Completion done) {
  return start(url, std::move(done));
}

void AnsweringTransport::poll() {
  std::vector<Waiting> due;
  // Taking the queue out first lets a completion start a new request without changing the vector
  // being looped over. That request waits for the next poll.
  due.swap(waiting_);
  for (Waiting& w : due) {
    // Tested just before each answer, so a completion that drops another request's handle also
    // cancels that one.
    if (w.kept.expired()) continue;
    http::Response r;
    r.ok = true;
    r.status = 200;
    if (endsWith(w.url, path_)) {
      r.body = body_;
      ++answered_;
    } else {
      r.body = R"({"code":0})";
    }
    w.done(r);
  }
}

int AnsweringTransport::pending() const {
  return static_cast<int>(waiting_.size());
}

std::shared_ptr<AnsweringTransport> answerWith(std::string path, std::string body) {
  auto transport = std::make_shared<AnsweringTransport>(std::move(path), std::move(body));
  qo::setKitTransport(transport);
  settings::set("analytics.host", "127.0.0.1");
  settings::setJson("analytics.port", 8080);
  return transport;
}

void resetKit() {
  engine::log::setConsoleEnabled(false);
  settings::clear();
  engine::resetProcessState();
}

std::unique_ptr<engine::Engine> startKit(engine::Platform platform,
                                         const std::string& resourceFolder) {
  auto e = std::make_unique<engine::Engine>(engine::EngineOptions{platform});
  e->resources().setFolder(resourceFolder.empty() ? PT_SOURCE_DIR "/assets/Resources"
                                                  : resourceFolder);
  // As the game sets the kit up: its ad manager, the platform's agents and tools (with the
  // simulated host or SDK), the ad event task, the self-drawn views and the widgets.
  qo::QoAdManager::registerWithKit();
  qo::registerPlatformBackends();
  // A host or SDK that is already installed is kept.
  if (platform == engine::Platform::Android && !android::host()) android::installSimulatedHost();
  if (platform == engine::Platform::Wechat && !wechat::sdk()) wechat::installSimulatedSdk();
  qo::QoGameAnalytics::registerWithKit();
  qo::registerNativeAdTemplates(e->resources());
  qo::registerPromotionResources(e->resources());
  e->createObject("QoUtils")->addComponent<qo::QoUtils>();
  return e;
}

void pump(engine::Engine& e, int frames) {
  // 120 frames are two seconds of engine time, however long they take to run.
  for (int i = 0; i < frames; ++i) e.frame(1.0f / 60.0f);
}

const std::string& tempFolder() {
  // Never freed: the removal at exit runs after the destructors of function statics.
  static const std::string* folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "posetrack-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    auto* kept = new std::string(pattern);
    // The error code overload keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(tempFolder(), ignored);
    });
    return kept;
  }();
  return *folder;
}

std::string writeTemp(const std::string& name, std::string_view data) {
  const std::filesystem::path path = std::filesystem::path(tempFolder()) / name;
  // The name may contain folders, as in "Resources/QoConfig/configs.json".
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closed before the test so that a failure to flush the last bytes is seen too.
  out.close();
  if (!out) std::abort();
  return path.string();
}

}  // namespace fuzz
