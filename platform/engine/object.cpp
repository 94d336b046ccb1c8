#include "platform/engine/object.h"

#include <algorithm>
#include <atomic>
#include <typeindex>
#include <unordered_map>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace engine {

// ---------------------------------------------------------------- ComponentType

namespace {

struct TypeRegistry {
  std::unordered_map<std::type_index, std::unique_ptr<ComponentType>> concrete;
  // A query id is an index into `tests`, so entries are only ever appended together.
  std::unordered_map<std::type_index, int> queryIds;
  std::vector<ComponentType::Test> tests;  // by query id
};

TypeRegistry& registry() {
  static TypeRegistry r;
  return r;
}

}  // namespace

const ComponentType& ComponentType::of(const Component& sample) {
  // typeid looks at the object's dynamic type, so every instance of one concrete class shares one
  // ComponentType.
  auto& slot = registry().concrete[std::type_index(typeid(sample))];
  if (!slot) slot = std::make_unique<ComponentType>();
  return *slot;
}

int ComponentType::queryId(const std::type_info& type, Test test) {
  TypeRegistry& r = registry();
  // The id is the number of tests before this one is added: the first queried type gets 0, the
  // next 1. A type seen before keeps its id, and the passed test is ignored.
  auto [it, added] = r.queryIds.emplace(std::type_index(type), static_cast<int>(r.tests.size()));
  if (added) r.tests.push_back(test);
  return it->second;
}

int ComponentType::queryCount() {
  return static_cast<int>(registry().tests.size());
}

bool ComponentType::learn(int query, const Component& sample) const {
  // New slots hold -1, meaning not asked yet, so a skipped id isn't mistaken for a no. Asking
  // query 3 on an empty table makes four slots and fills only the last.
  if (query >= static_cast<int>(isA_.size())) isA_.resize(static_cast<size_t>(query) + 1, -1);
  const bool yes = registry().tests.at(static_cast<size_t>(query))(sample);
  isA_[static_cast<size_t>(query)] = yes ? 1 : 0;
  return yes;
}

// ---------------------------------------------------------------- Component

Transform& Component::transform() const {
  return owner_->transform();
}
Engine& Component::engine() const {
  return owner_->engine();
}

bool Component::isActiveAndEnabled() const {
  // A component whose onDestroy has run is neither, though its object may stay.
  return enabled_ && !removed_ && owner_->activeInHierarchy();
}

// The flag is stored even when the engine is not told. On an object that is unbuilt or inactive
// the change has no immediate effect.
void Component::setEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  if (!owner_->built_ || !owner_->activeInHierarchy() || destroyPending_) return;
  if (on)
    engine().activateComponent(*this);
  else
    engine().deactivateComponent(*this);
}

// ---------------------------------------------------------------- Transform

namespace {
std::atomic<uint64_t> g_hierarchyStamp{1};  // an engine on another thread may bump it too
std::atomic<uint64_t> g_componentStamp{1};  // the same
}  // namespace

uint64_t Transform::hierarchyStamp() {
  return g_hierarchyStamp.load(std::memory_order_relaxed);
}

void Transform::markDirty() {
  // A dirty transform's descendants are all dirty already: a node is only cleaned together
  // with its ancestors, so there is nothing below it to walk.
  // The same holds for the far ancestors' rotation and scale (poseDirty_), which only
  // transforms deeper than kExactDepth ever clean: everywhere else both flags go together.
  walkTree(*this, [](Transform& t) {
    ++t.version_;
    if (t.dirty_ && t.poseDirty_) return false;
    t.dirty_ = true;
    t.poseDirty_ = true;
    return true;
  });
}

void Transform::setLocalPosition(Vec3 p) {
  localPos_ = p;
  markDirty();
}

// Keeps the angles as given, so 370 reads back as 370 and not as the 10 that converting from the
// quaternion would give.
void Transform::setLocalEulerAngles(Vec3 d) {
  localEuler_ = d;
  localRot_ = Quat::fromEuler(d);
  markDirty();
}

void Transform::setLocalRotation(Quat q) {
  localRot_ = q.normalized();
  localEuler_ = localRot_.toEuler();
  markDirty();
}

void Transform::setLocalScale(Vec3 s) {
  localScale_ = s;
  markDirty();
}

void Transform::refreshWorld() const {
  Mat4 local = Mat4::trs(localPos_, localRot_, localScale_);
  world_ = parent_ ? parent_->world_ * local : local;
  dirty_ = false;
}

