// The engine: owns every scene object, runs the frame loop, and holds time, input, scenes,
// resources, the random generator and the engine systems (physics, animation, UI, audio).
//
// One frame (Engine::frame) runs, in this order and nowhere else:
//   1. a pending application pause or resume notice; input: the injected touches and keys become
//   this frame's input; systems' afterInput()
//      (the UI event system turns taps into clicks here);
//   2. pending start() calls; then as many physics steps of fixedDeltaTime scaled seconds as
//      the accumulated scaled time allows; each step runs every fixedUpdate(), then systems'
//      afterPhysicsStep() (trigger contacts are dispatched there);
//   3. pending start() calls; every update();
//   4. systems' afterUpdate() (animators apply poses);
//   5. scheduled calls that are due, then routines that are due;
//   6. end of frame: destroys, then a pending scene switch; systems' endOfFrame().
// The frame delay is capped at maxFrameDelay so a stall cannot snowball.
// There is one current engine per thread (Engine::current()), the most recently created one.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/engine/input.h"
#include "platform/engine/object.h"

namespace engine {

enum class Platform { Editor, Desktop, Android, Wechat };

// The enabled components of one type, in the order Engine::objects() would find them (object
// creation order, then the order they were added). A view of the engine's index: enabling,
// disabling, adding or destroying components of that type while walking it is not allowed
// (copy it with toVector() first). Components being destroyed this frame are skipped.
template <class T>
class EnabledComponents {
 public:
  class iterator {
   public:
    using Base = std::vector<Component*>::const_iterator;
    iterator(Base at, Base end) : at_(at), end_(end) { skip(); }
    T* operator*() const { return (*at_)->template castTo<T>(); }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }
    bool operator!=(const iterator& o) const { return at_ != o.at_; }

   private:
    void skip() {
      while (at_ != end_ && ((*at_)->unlisted_ || (*at_)->destroyPending_ ||
                             (*at_)->gameObject().isDestroyPending()))
        ++at_;
    }
    Base at_, end_;
  };

  explicit EnabledComponents(const std::vector<Component*>& items) : items_(items) {}
  iterator begin() const { return iterator(items_.begin(), items_.end()); }
  iterator end() const { return iterator(items_.end(), items_.end()); }
  bool empty() const { return begin() == end(); }
  std::vector<T*> toVector() const {
    std::vector<T*> out;
    for (T* t : *this) out.push_back(t);
    return out;
  }

 private:
  const std::vector<Component*>& items_;
};
const char* platformName(Platform p);
std::optional<Platform> parsePlatform(const std::string& name);

struct Time {
  float deltaTime = 0;          // scaled frame delay; fixedDeltaTime inside a physics step
  float unscaledDeltaTime = 0;  // real frame delay (capped)
  float fixedDeltaTime = 0.02f;
  float timeScale = 1;
  double time = 0;          // scaled seconds since start
  double unscaledTime = 0;  // real seconds since start
  double fixedTime = 0;     // scaled time of the last physics step
  float maxFrameDelay = 1.0f / 3.0f;
  int64_t frameCount = 0;
  bool inFixedStep = false;
};

// Seedable uniform random numbers.
class Random {
 public:
  void seed(uint64_t s) { gen_.seed(s); }
  // Uniform integer in [minInclusive, maxExclusive); min when the range is empty.
  int range(int minInclusive, int maxExclusive);
  // Uniform float in [min, max].
  float rangeFloat(float min, float max);

 private:
  std::mt19937_64 gen_{12345};
};

// An engine-wide service with hooks into the frame; created on first use by Engine::system<T>.
class EngineSystem {
 public:
  virtual ~EngineSystem() = default;
  virtual void afterInput() {}
  virtual void afterPhysicsStep() {}
  virtual void afterUpdate() {}
  virtual void endOfFrame() {}
  // Called just before the component is deleted (its onDisable/onDestroy have run).
  virtual void componentRemoved(Component&) {}
  // Called when an object is marked to be destroyed at the end of the frame (pending true), and
  // when it is taken out of such a tree before the frame ended and stays (pending false).
  virtual void destroyPendingChanged(GameObject&, bool /*pending*/) {}
};

class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A background scene load: done once the engine has switched to the scene.
struct SceneLoad {
  std::string name;
  bool isDone = false;
  float progress = 0;
};

using SceneBuilder = std::function<void(Engine&)>;
// Decides on the first ask for its scene whether the scene is offered (see registerScene).
using SceneCheck = std::function<bool()>;
// A template builds a fresh object tree under `parent` (may be null) and returns its root.
using TemplateBuilder = std::function<GameObject*(Engine&, Transform* parent)>;

class Resources {
 public:
  void addText(const std::string& path, std::string text);
  // Text by path; files under the resource folder are tried as path, path.json, path.txt.
  std::optional<std::string> loadText(const std::string& path) const;
  void setFolder(std::string folder) { folder_ = std::move(folder); }
  const std::string& folder() const { return folder_; }

