// Scene objects, their transforms and their components.
//
// Lifecycle of a component (every hook runs on the main thread, in the frame order that
// Engine::frame defines in one place):
//   awake()        once, when its object is first active in the hierarchy. For objects built
//                  by a scene or template builder, every object of that build exists and has
//                  its designer fields set before the first awake() runs.
//   onEnable()     each time it becomes enabled and active (right after awake() the first time).
//   start()        once, before its first physics step or frame callback, after every object
//                  of its scene has run awake().
//   update()       each frame while enabled and active.
//   fixedUpdate()  each physics step while enabled and active.
//   onTriggerEnter/onTriggerExit(other)  after a physics step, for contacts of colliders on
//                  this object (see physics.h).
//   onApplicationPause(paused)  when the application is paused or resumed.
//   onDisable()    each time it stops being enabled and active, also before destruction.
//   onDestroy()    once, when it or its object is destroyed (end of frame), if it was awoken.
// update() and fixedUpdate() cost nothing for components that do not override them: the
// default bodies tell the engine to drop the component from that list.
// Showing an object that is already shown runs no enable handling.
//
// Component types: every concrete component class gets a small type record when its first
// instance is added, and every type a lookup asks for gets a query id; whether a class is a
// queried type is worked out once per pair (one dynamic_cast, ever). getComponent and the
// engine's index of enabled components (Engine::enabledComponents) then compare numbers.
// Main thread only, like the rest of the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/routine.h"

namespace engine {

class Engine;
class Component;
class GameObject;
class Transform;
class Collider;
class Scene;
class Canvas;
template <class T>
class EnabledComponents;

// Base of everything a Ref can point to: it carries a life token that dies with it.
class Object {
 public:
  Object() : life_(std::make_shared<char>(0)) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  const std::weak_ptr<char>& lifeToken() const {
    weak_ = life_;
    return weak_;
  }

 private:
  std::shared_ptr<char> life_;
  mutable std::weak_ptr<char> weak_;
};

// A non-owning reference that reads as null once its target is destroyed, like a designer
// reference to a scene object. Copyable; comparing or testing it never touches freed memory.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) { reset(p); }
  Ref& operator=(T* p) {
    reset(p);
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    reset(nullptr);
    return *this;
  }
  void reset(T* p) {
    ptr_ = p;
    token_ = p ? static_cast<const Object*>(p)->lifeToken() : std::weak_ptr<char>{};
  }
  T* get() const { return ptr_ && !token_.expired() ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }

 private:
  T* ptr_ = nullptr;
  std::weak_ptr<char> token_;
};

// What the engine knows about one concrete component class.
class ComponentType {
 public:
  using Test = bool (*)(const Component&);
  // The record of `type` (the dynamic type of `sample`), made on first use.
  static const ComponentType& of(const Component& sample);
  // The query id of a type that lookups ask for; `test` tells whether a component is one.
  static int queryId(const std::type_info& type, Test test);
  static int queryCount();

  // Whether this class is (or derives from) the queried type. `sample` is an instance of
  // this class, used only the first time the pair is asked.
  bool is(int query, const Component& sample) const {
    if (query < static_cast<int>(isA_.size()) && isA_[query] >= 0) return isA_[query] != 0;
    return learn(query, sample);
  }

 private:
  bool learn(int query, const Component& sample) const;
  mutable std::vector<int8_t> isA_;  // by query id: -1 unknown, 0 no, 1 yes
};

template <class T>
int componentQueryId() {
  static const int id = ComponentType::queryId(typeid(T), [](const Component& c) {
    if constexpr (std::is_base_of_v<T, Component>) {
      return true;  // every component is one
    } else {
      return dynamic_cast<const T*>(&c) != nullptr;
    }
  });
  return id;
}

class Component : public Object {
 public:
  ~Component() override = default;

  GameObject& gameObject() const { return *owner_; }
  Transform& transform() const;
  Engine& engine() const;

  bool enabled() const { return enabled_; }
  // Raises onEnable/onDisable when the change takes effect on an active object.
  void setEnabled(bool on);
  bool isActiveAndEnabled() const;

