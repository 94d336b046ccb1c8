/*
 * Turns the adverts that the simulated Android host and the simulated WeChat SDK are showing into
 * titled rectangles for the SDL layer, and carries a close back to the side that owns the advert.
 * The SDL layer is given two callbacks: one builds a new list from the present state at each call,
 * the other receives the id of an overlay to close. Nothing is kept here between the calls, so the
 * id string is the one link between them.
 */
#include "app/host_overlays.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/android/simulated_host.h"
#include "platform/engine/engine.h"
#include "platform/sdl/host_overlay.h"
#include "platform/wechat/simulated_sdk.h"

namespace app {

namespace {

// The ids of the closable overlays are constants because listOverlays writes them and closeOverlay
// compares against them; the two must agree or a close does nothing.
constexpr const char* kWechatVideo = "wechat.video";
constexpr const char* kAndroidInterstitial = "android.interstitial";
constexpr const char* kAndroidFullScreenVideo = "android.fullscreen";

struct Screen {
  // This portrait size is what screen() answers while no engine is current.
  float w = 1080, h = 1920;
};

Screen screen() {
  if (!engine::Engine::hasCurrent()) return {};
  const engine::Engine& e = engine::Engine::current();
  return {static_cast<float>(e.screenWidth()), static_cast<float>(e.screenHeight())};
}

float edge(const pt::Json& placement, const char* name) {
  // An edge that is absent or not a number reads as -1, so a record holding -1 itself looks the
  // same as one without that edge.
  if (!placement.is_object() || !placement.contains(name) || !placement[name].is_number())
    return -1;
  return placement[name].get<float>();
}

// A view of `w` x `h` placed by a host's placement record; `fallback` where it sets no edge.
engine::Rect placed(const pt::Json& placement, float w, float h, engine::Vec2 fallback, Screen s) {
  sdl::EdgePlacement p;
  p.left = edge(placement, "left");
  p.top = edge(placement, "top");
  p.right = edge(placement, "right");
  p.bottom = edge(placement, "bottom");
  p.scale = edge(placement, "scale");
  return sdl::placeByEdges(p, {w, h}, fallback, {s.w, s.h});
}

std::vector<sdl::HostOverlay> listOverlays() {
  std::vector<sdl::HostOverlay> out;
  Screen s = screen();
  const engine::Rect full{0, 0, s.w, s.h};
  // The cast gives null both when there is no host and when the host is of another kind; the list
  // then holds at most the WeChat video.
  if (auto* host = dynamic_cast<android::SimulatedAndroidHost*>(android::host())) {
    for (const android::HostAd& ad : host->visibleAds()) {
      sdl::HostOverlay o;
      switch (ad.kind) {
        case android::HostAd::Kind::Banner: {
          // The banner is capped at 1080 and centred by default: a screen 1920 wide gives w = 1080
          // and x = 420, one 720 wide gives w = 720 and x = 0.
          float w = std::min(s.w, 1080.0f);
          o.rect = placed(ad.placement, w, 180, {(s.w - w) * 0.5f, 0}, s);
          o.id = "android.banner";
          o.title = "横幅广告";
          o.detail = "Android";
          break;
        }
        case android::HostAd::Kind::Icon:
          o.rect = placed(ad.placement, 200, 200, {s.w - 230, s.h * 0.6f}, s);
          o.id = "android.icon";
          o.title = "图标";
          break;
        case android::HostAd::Kind::Interstitial:
          o.rect = {s.w * 0.08f, s.h * 0.2f, s.w * 0.84f, s.h * 0.6f};
          o.id = kAndroidInterstitial;
          o.title = "插屏广告";
          o.detail = "Android";
          o.closable = o.modal = true;
          break;
        case android::HostAd::Kind::FullScreenVideo:
          o.rect = full;
          o.id = kAndroidFullScreenVideo;
          o.title = "全屏视频";
          o.detail = "Android";
          o.closable = o.modal = true;
          break;
        case android::HostAd::Kind::RewardedVideo:
          o.rect = full;
          o.id = "android.video";
          o.title = "激励视频";
          o.detail = "Android";
          o.secondsLeft = ad.secondsLeft;
          // Modal but not closable: closeOverlay has no case for this id.
          o.modal = true;
          break;
      }
      out.push_back(std::move(o));
    }
  }
  if (wechat::SimulatedWechatSdk* sdk = wechat::simulatedSdk()) {
    if (auto v = sdk->videoOverlay()) {
      sdl::HostOverlay o;
      o.id = kWechatVideo;
      o.title = "激励视频";
      o.detail = v->adUnitId;
      o.rect = full;
      o.secondsLeft = v->secondsLeft;
      o.closable = o.modal = true;
      out.push_back(std::move(o));
    }
  }
  return out;
}

void closeOverlay(const std::string& id) {
  // The WeChat id is settled first and returns even without an SDK, so it never reaches the
  // Android host.
  if (id == kWechatVideo) {
    if (wechat::SimulatedWechatSdk* sdk = wechat::simulatedSdk()) sdk->closeVideo();
    return;
  }
  auto* host = dynamic_cast<android::SimulatedAndroidHost*>(android::host());
  if (!host) return;
  if (id == kAndroidInterstitial) host->closeAd(android::HostAd::Kind::Interstitial);
  if (id == kAndroidFullScreenVideo) host->closeAd(android::HostAd::Kind::FullScreenVideo);
}

}  // namespace

void installHostOverlays() {
  sdl::setHostOverlays(listOverlays, closeOverlay);
}

}  // namespace app
