// The physics step against a fresh placement of every collider: random scenes of moving and
// static, trigger and solid colliders under bodies, re-parented, re-shaped, hidden, shown,
// destroyed and created between steps. After every change the world's contacts and the notices
// it gave must be what testing every pair of shapes placed from scratch gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/physics.h"
#include "support/contact_recorder.h"

using namespace engine;

namespace {

using Log = testing_support::ContactLog;
using Recorder = testing_support::ContactRecorder;

using Pair = std::pair<Collider*, Collider*>;  // lower serial first

struct Scene {
  Engine engine;
  Log log = std::make_shared<std::vector<std::string>>();
  std::mt19937 rnd;
  std::vector<Ref<GameObject>> roots;
  std::vector<bool> moving;              // per root: a third of them never move
  std::vector<Ref<Collider>> colliders;  // every one ever made; dead ones read as null
  int made = 0;

  explicit Scene(unsigned seed) : rnd(seed) {}

  float uni(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rnd); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd); }
  bool chance(float p) { return uni(0, 1) < p; }

  // One object with one collider of a random kind, shape and trigger flag.
  GameObject* colliderObject(Transform* parent) {
    GameObject* o = engine.createObject("O" + std::to_string(made++), parent);
    o->transform().setLocalPosition({uni(-1, 1), uni(-1, 1), uni(-1, 1)});
    o->transform().setLocalEulerAngles({uni(0, 90), uni(0, 90), uni(0, 90)});
    Collider* c = nullptr;
    switch (pick(3)) {
      case 0:
        c = o->addComponent<SphereCollider>();
        break;
      case 1:
        c = o->addComponent<BoxCollider>();
        break;
      default:
        c = o->addComponent<CapsuleCollider>();
    }
    reshape(*c);
    c->isTrigger = chance(0.6f);
    o->addComponent<Recorder>(log);
    colliders.emplace_back(c);
    return o;
  }

  void reshape(Collider& c) {
    c.center = {uni(-0.3f, 0.3f), uni(-0.3f, 0.3f), uni(-0.3f, 0.3f)};
    if (auto* s = dynamic_cast<SphereCollider*>(&c)) s->radius = uni(0.2f, 0.8f);
    if (auto* b = dynamic_cast<BoxCollider*>(&c))
      b->size = {uni(0.2f, 1.5f), uni(0.2f, 1.5f), uni(0.2f, 1.5f)};
    if (auto* k = dynamic_cast<CapsuleCollider*>(&c)) {
      k->radius = uni(0.1f, 0.5f);
      k->height = uni(0.2f, 2.0f);
      k->direction = static_cast<CapsuleCollider::Axis>(pick(3));
    }
  }

  // A root, with a collider of its own or not, some children with colliders, and a body or not.
  void addRoot() {
    GameObject* root =
        chance(0.5f) ? colliderObject(nullptr) : engine.createObject("R" + std::to_string(made++));
    root->transform().setPosition({uni(-3, 3), uni(-3, 3), uni(-3, 3)});
    if (chance(0.4f)) root->addComponent<Rigidbody>();
    for (int k = pick(3); k > 0; --k) colliderObject(&root->transform());
    roots.emplace_back(root);
    moving.push_back(roots.size() % 3 != 0);
  }

  std::vector<Collider*> live() const {
    std::vector<Collider*> out;
    for (const auto& r : colliders)
      if (Collider* c = r.get();
          c && c->isActiveAndEnabled() && !c->gameObject().isDestroyPending())
        out.push_back(c);
    std::sort(out.begin(), out.end(),
              [](Collider* a, Collider* b) { return a->serial() < b->serial(); });
    return out;
  }

  // Every pair that reports, from shapes placed now from scratch, in report order.
  std::vector<Pair> expectedContacts() const {
    std::vector<Collider*> cs = live();
    std::vector<Shape> shapes;
    std::vector<GameObject*> bodies;
    for (Collider* c : cs) {
      shapes.push_back(c->worldShape());
      bodies.push_back(c->attachedBody() ? c->attachedBody() : &c->gameObject());
    }
    std::vector<Pair> out;
    for (size_t i = 0; i < cs.size(); ++i)
      for (size_t j = i + 1; j < cs.size(); ++j)
        if ((cs[i]->isTrigger || cs[j]->isTrigger) && bodies[i] != bodies[j] &&
            overlaps(shapes[i], shapes[j]))
          out.emplace_back(cs[i], cs[j]);
    return out;
  }

  // The objects whose recorders hear one side of a contact begin: its own object's, then its
  // body's. The contact's end goes to the same ones, those still there.
  static std::vector<Ref<GameObject>> hearers(Collider& self) {
    std::vector<Ref<GameObject>> out;
    GameObject& own = self.gameObject();
    if (own.getComponent<Recorder>()) out.emplace_back(&own);
    GameObject* body = self.attachedBody();
    if (body && body != &own && body->getComponent<Recorder>()) out.emplace_back(body);
    return out;
  }
  struct Heard {
    std::vector<Ref<GameObject>> first, second;
  };
  std::map<Pair, Heard> heard;  // by contact whose beginning was heard

  static void notices(const std::vector<Ref<GameObject>>& by, Collider& other, const char* sign,
                      std::vector<std::string>& out) {
    for (const Ref<GameObject>& o : by)
      if (o) out.push_back(o->name() + ">" + other.gameObject().name() + sign);
  }

  // Ended contacts first, then new ones, each in report order (and what they tell the model).
  std::vector<std::string> changes(const std::vector<Pair>& before,
                                   const std::vector<Pair>& after) {
    std::set<Pair> b(before.begin(), before.end()), a(after.begin(), after.end());
    std::vector<std::string> out;
    for (const Pair& p : before)
      if (!a.count(p)) {
        Heard h = heard[p];
        heard.erase(p);
        notices(h.first, *p.second, "-", out);
        notices(h.second, *p.first, "-", out);
      }
    for (const Pair& p : after)
      if (!b.count(p)) {
        Heard& h = heard[p];
        h = {hearers(*p.first), hearers(*p.second)};
        notices(h.first, *p.second, "+", out);
        notices(h.second, *p.first, "+", out);
      }
    return out;
  }

  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(*log);
    return out;
  }
  std::vector<Pair> contacts() { return engine.system<PhysicsWorld>().contacts(); }

  // Random changes between two steps; hiding a collider is checked at once.
  void change() {
    for (size_t i = 0; i < roots.size(); ++i) {
      GameObject* root = roots[i].get();
      if (!root || root->isDestroyPending() || !moving[i]) continue;
      Transform& t = root->transform();
      if (chance(0.5f)) t.translate({uni(-0.3f, 0.3f), uni(-0.3f, 0.3f), uni(-0.3f, 0.3f)});
      if (chance(0.1f)) t.rotate({uni(-20, 20), uni(-20, 20), 0});
      if (chance(0.05f)) t.setLocalScale({uni(0.5f, 1.5f), uni(0.5f, 1.5f), uni(0.5f, 1.5f)});
    }
    for (const auto& r : colliders) {
      Collider* c = r.get();
      if (!c || c->gameObject().isDestroyPending()) continue;
      if (chance(0.05f)) reshape(*c);
      if (chance(0.03f)) c->isTrigger = !c->isTrigger;
      if (chance(0.05f)) c->transform().setLocalPosition({uni(-1, 1), uni(-1, 1), uni(-1, 1)});
    }
    if (chance(0.3f) && !colliders.empty()) {  // hide or show one
      Collider* c = colliders[pick(static_cast<int>(colliders.size()))].get();
      if (c && !c->gameObject().isDestroyPending()) {
        GameObject& o = c->gameObject();
        const bool hiding = o.activeSelf();
        const auto before = contacts();
        o.setActive(!hiding);
        const auto after = contacts();
        const auto ended = changes(before, after);
        if (!hiding)
          EXPECT_TRUE(take().empty()) << "showing " << o.name() << " waits for the step";
        else if (o.transform().childCount() == 0)  // its own contacts end, in report order
          EXPECT_EQ(take(), ended) << "hiding " << o.name();
        else
          take();
        for (const Pair& p : after)
          EXPECT_TRUE(p.first->isActiveAndEnabled() && p.second->isActiveAndEnabled());
      }
    }
    if (chance(0.2f) && roots.size() > 1) {  // move a collider to another root
      Collider* c = colliders[pick(static_cast<int>(colliders.size()))].get();
      GameObject* to = roots[pick(static_cast<int>(roots.size()))].get();
      if (c && to && !c->gameObject().isDestroyPending() && !to->isDestroyPending() &&
          c->transform().childCount() == 0) {
        // Under a hidden root it is hidden too: its contacts end at once.
        const auto before = contacts();
        c->transform().setParent(&to->transform(), chance(0.5f));
        EXPECT_EQ(take(), changes(before, contacts())) << "moving " << c->gameObject().name();
      }
    }
    if (chance(0.1f)) {  // a body comes or goes
      GameObject* root = roots[pick(static_cast<int>(roots.size()))].get();
      if (root && !root->isDestroyPending()) {
        if (auto* body = root->getComponent<Rigidbody>())
          engine.destroy(body);
        else
          root->addComponent<Rigidbody>();
      }
    }
    if (chance(0.1f)) {  // a root goes: it takes no part in the next step
      GameObject* root = roots[pick(static_cast<int>(roots.size()))].get();
      if (root) engine.destroy(root);
    }
    if (chance(0.15f)) addRoot();
    EXPECT_TRUE(log->empty()) << "only hiding gives notices between steps";
  }
};

class RandomScenes : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomScenes, ContactsAndNoticesMatchShapesPlacedAfresh) {
  Scene s(GetParam());
  for (int i = 0; i < 14; ++i) s.addRoot();
  s.engine.frame(0.02f);
  EXPECT_EQ(s.take(), s.changes({}, s.contacts()));
  int notices = 0;
  for (int step = 0; step < 150; ++step) {
    s.change();
    const auto before = s.contacts();
    const auto expected = s.expectedContacts();
    const auto want = s.changes(before, expected);
    s.engine.frame(0.02f);
    const auto got = s.take();
    notices += static_cast<int>(got.size());
    ASSERT_EQ(got, want) << "step " << step;
    // What was waiting to be destroyed had left the step, so its destroy pass ended nothing.
    ASSERT_EQ(s.contacts(), expected) << "step " << step;
  }
  EXPECT_GT(notices, 100) << "the scenes are meant to keep touching and parting";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomScenes, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