  // Scheduled call: runs `fn` once after `delaySeconds` of scaled time, under `name`.
  // Cancelled when this component is destroyed. Several pending calls may share a name.
  // Calls and routines asked of a component whose onDestroy has run (by another component's
  // destroy hook) are dropped: startRoutine then runs nothing and returns 0.
  void invoke(const std::string& name, float delaySeconds, std::function<void()> fn);
  void cancelInvoke(const std::string& name);
  void cancelInvoke();  // every pending call of this component
  bool isInvoking(const std::string& name) const;

  // Starts a routine owned by this component (see routine.h); returns its id.
  int startRoutine(Routine routine);
  void stopRoutine(int id);
  void stopAllRoutines();

  virtual void awake() {}
  virtual void onEnable() {}
  virtual void onDisable() {}
  virtual void start() {}
  virtual void update() { wantsUpdate_ = false; }
  virtual void fixedUpdate() { wantsFixedUpdate_ = false; }
  virtual void onTriggerEnter(Collider& /*other*/) {}
  virtual void onTriggerExit(Collider& /*other*/) {}
  virtual void onApplicationPause(bool /*paused*/) {}
  virtual void onDestroy() {}

  // The type's name for logs and dumps.
  virtual const char* typeName() const { return typeid(*this).name(); }

  // Whether this component is a T (its class or a base of it), without a dynamic_cast.
  template <class T>
  bool isA() const {
    return type_->is(componentQueryId<T>(), *this);
  }
  // This component as a T, or null when it is not one.
  template <class T>
  T* as() {
    return isA<T>() ? castTo<T>() : nullptr;
  }

 private:
  friend class GameObject;
  friend class Engine;
  template <class T>
  friend class EnabledComponents;
  template <class T>
  T* castTo() {  // only once isA<T>() said yes
    if constexpr (std::is_base_of_v<Component, T>)
      return static_cast<T*>(this);
    else
      return dynamic_cast<T*>(this);  // an interface beside Component
  }
  const ComponentType* type_ = nullptr;  // set when added to an object
  GameObject* owner_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // onEnable ran and onDisable has not yet
  bool destroyPending_ = false;
  bool removed_ = false;
  bool wantsUpdate_ = true;
  bool wantsFixedUpdate_ = true;
  bool inUpdateList_ = false;
  bool inFixedList_ = false;
  bool inPendingStart_ = false;
  bool unlisted_ = false;    // disabled, its entries in the enabled lists wait to be dropped
  uint32_t updateSlot_ = 0;  // its place in the engine's update list while inUpdateList_
  uint32_t fixedSlot_ = 0;   // its place in the physics step list while inFixedList_
  uint32_t startSlot_ = 0;   // its place in the engine's pending start list while inPendingStart_
  uint64_t order_ = 0;       // creation order, for deterministic callback order
};

using Behaviour = Component;

enum class Space { Self, World };