const Mat4& Transform::localToWorld() const {
  if (!dirty_) return world_;
  if (!parent_ || !parent_->dirty_) {
    refreshWorld();
    return world_;
  }
  // The dirty ancestors, nearest first, refreshed from the top down: a clean transform's
  // ancestors are all clean, and the chain may be as deep as the hierarchy.
  // The nearest few live on the thread's stack (an item's part, a figure's bone), the rest of a
  // deep chain in a list.
  constexpr size_t kNear = 16;
  const Transform* nearChain[kNear];
  size_t near = 0;
  std::vector<const Transform*> farChain;
  for (const Transform* t = this; t && t->dirty_; t = t->parent_) {
    if (near < kNear)
      nearChain[near++] = t;
    else
      farChain.push_back(t);
  }
  for (auto it = farChain.rbegin(); it != farChain.rend(); ++it) (*it)->refreshWorld();
  while (near > 0) nearChain[--near]->refreshWorld();
  return world_;
}

// Sums the counters up to the root, so under the same ancestors a change to any of them raises the
// result, without visiting descendants.
uint64_t Transform::version() const {
  uint64_t v = version_;
  for (const Transform* p = parent_; p; p = p->parent_) v += p->version_;
  return v;
}

void Transform::setPosition(Vec3 world) {
  setLocalPosition(parent_ ? parent_->inverseTransformPoint(world) : world);
}

void Transform::refreshPose() const {
  // As localToWorld(): the dirty ancestors, refreshed from the top down.
  std::vector<const Transform*> chain;
  for (const Transform* t = this; t && t->poseDirty_; t = t->parent_) chain.push_back(t);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Transform& t = **it;
    if (!t.farPose_) t.farPose_ = std::make_unique<FarPose>();
    const FarPose* up = t.parent_ ? t.parent_->farPose_.get() : nullptr;  // clean, so made
    t.farPose_->rotation = up ? up->rotation * t.localRot_ : t.localRot_;
    t.farPose_->scale = up ? scale(t.localScale_, up->scale) : t.localScale_;
    t.poseDirty_ = false;
  }
}

// The nearest kExactDepth ancestors are composed one by one, from this transform up; beyond
// them, the rest of the chain comes from the kept rotation (or scale) of the ancestor there,
// so a transform deep in a long chain costs the same as one near its top.
Quat Transform::rotation() const {
  Quat q = localRot_;
  int depth = 0;
  for (const Transform* p = parent_; p; p = p->parent_) {
    if (++depth > kExactDepth) {
      if (p->poseDirty_) p->refreshPose();
      return p->farPose_->rotation * q;
    }
    q = p->localRot_ * q;
  }
  return q;
}

void Transform::setRotation(Quat world) {
  setLocalRotation(parent_ ? parent_->rotation().inverse() * world : world);
}

Vec3 Transform::lossyScale() const {
  Vec3 s = localScale_;
  int depth = 0;
  for (const Transform* p = parent_; p; p = p->parent_) {
    if (++depth > kExactDepth) {
      if (p->poseDirty_) p->refreshPose();
      return scale(s, p->farPose_->scale);
    }
    s = scale(s, p->localScale_);
  }
  return s;
}

void Transform::translate(Vec3 d, Space space) {
  if (space == Space::Self) {
    // Along the object's own axes, in world units (the axes are not scaled).
    Vec3 worldDelta = rotation().rotate(d);
    setPosition(position() + worldDelta);
  } else {
    setPosition(position() + d);
  }
}

void Transform::rotate(Vec3 e, Space space) {
  Quat q = Quat::fromEuler(e);
  // Multiplying on the right turns about the object's own axes, on the left about the world's.
  if (space == Space::Self)
    setLocalRotation(localRot_ * q);
  else
    setRotation(q * rotation());
}

void Transform::unlink() {
  if (!parent_) return;
  g_hierarchyStamp.fetch_add(1, std::memory_order_relaxed);
  auto& sib = parent_->children_;
  sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  parent_ = nullptr;
}

void Transform::detach() {
  if (!parent_) return;
  unlink();
  owner_.refreshActiveInHierarchy();
}

namespace {

// Whether `node` lies in the subtree of `top` (itself included). Climbs from `node` and walks
// down from `top` in turns and stops at whichever ends first, so the cost is the smaller of
// the node's depth and the subtree's size: a leaf taken under the bottom of a deep chain, or
// a deep chain taken under a fresh root, costs a step or two.
bool inSubtree(const Transform* node, Transform* top) {
  const Transform* up = node;
  TreeWalkStack down;
  down.push(top);
  while (true) {
    if (up == top) return true;
    if (!up) return false;
    up = up->parent();
    if (down.empty()) return false;
    Transform* t = down.pop();
    if (t == node) return true;
    for (Transform* k : t->children()) down.push(k);
  }
}

}  // namespace

