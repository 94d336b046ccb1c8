// The self-drawn advert views of the desktop builds: a banner flush with the bottom of the
// canvas, a centred interstitial and a floating icon, each instantiated from a template whose
// root carries the matching behaviour and whose buttons "BtnClose", "BtnDownLoad" and
// "BtnHideDownLoad" call its OnBtnClickListener. The facade object's QoNativeAdViews creates
// and destroys them for the debug agent. Also the scene behaviours bannerad and insterad, which ask
// for a banner or an interstitial of a fixed location when their object is enabled.
#pragma once

#include <cstdint>
#include <string>

#include "kit/ads/QoAdParame.h"
#include "platform/engine/engine.h"
#include "platform/engine/object.h"

namespace qo {

class QoUtils;
class NativeBannerAd;
class NativeIntersititialAd;
class NativeIconAd;

// The self-drawn advert views of a facade object, a behaviour beside the facade on its object:
// the three templates, set with the scene, and the views now on screen. At most one view of
// each kind exists under "Canvas"; a new one replaces the old. A create operation gives null
// when its template is missing.
class QoNativeAdViews : public engine::Component {
 public:
  // The views of `facade`, added to its object on first use.
  static QoNativeAdViews& on(QoUtils& facade);

  std::string nativeBannerAdTemplate;
  std::string nativeIntersitialAdTemplate;
  std::string nativeIconAdTemplate;
  engine::Ref<engine::GameObject> _nativeBannerAd;
  engine::Ref<engine::GameObject> _nativeIntersitialAd;
  engine::Ref<engine::GameObject> _nativeIconAd;

  // A banner flush with the bottom of the canvas, scaled by nativeAdScale.
  NativeBannerAd* createNativeBanner();
  // An interstitial at the centre of the canvas, scaled by nativeAdScale.
  NativeIntersititialAd* createNativeIntersitial();
  // An icon placed by the record (setNodeTransform).
  NativeIconAd* createNativeIcon(QoAdParame& param);
  void destroyBanner();
  void destroyNativeIcon();

  const char* typeName() const override { return "QoNativeAdViews"; }
};

// Resource paths of the templates registered by registerNativeAdTemplates.
inline constexpr const char* kNativeBannerTemplate = "QoAds/NativeBanner";
inline constexpr const char* kNativeIntersitialTemplate = "QoAds/NativeIntersitial";
inline constexpr const char* kNativeIconTemplate = "QoAds/NativeIcon";

// Registers the three view templates.
void registerNativeAdTemplates(engine::Resources& resources);
// Points the three template members of a facade's views at the registered templates.
void useNativeAdTemplates(QoUtils& facade);

// The banner and interstitial scale ratio for a screen in pixels: in landscape the whole number
// of 1920s in the width times 0.7, otherwise the whole number of 1080s in the width.
float nativeAdScaleRatio(int screenWidth, int screenHeight);
// The scale applied: the ratio when it is above 0, else 1.
float nativeAdScale(int screenWidth, int screenHeight);

// Clicks on a self-drawn banner: "BtnClose" removes the view; the download buttons log the
// click; other names do nothing. The button is the event system's selected element. A click
// within kNativeAdClickGuardSeconds of the view appearing is a finger that meant the game: it is
// logged and does nothing.
inline constexpr double kNativeAdClickGuardSeconds = 0.5;
class NativeBannerAd : public engine::Component {
 public:
  double openedAt = 0;  // unscaled engine seconds
  void awake() override { openedAt = engine().time().unscaledTime; }
  void OnBtnClickListener();
  const char* typeName() const override { return "NativeBannerAd"; }
};

class NativeIntersititialAd : public engine::Component {
 public:
  double openedAt = 0;
  void awake() override { openedAt = engine().time().unscaledTime; }
  void OnBtnClickListener();
  const char* typeName() const override { return "NativeIntersititialAd"; }
};

class NativeIconAd : public engine::Component {
 public:
  double openedAt = 0;
  void awake() override { openedAt = engine().time().unscaledTime; }
  void OnBtnClickListener();
  const char* typeName() const override { return "NativeIconAd"; }
};

// Keeps a banner of location `pos` requested while its object is enabled.
class bannerad : public engine::Component {
 public:
  int32_t pos = 0;  // QoAdLocation id
  void onEnable() override;
  void onDisable() override;
  const char* typeName() const override { return "bannerad"; }
};

// Asks for an interstitial of location `pos` each time its object is enabled.
class insterad : public engine::Component {
 public:
  int32_t pos = 0;  // QoAdLocation id
  void onEnable() override;
  const char* typeName() const override { return "insterad"; }
};

}  // namespace qo