class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(owner) {}
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  GameObject& gameObject() const { return owner_; }

  Vec3 localPosition() const { return localPos_; }
  void setLocalPosition(Vec3 p);
  // Euler degrees as last set (or derived from a rotation that was set as a quaternion).
  Vec3 localEulerAngles() const { return localEuler_; }
  void setLocalEulerAngles(Vec3 degrees);
  Quat localRotation() const { return localRot_; }
  void setLocalRotation(Quat q);
  Vec3 localScale() const { return localScale_; }
  void setLocalScale(Vec3 s);

  Vec3 position() const { return localToWorld().translation(); }
  void setPosition(Vec3 world);
  Quat rotation() const;
  void setRotation(Quat world);
  Vec3 eulerAngles() const { return rotation().toEuler(); }
  void setEulerAngles(Vec3 degrees) { setRotation(Quat::fromEuler(degrees)); }
  Vec3 lossyScale() const;

  Vec3 forward() const { return rotation().rotate({0, 0, 1}); }
  Vec3 right() const { return rotation().rotate({1, 0, 0}); }
  Vec3 up() const { return rotation().rotate({0, 1, 0}); }

  // Moves by `delta` along this object's own axes (Space::Self) or the world axes.
  void translate(Vec3 delta, Space space = Space::Self);
  void rotate(Vec3 eulerDegrees, Space space = Space::Self);

  const Mat4& localToWorld() const;
  Mat4 worldToLocal() const { return localToWorld().inverse(); }
  Vec3 transformPoint(Vec3 local) const { return localToWorld().transformPoint(local); }
  Vec3 inverseTransformPoint(Vec3 world) const { return worldToLocal().transformPoint(world); }

  Transform* parent() const { return parent_; }
  // Re-parents; with worldPositionStays the world pose is kept, otherwise the local one.
  void setParent(Transform* parent, bool worldPositionStays = true);
  const std::vector<Transform*>& children() const { return children_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* child(int i) const { return children_.at(i); }
  // A descendant by name, or by a path of names joined with '/'; null when absent.
  Transform* find(const std::string& path) const;
  Transform* root();
  bool isChildOf(const Transform* other) const;
  int siblingIndex() const;
  void setAsLastSibling();

  // Bumped whenever this transform or an ancestor changes; lets caches know they are stale.
  uint64_t version() const;
  // Bumped whenever what localToWorld() returns may change: a change of this transform, of an
  // ancestor or of the parent chain. Read right after a localToWorld() call, it stays the same
  // for as long as that matrix and the parent chain do; O(1), unlike version().
  uint64_t changeStamp() const { return version_; }
  // Bumped whenever any transform gets another parent or leaves its parent.
  static uint64_t hierarchyStamp();

 private:
  friend class GameObject;
  friend class Engine;
  friend Canvas* nearestCanvas(const Transform& t);
  void markDirty();
  // Recomputes the world matrix of a dirty transform whose parent is clean.
  void refreshWorld() const;
  // Recomputes farPose_ of this transform and of its pose-dirty ancestors.
  void refreshPose() const;
  // How many ancestors rotation() and lossyScale() compose themselves before they take the
  // kept rotation and scale of the next one.
  static constexpr int kExactDepth = 64;
  // Leaves the parent; detach() also works activeInHierarchy() out again for the tree.
  void unlink();
  void detach();

  GameObject& owner_;
  Vec3 localPos_{};
  Vec3 localEuler_{};
  Quat localRot_{};
  Vec3 localScale_{1, 1, 1};
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  mutable Mat4 world_;
  mutable bool dirty_ = true;
  mutable bool poseDirty_ = true;  // farPose_ is stale (or not made yet)
  mutable uint64_t version_ = 1;
  // rotation() and lossyScale() composed from the top down, kept for the ancestors of
  // transforms deep in a chain only, so made on first use.
  struct FarPose {
    Quat rotation;
    Vec3 scale{1, 1, 1};
  };
  mutable std::unique_ptr<FarPose> farPose_;
  // The nearest canvas on this object or above it (ui.h), as worked out while the hierarchy and
  // every object's components were as canvasStamp_ says: kept for the deep trees of the UI.
  mutable Canvas* nearestCanvas_ = nullptr;
  mutable uint64_t canvasStamp_ = 0;
};

// Visits `root` and every descendant depth first, each parent before its children and the
// children in order, with a stack of its own instead of the thread's: a hierarchy may be as
// deep as it has objects. `visit(transform)` returns false to leave that transform's
// descendants out. The children of a transform are read right after its visit, so a visit may
// add or re-parent children of the transform it is given.
// Walks of a few dozen transforms (a figure, an item, a panel), which are nearly all of them
// and run for every moved transform, keep their stack on the thread's own and allocate nothing.
class TreeWalkStack {
 public:
  bool empty() const { return near_ == 0; }
  void push(Transform* t) {
    if (near_ < kNear)
      top_[near_++] = t;
    else
      far_.push_back(t);
  }
  // The entries beyond the first kNear are the latest pushed, so they go first.
  Transform* pop() {
    if (!far_.empty()) {
      Transform* t = far_.back();
      far_.pop_back();
      return t;
    }
    return top_[--near_];
  }

 private:
  static constexpr size_t kNear = 64;
  Transform* top_[kNear];
  size_t near_ = 0;
  std::vector<Transform*> far_;
};

template <class Visit>
void walkTree(Transform& root, Visit&& visit) {
  TreeWalkStack stack;
  stack.push(&root);
  while (!stack.empty()) {
    Transform* t = stack.pop();
    if (!visit(*t)) continue;
    const std::vector<Transform*>& kids = t->children();
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push(*k);
  }
}

