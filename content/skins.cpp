/*
 * Builds each skin's material on first request and hands out the registered one afterwards, so
 * figures dressed in one engine share their materials. dressFigure puts the first on the figure's
 * renderer, then gives the whole list and that renderer to a new SkinManager. The list keeps the
 * table's order, so its index is the skin id.
 */
#include "content/skins.h"

#include <string>

#include "game/ui/ShopPanel.h"

namespace content {

namespace {

struct SkinLook {
  const char* name;
  engine::Color color;
  const char* pattern;
};

// Default white, then red, blue, green, gold and violet.
constexpr SkinLook kLooks[kSkinCount] = {
    {"Skin0", {0.92f, 0.92f, 0.92f, 1}, ""},        {"Skin1", {0.86f, 0.2f, 0.2f, 1}, ""},
    {"Skin2", {0.2f, 0.4f, 0.9f, 1}, ""},           {"Skin3", {0.2f, 0.75f, 0.35f, 1}, "stripes"},
    {"Skin4", {0.95f, 0.75f, 0.15f, 1}, "stripes"}, {"Skin5", {0.6f, 0.3f, 0.85f, 1}, "dots"},
};

}  // namespace

std::vector<std::shared_ptr<engine::Material>> skinMaterials(engine::Engine& e) {
  std::vector<std::shared_ptr<engine::Material>> out;
  for (const SkinLook& look : kLooks) {
    const std::string path = std::string("Skins/") + look.name;
    auto m = e.resources().load<engine::Material>(path);
    // A material already registered under this path is used as it is; the table's colour and
    // pattern apply only when none is found.
    if (!m) {
      m = std::make_shared<engine::Material>();
      m->name = look.name;
      m->color = look.color;
      m->pattern = look.pattern;
      e.resources().add<engine::Material>(path, m);
    }
    out.push_back(std::move(m));
  }
  return out;
}

game::SkinManager* dressFigure(engine::Engine& e, engine::GameObject& figureRoot) {
  auto materials = skinMaterials(e);
  auto* mesh = figureRoot.getComponent<engine::SkinnedMeshRenderer>();
  // A renderer already on the figure is reused, and its mesh and material are overwritten.
  if (!mesh) mesh = figureRoot.addComponent<engine::SkinnedMeshRenderer>();
  mesh->mesh = "Humanoid";
  mesh->setSharedMaterial(materials[0]);
  auto* skins = figureRoot.addComponent<game::SkinManager>();
  // Moved only here, after materials[0] has been read for the renderer.
  skins->skinMaterial = std::move(materials);
  skins->characterSkinMesh = mesh;
  return skins;
}

}  // namespace content