  void addTemplate(const std::string& path, TemplateBuilder builder);
  bool hasTemplate(const std::string& path) const { return templates_.count(path) > 0; }
  const TemplateBuilder* findTemplate(const std::string& path) const;

  // Typed shared assets (audio clips, fonts, materials, pose clips) by path.
  template <class T>
  void add(const std::string& path, std::shared_ptr<T> asset) {
    assets_[key<T>(path)] = std::move(asset);
  }
  template <class T>
  std::shared_ptr<T> load(const std::string& path) const {
    auto it = assets_.find(key<T>(path));
    if (it == assets_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  template <class T>
  static std::string key(const std::string& path) {
    return std::string(typeid(T).name()) + ":" + path;
  }
  std::string folder_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, TemplateBuilder> templates_;
  std::map<std::string, std::any> assets_;
};

struct EngineOptions {
  Platform platform = Platform::Editor;
  int screenWidth = 1080;
  int screenHeight = 1920;
  uint64_t seed = 12345;
};

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine& current();
  static bool hasCurrent();

  // ---- objects
  // A new, active object in the active scene (or under `parent`). Inside a build (a scene or
  // template builder) its components awake when the build ends; otherwise each component
  // awakes as it is added.
  GameObject* createObject(const std::string& name, Transform* parent = nullptr);
  // Destroyed at the end of the frame (children with it).
  void destroy(GameObject* object);
  void destroy(Component* component);
  // The first active object with this name in creation order, or null.
  GameObject* find(const std::string& name) const;
  std::vector<GameObject*> findAll(const std::function<bool(GameObject&)>& pred) const;
  template <class T>
  T* findComponent() const {
    for (auto& o : objects_)
      if (o->activeInHierarchy())
        if (auto* c = o->getComponent<T>()) return c;
    return nullptr;
  }
  // Every component that is a T, enabled, on an active object and not being destroyed (the
  // ones whose onEnable ran and onDisable has not yet), without walking the objects. The
  // first query of a type builds its list once; from then on the engine keeps it as
  // components are enabled, disabled and destroyed.
  template <class T>
  EnabledComponents<T> enabledComponents() const {
    return EnabledComponents<T>(enabledIndex(componentQueryId<T>()));
  }
  // Keeps the object's root alive across scene switches.
  void dontDestroyOnLoad(GameObject* object);
  const std::vector<std::unique_ptr<GameObject>>& objects() const { return objects_; }

  // Instantiates a template registered in resources(); null (and an error line) if unknown.
  GameObject* instantiate(const std::string& templatePath, Transform* parent = nullptr);
  // Runs `build` so that every object it creates awakes only after it returns.
  void build(const std::function<void()>& build);

  // ---- scenes
  void registerScene(const std::string& name, SceneBuilder builder);
  // A scene whose offer is decided when it is first asked for (hasScene, loadScene,
  // loadSceneAsync): `check` runs then, once. When it passes, the scene is offered with
  // `builder`; when it refuses, the name goes back to what it was before this registration (a
  // scene registered earlier under it, which is asked for in turn, or no scene). A check does
  // not register scenes.
  void registerScene(const std::string& name, SceneBuilder builder, SceneCheck check);
  // Runs the scene's pending check, if any (see above).
  bool hasScene(const std::string& name) const;
  // Switches to the scene after the current frame (at once when no frame is running and no
  // scene is loaded yet, so a program can start on a scene). Asked again in the same frame,
  // the last ask wins. Asked while a scene is being unloaded (from the hooks and notices of
  // the objects leaving with it), the ask is dropped; the new scene's own objects may ask.
  void loadScene(const std::string& name);
  // Loads in the background; the switch happens at the end of a later frame, then isDone.
  std::shared_ptr<SceneLoad> loadSceneAsync(const std::string& name);
  std::string activeSceneName() const { return active_ ? active_->name() : std::string(); }
  // A scene was asked for and replaces the active one at the end of this frame.
  bool sceneSwitchPending() const { return !pendingScene_.empty(); }
  int sceneLoadCount() const { return sceneLoads_; }

  // ---- the loop
  void frame(float unscaledDelta);
  // Application pause and resume notices to every active component, at once.
  void setApplicationPaused(bool paused);
  // The same notice delivered at the start of the next frame (after its time advanced), as
  // the platform delivers it between frames.
  // Several notices before one frame are delivered in order.
  void requestApplicationPause(bool paused) { pendingPause_.push_back(paused); }
  bool applicationPaused() const { return paused_; }
  // A pause or resume notice waits for the next frame.
  bool pauseNoticePending() const { return !pendingPause_.empty(); }

  Time& time() { return time_; }
  const Time& time() const { return time_; }
  Input& input() { return input_; }
  Random& random() { return random_; }
  Resources& resources() { return resources_; }
  Platform platform() const { return options_.platform; }
  int screenWidth() const { return options_.screenWidth; }
  int screenHeight() const { return options_.screenHeight; }
  void setScreenSize(int w, int h) {
    options_.screenWidth = w;
    options_.screenHeight = h;
  }

  template <class T>
  T& system() {
    auto it = systems_.find(typeid(T));
    if (it == systems_.end()) {
      auto s = std::make_unique<T>(*this);
      T* raw = s.get();
      systems_.emplace(typeid(T), raw);
      systemOrder_.push_back(std::move(s));
      return *raw;
    }
    return *static_cast<T*>(it->second);
  }
  template <class T>
  T* findSystem() const {
    auto it = systems_.find(typeid(T));
    return it == systems_.end() ? nullptr : static_cast<T*>(it->second);
  }

 private:
  friend class GameObject;
  friend class Component;
  friend class Transform;

  struct Invocation {
    Component* owner;
    std::weak_ptr<char> life;
    std::string name;
    double dueAt;
    uint64_t seq;
    std::function<void()> fn;
    bool fired = false;  // ran in this frame's batch; dropped after it
  };
  struct RoutineSlot {
    Component* owner;
    std::weak_ptr<char> life;
    int id;
    Routine routine;
    bool running = false;
    int64_t armedFrame = 0;
  };

  Scene* persistentScene() const { return persistentScene_.get(); }
  void activationChanged(GameObject& o, bool nowActive);
  void reparented(GameObject& o, bool wasActive);
  void setSceneRecursive(GameObject& o, Scene* s);
  void activateComponent(Component& c);
  void deactivateComponent(Component& c);
  const std::vector<Component*>& enabledIndex(int query) const;
  static bool listedBefore(const Component* a, const Component* b);
  void indexEnabled(Component& c);
  void unindexEnabled(Component& c);
  void dropUnlisted() const;
  void enlist(Component& c);
  void runPendingStarts();
  void runFixedStep();
  void runUpdates();
  void runInvocations();
  void runRoutines();
  void flushDestroys();
  void switchScene();
  bool refuseSwitchWhileUnloading(const std::string& name) const;
  void deleteObject(GameObject* o);
  void setDestroyPending(GameObject& o, bool pending);
  void compactLists();
  void destroyNow(GameObject* o);
  void removeComponentNow(Component* c);
  bool routineDue(RoutineSlot& slot);
  void armRoutine(RoutineSlot& slot);

  EngineOptions options_;
  Engine* previous_ = nullptr;
  Time time_;
  Input input_;
  Random random_;
  Resources resources_;
  double accumulator_ = 0;
  bool paused_ = false;
  std::vector<bool> pendingPause_;
  bool inFrame_ = false;
  int buildDepth_ = 0;
  uint64_t nextOrder_ = 1;
  uint64_t invokeSeq_ = 0;
  int nextRoutineId_ = 1;

  std::vector<std::unique_ptr<GameObject>> objects_;
  std::vector<GameObject*> built_;  // created inside the current build scope
  std::vector<Component*> pendingStart_;
  std::vector<Component*> updateList_;
  std::vector<Component*> fixedList_;
  bool updateListDirty_ = false, fixedListDirty_ = false;
  std::vector<std::shared_ptr<Invocation>> invocations_;
  std::vector<std::unique_ptr<RoutineSlot>> routines_;
  std::vector<GameObject*> destroyQueue_;
  std::vector<Component*> componentDestroyQueue_;

  std::unique_ptr<Scene> persistentScene_;
  std::unique_ptr<Scene> active_;
  struct SceneEntry {
    SceneBuilder builder;                 // empty: not offered
    SceneCheck check;                     // not yet run
    std::unique_ptr<SceneEntry> earlier;  // taken back when the check refuses
  };
  // Settled by the first ask, from const code too.
  mutable std::map<std::string, SceneEntry> scenes_;
  std::string pendingScene_;
  bool unloading_ = false;  // switchScene is destroying the scene being left
  std::vector<std::shared_ptr<SceneLoad>> pendingLoads_;
  int sceneLoads_ = 0;

  // By query id: the enabled components of that type once it has been asked for (sorted by
  // object creation order, then component order).
  struct EnabledList {
    bool built = false;
    std::vector<Component*> items;
    // Enabled since the list was last asked for, to go into items in their places then (see
    // indexEnabled); may repeat an entry or one that stands in items already.
    std::vector<Component*> added;
  };
  mutable std::vector<EnabledList> enabledByType_;  // a list is built on its first query
  // Puts a list's added entries into their places in its items.
  static void placeAdded(EnabledList& list);
  mutable std::vector<int> builtQueries_;
  // Disabled components whose entries still stand in the lists, marked (see unindexEnabled).
  mutable std::vector<Component*> unlisted_;

  std::unordered_map<std::type_index, EngineSystem*> systems_;
  std::vector<std::unique_ptr<EngineSystem>> systemOrder_;
};

// Shorthands for the current engine.
inline Engine& current() {
  return Engine::current();
}
inline Time& time() {
  return Engine::current().time();
}

}  // namespace engine