class GameObject : public Object {
 public:
  GameObject(Engine& engine, std::string name);
  ~GameObject() override;

  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  const std::string& tag() const { return tag_; }
  void setTag(std::string t) { tag_ = std::move(t); }
  bool compareTag(const std::string& t) const { return tag_ == t; }
  int layer() const { return layer_; }
  void setLayer(int l) { layer_ = l; }
  // Not drawn: a renderer's world view leaves out this object's own mesh renderers (a
  // figure's renderer on its root stands for the whole figure), while it keeps acting, hitting
  // and being found; pictures that name it (FigurePicture) still show it. Drawn by default.
  bool drawn() const { return drawn_; }
  void setDrawn(bool on) { drawn_ = on; }

  bool activeSelf() const { return activeSelf_; }
  // This object and every ancestor are active. Kept as the hierarchy changes (showing,
  // hiding, re-parenting), so asking costs nothing however deep the object sits.
  bool activeInHierarchy() const { return activeInHierarchy_; }
  // Showing a shown object, or hiding a hidden one, does nothing.
  void setActive(bool on);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }
  Engine& engine() const { return engine_; }
  Scene* scene() const { return scene_; }
  bool isPersistent() const;
  bool isDestroyPending() const { return destroyPending_; }
  // Creation order: objects made earlier have smaller numbers (Engine::objects() is sorted by
  // it).
  uint64_t creationOrder() const { return order_; }
  // Bumped whenever any object gets a component or one of its components starts being
  // destroyed: what getComponent answers may have changed.
  static uint64_t componentStamp();

  template <class T, class... Args>
  T* addComponent(Args&&... args) {
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = c.get();
    attach(std::move(c));
    return raw;
  }
  // The first component that is a T and is not being destroyed, in the order they were added.
  template <class T>
  T* getComponent() const {
    const int query = componentQueryId<T>();
    for (auto& c : components_)
      if (!c->destroyPending_ && c->type_->is(query, *c)) return c->template castTo<T>();
    return nullptr;
  }
  template <class T>
  std::vector<T*> getComponents() const {
    std::vector<T*> out;
    const int query = componentQueryId<T>();
    for (auto& c : components_)
      if (!c->destroyPending_ && c->type_->is(query, *c)) out.push_back(c->template castTo<T>());
    return out;
  }
  // Depth first, this object first; inactive objects only when asked.
  template <class T>
  T* getComponentInChildren(bool includeInactive = false) {
    if (!includeInactive && !activeInHierarchy()) return nullptr;
    T* found = nullptr;
    walkTree(transform_, [&](Transform& t) {
      if (found || (!includeInactive && &t != &transform_ && !t.gameObject().activeSelf_))
        return false;
      found = t.gameObject().template getComponent<T>();
      return !found;
    });
    return found;
  }
  template <class T>
  std::vector<T*> getComponentsInChildren(bool includeInactive = false) {
    std::vector<T*> out;
    collectInChildren<T>(out, includeInactive);
    return out;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

 private:
  friend class Engine;
  friend class Transform;
  friend class Component;
  template <class T>
  void collectInChildren(std::vector<T*>& out, bool includeInactive) {
    if (!includeInactive && !activeInHierarchy()) return;
    walkTree(transform_, [&](Transform& t) {
      if (!includeInactive && &t != &transform_ && !t.gameObject().activeSelf_) return false;
      for (auto* c : t.gameObject().template getComponents<T>()) out.push_back(c);
      return true;
    });
  }
  void attach(std::unique_ptr<Component> c);
  static void bumpComponentStamp();
  // Works activeInHierarchy() out again for this object from its parent's and its own flag,
  // and for the descendants whose answer changes with it: one walk, before any hook runs.
  void refreshActiveInHierarchy();

  Engine& engine_;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;  // activeSelf_ of this object and of every ancestor
  bool drawn_ = true;
  bool destroyPending_ = false;
  bool built_ = false;    // its build scope ended, so its components may awake
  bool going_ = false;    // its destroy pass runs: its place in the hierarchy is fixed
  bool deleted_ = false;  // freed at the end of this destroy pass
  Scene* scene_ = nullptr;
  Transform transform_;
  std::vector<std::unique_ptr<Component>> components_;
  uint64_t order_ = 0;
};

}  // namespace engine
