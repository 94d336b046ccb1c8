/*
 * Builds the three self-drawn views from code, puts them on screen and handles their buttons. A
 * create call checks that its template path is set and registered, removes the earlier view of
 * that kind, instantiates the template, keeps a reference to the result and places it. The buttons
 * of a view share one listener, which asks the event system which element was selected and hands
 * that name to handleClick. The scene behaviours at the end bypass these views and go through the
 * advert manager.
 */
#include "kit/ads/QoNativeViews.h"

#include "kit/ads/QoAdManager.h"
#include "kit/ads/QoAdParame.h"
#include "kit/core/QoUtils.h"
#include "kit/core/QoViewKit.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"

namespace qo {

namespace {

void info(const std::string& message) {
  QoUtils::showLog(QoLogType::Info, message);
}

// An empty path is a template that was not set; it is ruled out before the resources are asked.
bool templateAvailable(engine::Engine& e, const std::string& path) {
  return !path.empty() && e.resources().hasTemplate(path);
}

// Without a RectTransform the height counts as 0, which in createNativeBanner would put the view's
// centre on the canvas's bottom edge.
float rectHeight(const engine::GameObject& o) {
  auto* rect = o.getComponent<engine::RectTransform>();
  return rect ? rect->height() : 0;
}

// The name of the element the event system has selected: the button just clicked.
std::string selectedName(engine::Engine& e) {
  engine::GameObject* selected = engine::EventSystem::of(e).currentSelectedGameObject();
  return selected ? selected->name() : std::string();
}

// Takes the member itself, so the reference is cleared along with the view. A view closed by its
// own button is destroyed in handleClick, which does not clear that member, so it may still be set
// when the next create call arrives here.
void destroyView(engine::Ref<engine::GameObject>& view) {
  if (engine::GameObject* o = view.get()) o->engine().destroy(o);
  view = nullptr;
}

// Instantiates a template under "Canvas"; null (with a log line) when there is no canvas.
engine::GameObject* underCanvas(engine::Engine& e, const std::string& path) {
  engine::GameObject* canvas = e.find("Canvas");
  if (!canvas) {
    QoUtils::showLog(QoLogType::Error, "场景中没有Canvas，无法展示原生广告 #template=" + path);
    return nullptr;
  }
  return e.instantiate(path, &canvas->transform());
}

// What the three views share when one of their buttons is clicked: close removes the view,
// the download buttons log the click.
void handleClick(engine::Component& view, double openedAt, const std::string& name,
                 const char* clicked) {
  // A tap that lands in the first moments of a view is a finger that meant the game.
  if (view.engine().time().unscaledTime - openedAt < kNativeAdClickGuardSeconds) {
    // The close button is held back too: a click 0.3 s after awake ends here, while one at exactly
    // 0.5 s passes, as the comparison is strict.
    info(std::string("广告刚出现，忽略点击 #button=") + name);
    return;
  }
  // These names must match those the builders below give their buttons; a button renamed in one
  // place only would fall through without effect. An empty name, from a click with nothing
  // selected, falls through as well.
  if (name == "BtnClose") {
    view.engine().destroy(&view.gameObject());
  } else if (name == "BtnDownLoad" || name == "BtnHideDownLoad") {
    info(clicked);
  }
}

// ---------------------------------------------------------------- templates

const engine::Color kBody{0.13f, 0.14f, 0.18f, 1};  // opaque: nothing shows through
const engine::Color kTint{1, 1, 1, 0.01f};          // a clickable area that draws (almost) nothing
const engine::Color kAction{0.2f, 0.65f, 0.3f, 1};
const engine::Color kClose{0.35f, 0.35f, 0.38f, 1};

// A close button drawn as a round grey disc behind its cross (the renderer draws an image
// whose sprite names a circle as one).
void closeLook(engine::Button& close) {
  if (auto* img = close.gameObject().getComponent<engine::Image>()) img->sprite = "CloseCircle";
}

template <class Behaviour>
void addButtons(engine::Engine& e, engine::GameObject& root, Behaviour* b, float w, float h,
                engine::Vec2 actionPos, engine::Vec2 actionSize, float closeSize) {
  // The lambda holds b as a bare pointer; b sits on root, the parent of the buttons that call it.
  auto click = [b] { b->OnBtnClickListener(); };
  // The button covering the whole view is made first, so the two smaller ones that overlap it
  // follow it among the root's children.
  makeButton(e, "BtnHideDownLoad", &root.transform(), w, h, {}, kTint, "", *b, click);
  makeButton(e, "BtnDownLoad", &root.transform(), actionSize.x, actionSize.y, actionPos, kAction,
             "立即下载", *b, click);
  // Sits flush in the top right corner: on the 1080 x 180 banner a 56 unit button is centred at
  // (540 - 28, 90 - 28) = (512, 62).
  closeLook(*makeButton(e, "BtnClose", &root.transform(), closeSize, closeSize,
                        {w * 0.5f - closeSize * 0.5f, h * 0.5f - closeSize * 0.5f}, kClose, "X", *b,
                        click));
}

engine::GameObject* buildBanner(engine::Engine& e, engine::Transform* parent) {
  const float w = 1080, h = 180;
  engine::GameObject* root = makePanel(e, "NativeBannerAd", parent, w, h, kBody);
  auto* b = root->addComponent<NativeBannerAd>();
  // The title spans x from -460 to 140, which keeps it clear of the action button, spanning 230 to
  // 490.
  engine::GameObject* title = makeRect(e, "Title", &root->transform(), 600, 80, {-160, 0});
  makeLabel(e, *title, "推荐游戏 · 广告", 44);
  addButtons(e, *root, b, w, h, {360, 0}, {260, 100}, 56);
  return root;
}

engine::GameObject* buildIntersitial(engine::Engine& e, engine::Transform* parent) {
  const float w = 840, h = 1100;
  engine::GameObject* root = makePanel(e, "NativeIntersititialAd", parent, w, h, kBody);
  auto* b = root->addComponent<NativeIntersititialAd>();
  // The parts are stacked by hand around the centre: the picture covers y from 470 down to -230,
  // the title -275 to -365 and the action button -400 to -520. The picture's top meets the lower
  // edge of the 80 unit close button, so changing one size means moving its neighbours.
  makePanel(e, "Picture", &root->transform(), 760, 700, {0.3f, 0.45f, 0.75f, 1}, {0, 120});
  engine::GameObject* title = makeRect(e, "Title", &root->transform(), 760, 90, {-0, -320});
  makeLabel(e, *title, "精彩游戏推荐", 52);
  addButtons(e, *root, b, w, h, {0, -460}, {480, 120}, 80);
  return root;
}

engine::GameObject* buildIcon(engine::Engine& e, engine::Transform* parent) {
  const float w = 180, h = 180;
  engine::GameObject* root = makePanel(e, "NativeIconAd", parent, w, h, kTint);
  auto* b = root->addComponent<NativeIconAd>();
  auto click = [b] { b->OnBtnClickListener(); };
  // In the icon the full-size button is the visible face, with its own colour and label, while the
  // root behind it is nearly clear. That is the reverse of what addButtons makes, so the buttons
  // are built here one by one.
  makeButton(e, "BtnHideDownLoad", &root->transform(), w, h, {}, {0.9f, 0.55f, 0.2f, 1}, "试玩", *b,
             click)
      ->gameObject()
      .getComponent<engine::Image>()
      ->sprite = "Card";  // rounded
  makeButton(e, "BtnDownLoad", &root->transform(), 150, 40, {0, -62}, kAction, "下载", *b, click);
  // The close button sits a little below the top edge: on the start screen the privacy
  // widget ends 10 units into the icon's top, and the close button must stay in reach.
  closeLook(
      *makeButton(e, "BtnClose", &root->transform(), 48, 48, {66, 52}, kClose, "X", *b, click));
  return root;
}

}  // namespace

// ---------------------------------------------------------------- registration and scale

void registerNativeAdTemplates(engine::Resources& resources) {
  resources.addTemplate(kNativeBannerTemplate, buildBanner);
  resources.addTemplate(kNativeIntersitialTemplate, buildIntersitial);
  resources.addTemplate(kNativeIconTemplate, buildIcon);
}

// Looks for an existing component first, so repeated calls share one set of template paths and
// view references.
QoNativeAdViews& QoNativeAdViews::on(QoUtils& facade) {
  engine::GameObject& object = facade.gameObject();
  if (auto* views = object.getComponent<QoNativeAdViews>()) return *views;
  return *object.addComponent<QoNativeAdViews>();
}

// Sets the paths only; the create calls still give null until templates are registered under them.
void useNativeAdTemplates(QoUtils& facade) {
  QoNativeAdViews& views = QoNativeAdViews::on(facade);
  views.nativeBannerAdTemplate = kNativeBannerTemplate;
  views.nativeIntersitialAdTemplate = kNativeIntersitialTemplate;
  views.nativeIconAdTemplate = kNativeIconTemplate;
}

float nativeAdScaleRatio(int screenWidth, int screenHeight) {
  // The division is done on integers before the cast: a width of 2560 gives 1 * 0.7 = 0.7, 3840
  // gives 1.4 and 1280 gives 0. A square screen takes the other branch.
  if (screenHeight < screenWidth) return static_cast<float>(screenWidth / 1920) * 0.7f;
  // A width of 1440 gives 1, 2160 gives 2 and 720 gives 0.
  return static_cast<float>(screenWidth / 1080);
}

// Replaces the 0 of a screen narrower than one whole unit, since a view scaled by 0 would be
// invisible.
float nativeAdScale(int screenWidth, int screenHeight) {
  const float ratio = nativeAdScaleRatio(screenWidth, screenHeight);
  return ratio > 0 ? ratio : 1.0f;
}

// ---------------------------------------------------------------- the views of a facade

NativeBannerAd* QoNativeAdViews::createNativeBanner() {
  QoUtils::showLog(QoLogType::Info, "[createNativeBanner]");
  engine::Engine& e = engine();
  if (!templateAvailable(e, nativeBannerAdTemplate)) {
    QoUtils::showLog(QoLogType::Info, "原生Banner预制体不存在！");
    return nullptr;
  }
  // Comes after the template check, so a missing template leaves the present banner on screen,
  // whereas a missing canvas is found only once the old banner is gone.
  destroyView(_nativeBannerAd);
  engine::GameObject* view = underCanvas(e, nativeBannerAdTemplate);
  if (!view) return nullptr;
  _nativeBannerAd = view;

  const int w = e.screenWidth(), h = e.screenHeight();
  // The raw ratio is kept for the log line, so the fallback to 1 is repeated here; it has to stay
  // in step with nativeAdScale.
  const float ratio = nativeAdScaleRatio(w, h);
  const float s = ratio > 0 ? ratio : 1.0f;
  QoUtils::showLog(QoLogType::Info, "ratio=" + floatText(ratio) + " Screen.width=" +
                                        std::to_string(w) + " Screen.height=" + std::to_string(h));
  view->transform().setLocalScale({s, s, s});
  const float canvasHeight = rectHeight(*e.find("Canvas"));
  // Positions count from the canvas's centre, and the view's half height is taken after scaling: a
  // canvas 1920 high and a 180 high banner at scale 1 give -(960 - 90) = -870.
  view->transform().setLocalPosition({0, -(canvasHeight * 0.5f - s * rectHeight(*view) * 0.5f), 0});
  // Null if the template's root lacks this behaviour, even though the view has been created and is
  // kept in the member.
  return view->getComponent<NativeBannerAd>();
}

NativeIntersititialAd* QoNativeAdViews::createNativeIntersitial() {
  QoUtils::showLog(QoLogType::Info, "[createNativeIntersitial]");
  engine::Engine& e = engine();
  if (!templateAvailable(e, nativeIntersitialAdTemplate)) {
    QoUtils::showLog(QoLogType::Info, "原生插屏预制体不存在！");
    return nullptr;
  }
  // This class has no separate destroy operation for the interstitial; it goes through its close
  // button or is replaced here.
  destroyView(_nativeIntersitialAd);
  engine::GameObject* view = underCanvas(e, nativeIntersitialAdTemplate);
  if (!view) return nullptr;
  _nativeIntersitialAd = view;
  const float s = nativeAdScale(e.screenWidth(), e.screenHeight());
  view->transform().setLocalScale({s, s, s});
  view->transform().setLocalPosition({0, 0, 0});
  return view->getComponent<NativeIntersititialAd>();
}

NativeIconAd* QoNativeAdViews::createNativeIcon(QoAdParame& param) {
  engine::Engine& e = engine();
  if (!templateAvailable(e, nativeIconAdTemplate)) return nullptr;
  destroyView(_nativeIconAd);
  // Instantiated without a parent, because setNodeTransform attaches it to the record's node, or
  // to the Canvas it then writes into param.
  engine::GameObject* view = e.instantiate(nativeIconAdTemplate);
  if (!view) return nullptr;
  _nativeIconAd = view;
  setNodeTransform(*view, param);
  return view->getComponent<NativeIconAd>();
}

void QoNativeAdViews::destroyBanner() {
  destroyView(_nativeBannerAd);
}

void QoNativeAdViews::destroyNativeIcon() {
  destroyView(_nativeIconAd);
}

// ---------------------------------------------------------------- view behaviours

void NativeBannerAd::OnBtnClickListener() {
  // The name is copied out before handleClick runs, which may destroy this view.
  const std::string name = selectedName(engine());
  engine::log::info("NativeBanner btnName >>>" + name);
  handleClick(*this, openedAt, name, "点击了原生Banner广告");
}

void NativeIntersititialAd::OnBtnClickListener() {
  const std::string name = selectedName(engine());
  // Goes to the kit log, while the banner and the icon write their matching line to the engine
  // log.
  info("NativeIntersititialAd btnName >>>" + name);
  handleClick(*this, openedAt, name, "点击了原生插屏广告");
}

void NativeIconAd::OnBtnClickListener() {
  const std::string name = selectedName(engine());
  engine::log::info("NativeIcon btnName >>>" + name);
  handleClick(*this, openedAt, name, "点击了原生悬浮ICON广告");
}

void bannerad::onEnable() {
  // With no QoAdManager to be had the request is dropped, not kept; the object has to be enabled
  // again to repeat it.
  if (auto* manager = QoUtils::adManagerAs<QoAdManager>()) manager->showBannerAd(pos);
}

void bannerad::onDisable() {
  // The call carries no location, so the manager is not told which bannerad object was disabled.
  if (auto* manager = QoUtils::adManagerAs<QoAdManager>()) manager->hideBannerAd();
}

void insterad::onEnable() {
  // There is no onDisable counterpart, so disabling the object does not withdraw the interstitial.
  if (auto* manager = QoUtils::adManagerAs<QoAdManager>()) manager->showIntersititialAd(pos);
}

}  // namespace qo