void Transform::setParent(Transform* parent, bool worldPositionStays) {
  if (parent == parent_) return;
  // Refused, with a line that says why: a parent that would close a loop, one of another
  // engine (whose frame would free and call this object), and any change to a tree whose
  // destroy pass is running (it is freed with the tree it was in when the pass began).
  const char* why = nullptr;
  if (parent == this)
    why = "an object cannot be its own parent";
  else if (parent && &parent->owner_.engine() != &owner_.engine())
    why = "the parent belongs to another engine";
  else if (parent && inSubtree(parent, this))
    why = "the parent is one of its own descendants";
  else if (owner_.going_)
    why = "the object is being destroyed";
  else if (parent && parent->owner_.going_)
    why = "the parent is being destroyed";
  if (why) {
    log::error("setParent refused: \"" + owner_.name() + "\" under " +
               (parent ? "\"" + parent->owner_.name() + "\"" : std::string("no parent")) + ": " +
               why);
    return;
  }
  bool wasActive = owner_.activeInHierarchy();
  // The world pose is read only when it is kept: each read climbs the parent chain.
  Vec3 wp, ws;
  Quat wr;
  if (worldPositionStays) {
    wp = position();
    wr = rotation();
    ws = lossyScale();
  }
  // Taken out and put under the new parent before the answers are worked out again, once: a
  // tree moved from one hidden parent to another keeps them and is not walked at all.
  unlink();
  parent_ = parent;
  g_hierarchyStamp.fetch_add(1, std::memory_order_relaxed);
  if (parent) parent->children_.push_back(this);
  owner_.refreshActiveInHierarchy();
  if (worldPositionStays) {
    localPos_ = parent ? parent->inverseTransformPoint(wp) : wp;
    localRot_ = parent ? (parent->rotation().inverse() * wr).normalized() : wr;
    localEuler_ = localRot_.toEuler();
    Vec3 ps = parent ? parent->lossyScale() : Vec3::one();
    localScale_ = {ps.x != 0 ? ws.x / ps.x : ws.x, ps.y != 0 ? ws.y / ps.y : ws.y,
                   ps.z != 0 ? ws.z / ps.z : ws.z};
  }
  markDirty();
  owner_.engine().reparented(owner_, wasActive);
}

Transform* Transform::find(const std::string& path) const {
  size_t slash = path.find('/');
  if (slash == std::string::npos) {
    // A bare name: this transform's children first, then each child's descendants in turn.
    Transform* found = nullptr;
    walkTree(const_cast<Transform&>(*this), [&](Transform& t) {
      if (found) return false;
      for (Transform* c : t.children_)
        if (c->owner_.name() == path && !c->owner_.isDestroyPending()) {
          found = c;
          return false;
        }
      return true;
    });
    return found;
  }
  std::string head = path.substr(0, slash);
  for (Transform* c : children_) {
    if (c->owner_.name() != head || c->owner_.isDestroyPending()) continue;
    if (Transform* t = c->find(path.substr(slash + 1))) return t;
  }
  return nullptr;
}

Transform* Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return t;
}

bool Transform::isChildOf(const Transform* other) const {
  for (const Transform* p = parent_; p; p = p->parent_)
    if (p == other) return true;
  return false;
}

int Transform::siblingIndex() const {
  if (!parent_) return 0;
  auto& s = parent_->children_;
  return static_cast<int>(std::find(s.begin(), s.end(), this) - s.begin());
}

void Transform::setAsLastSibling() {
  if (!parent_) return;
  auto& s = parent_->children_;
  s.erase(std::remove(s.begin(), s.end(), this), s.end());
  s.push_back(this);
}

// ---------------------------------------------------------------- GameObject

GameObject::GameObject(Engine& engine, std::string name)
    : engine_(engine), name_(std::move(name)), transform_(*this) {}

GameObject::~GameObject() = default;

uint64_t GameObject::componentStamp() {
  return g_componentStamp.load(std::memory_order_relaxed);
}

void GameObject::bumpComponentStamp() {
  g_componentStamp.fetch_add(1, std::memory_order_relaxed);
}

void GameObject::refreshActiveInHierarchy() {
  walkTree(transform_, [](Transform& t) {
    GameObject& o = t.gameObject();
    const Transform* p = t.parent();
    const bool now = o.activeSelf_ && (!p || p->gameObject().activeInHierarchy_);
    // The children's answers follow this one: when it holds, theirs do too.
    if (now == o.activeInHierarchy_) return false;
    o.activeInHierarchy_ = now;
    return true;
  });
}

bool GameObject::isPersistent() const {
  // An object not yet in a scene is not persistent; the first test stops two nulls from matching.
  return scene_ && scene_ == engine_.persistentScene();
}

void GameObject::setActive(bool on) {
  if (activeSelf_ == on) return;
  bool was = activeInHierarchy();
  activeSelf_ = on;
  refreshActiveInHierarchy();
  bool now = activeInHierarchy();
  if (was != now) engine_.activationChanged(*this, now);
}

void GameObject::attach(std::unique_ptr<Component> c) {
  Component* raw = c.get();
  raw->type_ = &ComponentType::of(*raw);
  raw->owner_ = this;
  raw->order_ = engine_.nextOrder_++;
  components_.push_back(std::move(c));
  bumpComponentStamp();
  if (built_ && !destroyPending_ && activeInHierarchy()) engine_.activateComponent(*raw);
}

}  // namespace engine
