#include "platform/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "platform/engine/log.h"
#include "platform/json/json.h"

namespace engine {
namespace {
// One per thread. Each engine remembers the one before it and restores it when destroyed, so
// nested engines must end in reverse order.
thread_local Engine* g_current = nullptr;
}

const char* platformName(Platform p) {
  switch (p) {
    case Platform::Editor:
      return "editor";
    case Platform::Desktop:
      return "desktop";
    case Platform::Android:
      return "android";
    case Platform::Wechat:
      return "wechat";
  }
  return "?";
}

std::optional<Platform> parsePlatform(const std::string& name) {
  for (Platform p : {Platform::Editor, Platform::Desktop, Platform::Android, Platform::Wechat})
    if (name == platformName(p)) return p;
  return std::nullopt;
}

// ---------------------------------------------------------------- Random

int Random::range(int minInclusive, int maxExclusive) {
  // An empty or reversed range draws nothing from the generator, so the random sequence does not
  // move. The distribution includes both its ends, hence the minus one: range(0, 3) gives 0, 1 or
  // 2.
  if (maxExclusive <= minInclusive) return minInclusive;
  std::uniform_int_distribution<int> d(minInclusive, maxExclusive - 1);
  return d(gen_);
}

float Random::rangeFloat(float min, float max) {
  if (max <= min) return min;
  std::uniform_real_distribution<float> d(min, max);
  return d(gen_);
}

// ---------------------------------------------------------------- Resources

void Resources::addText(const std::string& path, std::string text) {
  texts_[path] = std::move(text);
}

std::optional<std::string> Resources::loadText(const std::string& path) const {
  if (auto it = texts_.find(path); it != texts_.end()) return it->second;
  if (folder_.empty()) return std::nullopt;
  for (const char* ext : {"", ".json", ".txt"}) {
    const std::string file = folder_ + "/" + path + ext;
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) continue;
    std::string why;
    std::optional<std::string> text = pt::readTextFile(file, &why);
    if (!text) log::error("resource " + path + ": " + why);
    return text;
  }
  return std::nullopt;
}

void Resources::addTemplate(const std::string& path, TemplateBuilder builder) {
  templates_[path] = std::move(builder);
}

const TemplateBuilder* Resources::findTemplate(const std::string& path) const {
  auto it = templates_.find(path);
  return it == templates_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- Engine: set-up

Engine::Engine(EngineOptions options)
    : options_(options), previous_(g_current), persistentScene_(std::make_unique<Scene>("")) {
  random_.seed(options.seed);
  g_current = this;
}

Engine::~Engine() {
  // Every object gets its disable and destroy notices, children before nothing else runs.
  for (auto& o : objects_)
    if (!o->transform().parent() && !o->destroyPending_) destroy(o.get());
  // Set directly, so systems are not told again. From here find() and findAll() no longer return
  // any of these objects to the last hooks.
  for (auto& o : objects_) o->destroyPending_ = true;
  flushDestroys();
  // Routines go before the objects, because their frames may refer to components. The current
  // engine is restored last, so code that runs during the teardown can still call current().
  routines_.clear();
  invocations_.clear();
  objects_.clear();
  systemOrder_.clear();
  systems_.clear();
  g_current = previous_;
}

Engine& Engine::current() {
  if (!g_current) throw std::logic_error("no engine exists");
  return *g_current;
}

bool Engine::hasCurrent() {
  return g_current != nullptr;
}

// ---------------------------------------------------------------- objects

GameObject* Engine::createObject(const std::string& name, Transform* parent) {
  if (!active_) active_ = std::make_unique<Scene>("");
  if (parent && &parent->gameObject().engine() != this) {
    // Its frame would free and call this object: made at the top level instead.
    log::error("createObject: \"" + name + "\" made at the top level: its parent \"" +
               parent->gameObject().name() + "\" belongs to another engine");
    parent = nullptr;
  }
  auto obj = std::make_unique<GameObject>(*this, name);
  GameObject* raw = obj.get();
  raw->order_ = nextOrder_++;
  raw->scene_ = parent ? parent->gameObject().scene_ : active_.get();
  if (parent) {
    raw->transform_.parent_ = parent;
    parent->children_.push_back(&raw->transform_);
    raw->activeInHierarchy_ = parent->gameObject().activeInHierarchy_;
  }
  objects_.push_back(std::move(obj));
  if (parent && parent->gameObject().destroyPending_) {
    // Made under an object that is going (say, in its onDestroy): it goes with it.
    setDestroyPending(*raw, true);
    destroyQueue_.push_back(raw);
  }
  if (buildDepth_ > 0)
    built_.push_back(raw);
  else
    raw->built_ = true;
  return raw;
}

void Engine::build(const std::function<void()>& fn) {
  ++buildDepth_;
  try {
    fn();
  } catch (...) {
    --buildDepth_;
    throw;
  }
  // Only the outermost build wakes objects; nested ones leave theirs on built_ for it.
  if (--buildDepth_ > 0) return;
  std::vector<GameObject*> made;
  // Swapped out first, because an awake may call build() itself and fill built_ again. All objects
  // are flagged before the first awake, so one that hides or shows another object of the batch is
  // not ignored by activationChanged().
  made.swap(built_);
  for (GameObject* o : made) o->built_ = true;
  // Awake in creation order; each object's components in the order they were added.
  for (GameObject* o : made) {
    // Tested per object and again per component, since an earlier awake may have destroyed or
    // hidden this one. The index loop allows an awake to add components.
    if (o->destroyPending_ || !o->activeInHierarchy()) continue;
    for (size_t i = 0; i < o->components_.size(); ++i) {
      Component* c = o->components_[i].get();
      if (!c->destroyPending_ && o->activeInHierarchy()) activateComponent(*c);
    }
  }
}

GameObject* Engine::instantiate(const std::string& path, Transform* parent) {
  const TemplateBuilder* b = resources_.findTemplate(path);
  if (!b) {
    log::error("no template at resource path \"" + path + "\"");
    return nullptr;
  }
  TemplateBuilder builder = *b;  // the builder may register templates itself
  GameObject* root = nullptr;
  build([&] { root = builder(*this, parent); });
  return root;
}

void Engine::destroy(GameObject* o) {
  if (!o || o->destroyPending_) return;
  walkTree(o->transform_, [&](Transform& t) {
    setDestroyPending(t.gameObject(), true);
    return true;
  });
  destroyQueue_.push_back(o);
}

void Engine::destroy(Component* c) {
  if (!c || c->destroyPending_) return;
  c->destroyPending_ = true;
  GameObject::bumpComponentStamp();
  componentDestroyQueue_.push_back(c);
}

// Returns the first match in creation order and skips hidden objects, whereas findAll() also
// offers hidden ones to its predicate.
GameObject* Engine::find(const std::string& name) const {
  for (auto& o : objects_)
    if (!o->destroyPending_ && o->name_ == name && o->activeInHierarchy()) return o.get();
  return nullptr;
}

std::vector<GameObject*> Engine::findAll(const std::function<bool(GameObject&)>& pred) const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (!o->destroyPending_ && pred(*o)) out.push_back(o.get());
  return out;
}

void Engine::setDestroyPending(GameObject& o, bool pending) {
  if (o.destroyPending_ == pending) return;
  o.destroyPending_ = pending;
  for (size_t i = 0; i < systemOrder_.size(); ++i)
    systemOrder_[i]->destroyPendingChanged(o, pending);
}

void Engine::setSceneRecursive(GameObject& o, Scene* s) {
  // An object is always in its parent's scene, so a subtree already in `s` is left alone: a
  // deep tree moved within its scene is not walked.
  walkTree(o.transform_, [&](Transform& t) {
    if (t.gameObject().scene_ == s) return false;
    t.gameObject().scene_ = s;
    return true;
  });
}

void Engine::dontDestroyOnLoad(GameObject* o) {
  if (!o) return;
  // Applies to the whole tree from its root, even when a child is given, because switchScene()
  // unloads by root.
  setSceneRecursive(o->transform_.root()->gameObject(), persistentScene_.get());
}

// ---------------------------------------------------------------- activation

void Engine::activateComponent(Component& c) {
  if (!c.awoken_) {
    c.awoken_ = true;
    c.awake();
  }
  if (c.destroyPending_ || !c.enabled_ || c.enabledCalled_ || !c.owner_->activeInHierarchy())
    return;
  c.enabledCalled_ = true;
  indexEnabled(c);
  c.onEnable();
  if (!c.enabledCalled_) return;  // disabled itself inside onEnable
  enlist(c);
  if (!c.started_ && !c.inPendingStart_) {
    c.inPendingStart_ = true;
    c.startSlot_ = static_cast<uint32_t>(pendingStart_.size());
    pendingStart_.push_back(&c);
  }
}

void Engine::deactivateComponent(Component& c) {
  if (!c.enabledCalled_) return;
  // Cleared before the hook, so a nested call does nothing. The component keeps its place in the
  // update lists, where the loops skip it, and takes up the same place when enabled again.
  c.enabledCalled_ = false;
  unindexEnabled(c);
  c.onDisable();
}

// ---------------------------------------------------------------- the index of enabled components

// The place of a component in an enabled list: objects in creation order, then components in
// the order they were added.
bool Engine::listedBefore(const Component* a, const Component* b) {
  uint64_t ao = a->owner_->order_, bo = b->owner_->order_;
  return ao != bo ? ao < bo : a->order_ < b->order_;
}

const std::vector<Component*>& Engine::enabledIndex(int query) const {
  if (query >= static_cast<int>(enabledByType_.size()))
    enabledByType_.resize(static_cast<size_t>(query) + 1);
  EnabledList& list = enabledByType_[static_cast<size_t>(query)];
  if (!list.built) {
    list.built = true;
    builtQueries_.push_back(query);
    for (auto& o : objects_)
      for (auto& c : o->components_)
        if (c->enabledCalled_ && c->type_->is(query, *c)) list.items.push_back(c.get());
  }
  if (!list.added.empty()) placeAdded(list);
  return list.items;
}

void Engine::placeAdded(EnabledList& list) {
  std::vector<Component*>& added = list.added;
  std::vector<Component*>& items = list.items;
  if (added.size() <= 8) {
    // A few, as a frame enables: each into its place.
    for (Component* c : added) {
      auto at = std::lower_bound(items.begin(), items.end(), c, listedBefore);
      if (at == items.end() || *at != c) items.insert(at, c);
    }
  } else {
    // Many, as showing a tree enables: sorted, then merged in one pass.
    std::sort(added.begin(), added.end(), listedBefore);
    std::vector<Component*> merged;
    merged.reserve(items.size() + added.size());
    auto a = added.begin(), i = items.begin();
    while (a != added.end() || i != items.end()) {
      Component* next;
      if (i == items.end() || (a != added.end() && listedBefore(*a, *i)))
        next = *a++;
      else if (a != added.end() && *a == *i)
        next = (++a, *i++);
      else
        next = *i++;
      if (merged.empty() || merged.back() != next) merged.push_back(next);
    }
    items.swap(merged);
  }
  added.clear();
}

void Engine::indexEnabled(Component& c) {
  // Disabled since the lists were last compacted, it may still stand in them (not in a list
  // built since, which took only enabled components).
  const bool mayStand = c.unlisted_;
  c.unlisted_ = false;
  for (int query : builtQueries_) {
    if (!c.type_->is(query, c)) continue;
    EnabledList& list = enabledByType_[static_cast<size_t>(query)];
    // One that goes last (enabled in creation order) goes there at once; any other waits for
    // the list's next query to go into its place: a tree shown from its newest object down
    // enables its components in the reverse order, and putting each into its place at once
    // would shift the whole list each time.
    if (list.added.empty() && (list.items.empty() || listedBefore(list.items.back(), &c)))
      list.items.push_back(&c);
    else if (!mayStand ||
             !std::binary_search(list.items.begin(), list.items.end(), &c, listedBefore))
      list.added.push_back(&c);
  }
}

// A disabled component's entries stay where they are, marked, until the lists are next
// compacted (before any component is freed, or once the marks are many): hiding a tree of n
// listed components would otherwise close n gaps one by one, each shifting the rest of a list.
void Engine::unindexEnabled(Component& c) {
  bool listed = false;
  for (int query : builtQueries_) listed = listed || c.type_->is(query, c);
  if (!listed) return;
  c.unlisted_ = true;
  unlisted_.push_back(&c);
  // Enabled and disabled over and over between compactions, a component is counted each
  // time: compacting once the marks outnumber the entries keeps the cost per change constant.
  if (unlisted_.size() >= 4096) {
    size_t entries = 0;
    for (int query : builtQueries_) {
      const EnabledList& list = enabledByType_[static_cast<size_t>(query)];
      entries += list.items.size() + list.added.size();
    }
    if (unlisted_.size() >= entries) dropUnlisted();
  }
}

void Engine::dropUnlisted() const {
  if (unlisted_.empty()) return;
  for (int query : builtQueries_) {
    EnabledList& list = enabledByType_[static_cast<size_t>(query)];
    std::erase_if(list.items, [](const Component* c) { return c->unlisted_; });
    std::erase_if(list.added, [](const Component* c) { return c->unlisted_; });
  }
  for (Component* c : unlisted_) c->unlisted_ = false;
  unlisted_.clear();
}

void Engine::enlist(Component& c) {
  // The flag prevents a second entry, and the slot lets removeComponentNow() empty the place
  // without a search. Updates therefore run in the order components were first enlisted, not in
  // creation order.
  if (c.wantsUpdate_ && !c.inUpdateList_) {
    c.inUpdateList_ = true;
    c.updateSlot_ = static_cast<uint32_t>(updateList_.size());
    updateList_.push_back(&c);
  }
  if (c.wantsFixedUpdate_ && !c.inFixedList_) {
    c.inFixedList_ = true;
    c.fixedSlot_ = static_cast<uint32_t>(fixedList_.size());
    fixedList_.push_back(&c);
  }
}

// Drops the emptied places of the update and physics step lists, keeping the order, and
// renumbers the components' places.
void Engine::compactLists() {
  // Places shift here: [A, null, C] becomes [A, C] and C's slot goes from 2 to 1. It must not run
  // inside the update loops, which walk by index up to a count taken at their start.
  if (updateListDirty_) {
    std::erase(updateList_, nullptr);
    for (size_t i = 0; i < updateList_.size(); ++i)
      updateList_[i]->updateSlot_ = static_cast<uint32_t>(i);
    updateListDirty_ = false;
  }
  if (fixedListDirty_) {
    std::erase(fixedList_, nullptr);
    for (size_t i = 0; i < fixedList_.size(); ++i)
      fixedList_[i]->fixedSlot_ = static_cast<uint32_t>(i);
    fixedListDirty_ = false;
  }
}

void Engine::activationChanged(GameObject& root, bool nowActive) {
  if (!root.built_) return;
  walkTree(root.transform_, [&](Transform& t) {
    GameObject& o = t.gameObject();
    if (&o != &root && !o.activeSelf_) return false;  // a hidden child's subtree keeps its state
    // An object that goes at the end of the frame gets no more onEnable, but hidden it stops
    // like any other: its frame hooks must not run while it is hidden.
    if (o.built_ && (!nowActive || !o.destroyPending_)) {
      // Each component follows what the object answers when the walk reaches it: a hook run
      // earlier in the walk may have shown or hidden it again, or moved it elsewhere.
      for (size_t i = 0; i < o.components_.size(); ++i) {
        Component* c = o.components_[i].get();
        if (c->destroyPending_ || o.activeInHierarchy() != nowActive) continue;
        if (nowActive)
          activateComponent(*c);
        else
          deactivateComponent(*c);
      }
      if (!nowActive && !o.activeInHierarchy()) {
        // A hidden object's routines stop.
        for (auto& slot : routines_)
          if (slot->owner && &slot->owner->gameObject() == &o) slot->owner = nullptr;
      }
    }
    return true;
  });
}

void Engine::reparented(GameObject& o, bool wasActive) {
  Transform* p = o.transform_.parent();
  if (o.destroyPending_ && !(p && p->gameObject().destroyPending_) &&
      std::find(destroyQueue_.begin(), destroyQueue_.end(), &o) == destroyQueue_.end()) {
    // Taken out of a tree that is being destroyed before the frame ended: it stays, as the
    // hierarchy at the end of the frame decides what goes.
    walkTree(o.transform_, [&](Transform& t) {
      GameObject& g = t.gameObject();
      if (std::find(destroyQueue_.begin(), destroyQueue_.end(), &g) != destroyQueue_.end())
        return false;
      setDestroyPending(g, false);
      return true;
    });
  }
  if (!o.destroyPending_ && p && p->gameObject().destroyPending_) {
    // Taken under an object that goes at the end of the frame: it goes with it, as an object
    // made there does.
    walkTree(o.transform_, [&](Transform& t) {
      setDestroyPending(t.gameObject(), true);
      return true;
    });
  }
  setSceneRecursive(o, p ? p->gameObject().scene_ : active_.get());
  bool now = o.activeInHierarchy();
  if (now != wasActive && o.activeSelf_) activationChanged(o, now);
}

// ---------------------------------------------------------------- scheduled calls, routines

void Component::invoke(const std::string& name, float delay, std::function<void()> fn) {
  if (removed_) return;  // gone: its pending calls were cancelled with it
  Engine& e = engine();
  e.invocations_.push_back(std::make_shared<Engine::Invocation>(
      Engine::Invocation{this, lifeToken(), name, e.time_.time + std::max(0.0f, delay),
                         e.invokeSeq_++, std::move(fn)}));
}

void Component::cancelInvoke(const std::string& name) {
  // Clears the owner instead of erasing, since this may be called while runInvocations() is
  // running a batch; that method drops the entry afterwards.
  for (auto& inv : engine().invocations_)
    if (inv->owner == this && inv->name == name) inv->owner = nullptr;
}

void Component::cancelInvoke() {
  for (auto& inv : engine().invocations_)
    if (inv->owner == this) inv->owner = nullptr;
}

bool Component::isInvoking(const std::string& name) const {
  for (auto& inv : engine().invocations_)
    if (inv->owner == this && inv->name == name && !inv->fired && !inv->life.expired()) return true;
  return false;
}

int Component::startRoutine(Routine routine) {
  if (removed_) return 0;  // gone: its routines were ended with it
  Engine& e = engine();
  auto slot = std::make_unique<Engine::RoutineSlot>();
  slot->owner = this;
  slot->life = lifeToken();
  slot->id = e.nextRoutineId_++;
  slot->routine = std::move(routine);
  Engine::RoutineSlot* raw = slot.get();
  e.routines_.push_back(std::move(slot));
  // The first segment runs now.
  raw->running = true;
  raw->routine.resume();
  raw->running = false;
  e.armRoutine(*raw);
  return raw->id;
}

void Component::stopRoutine(int id) {
  // The routine is only disowned here; the sweep in runRoutines() frees it, so a routine can stop
  // itself.
  for (auto& s : engine().routines_)
    if (s->owner == this && s->id == id) s->owner = nullptr;
}

void Component::stopAllRoutines() {
  for (auto& s : engine().routines_)
    if (s->owner == this) s->owner = nullptr;
}

void Engine::armRoutine(RoutineSlot& slot) {
  if (slot.routine.done()) return;
  RoutineWait& w = slot.routine.wait();
  // As with a scheduled call: a wait that is negative or not a number is no wait (resumeAt of
  // NaN would never come); an infinite one waits for good.
  w.resumeAt = time_.time + std::max(0.0f, w.seconds);
  slot.armedFrame = time_.frameCount;
}

bool Engine::routineDue(RoutineSlot& slot) {
  if (slot.routine.done()) return false;
  if (time_.frameCount <= slot.armedFrame) return false;  // at most once per frame
  RoutineWait& w = slot.routine.wait();
  switch (w.kind) {
    case RoutineWait::None:
    case RoutineWait::Frame:
      return true;
    case RoutineWait::Seconds:
      // The slack lets a time summed from many frames meet its mark despite rounding.
      return time_.time + 1e-9 >= w.resumeAt;
    case RoutineWait::Until:
      // A missing condition counts as met.
      return !w.until || w.until();
  }
  return true;
}

void Engine::runInvocations() {
  // Due calls stay on the pending list while the batch runs, so a call that cancels another
  // (or destroys its component) is seen by the later ones; they are dropped afterwards.
  std::vector<std::shared_ptr<Invocation>> due;
  // The batch is fixed before any call runs, so a call that schedules itself again with delay 0
  // waits for the next frame instead of looping here.
  for (auto& inv : invocations_)
    if (inv->owner && !inv->life.expired() && time_.time + 1e-9 >= inv->dueAt) due.push_back(inv);
  // When one frame passes several due times, the earlier runs first; equal times run in the order
  // they were scheduled.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a->dueAt != b->dueAt ? a->dueAt < b->dueAt : a->seq < b->seq;
  });
  for (auto& inv : due) {
    if (!inv->owner || inv->life.expired()) continue;  // cancelled meanwhile
    // Set before the call, so isInvoking() does not count the running call itself.
    inv->fired = true;
    inv->fn();
  }
  std::erase_if(invocations_, [](const std::shared_ptr<Invocation>& i) {
    return i->fired || !i->owner || i->life.expired();
  });
}

void Engine::runRoutines() {
  // Routines started during this loop lie past n; their first segment has already run in
  // startRoutine().
  size_t n = routines_.size();
  for (size_t i = 0; i < n && i < routines_.size(); ++i) {
    RoutineSlot& s = *routines_[i];
    if (!s.owner || s.life.expired() || s.routine.done()) continue;
    if (!routineDue(s)) continue;
    s.running = true;
    s.routine.resume();
    s.running = false;
    armRoutine(s);
  }
  std::erase_if(routines_, [](const std::unique_ptr<RoutineSlot>& s) {
    return !s->running && (!s->owner || s->life.expired() || s->routine.done());
  });
}

// ---------------------------------------------------------------- the frame

void Engine::runPendingStarts() {
  while (!pendingStart_.empty()) {
    std::vector<Component*> batch;
    batch.swap(pendingStart_);
    for (Component* c : batch) {
      if (!c) continue;  // removed while it waited
      c->inPendingStart_ = false;
      if (c->started_ || c->destroyPending_ || !c->enabledCalled_) continue;
      c->started_ = true;
      c->start();
    }
  }
}

void Engine::runFixedStep() {
  time_.inFixedStep = true;
  float frameDelta = time_.deltaTime;
  // Code in a fixed step reads the step length from deltaTime; the frame's own value is put back
  // at the end.
  time_.deltaTime = time_.fixedDeltaTime;
  size_t n = fixedList_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = fixedList_[i];
    if (!c || !c->enabledCalled_ || c->destroyPending_ || !c->started_) continue;
    c->fixedUpdate();
    // A component that no longer wants the call leaves the list by having its place emptied, so
    // the other indexes stay valid until compactLists() runs after the loop.
    if (!c->wantsFixedUpdate_) {
      c->inFixedList_ = false;
      fixedList_[i] = nullptr;
      fixedListDirty_ = true;
    }
  }
  compactLists();
  for (size_t i = 0; i < systemOrder_.size(); ++i) systemOrder_[i]->afterPhysicsStep();
  time_.deltaTime = frameDelta;
  time_.inFixedStep = false;
}

void Engine::runUpdates() {
  // Components enlisted during the loop lie past this count and get their first update in a later
  // frame.
  size_t n = updateList_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = updateList_[i];
    if (!c || !c->enabledCalled_ || c->destroyPending_ || !c->started_) continue;
    c->update();
    if (!c->wantsUpdate_) {
      c->inUpdateList_ = false;
      updateList_[i] = nullptr;
      updateListDirty_ = true;
    }
  }
  compactLists();
}

void Engine::frame(float unscaledDelta) {
  inFrame_ = true;
  // A delay that is not a number counts as none, so it cannot poison the clocks.
  float dt =
      std::isnan(unscaledDelta) ? 0.0f : std::clamp(unscaledDelta, 0.0f, time_.maxFrameDelay);
  time_.unscaledDeltaTime = dt;
  time_.deltaTime = dt * time_.timeScale;
  time_.unscaledTime += dt;
  time_.time += time_.deltaTime;
  time_.frameCount++;

  // 1. platform notices, input
  if (!pendingPause_.empty()) {
    // Swapped out, so a notice queued by one of these hooks waits for the next frame.
    std::vector<bool> notices;
    notices.swap(pendingPause_);
    for (bool p : notices) setApplicationPaused(p);
  }
  input_.beginFrame();
  // Indexed: a hook (a click listener, say) may create a system and grow the list.
  for (size_t i = 0; i < systemOrder_.size(); ++i) systemOrder_[i]->afterInput();

  // 2. physics steps
  runPendingStarts();
  accumulator_ += time_.deltaTime;
  const double step = time_.fixedDeltaTime;
  // Time left over carries into the next frame: with a step of 0.02, a frame of 0.05 runs two
  // steps and keeps 0.01, and a second such frame runs three. A step of 0 runs none, as it would
  // never use the time up.
  while (step > 0 && accumulator_ + 1e-7 >= step) {
    accumulator_ -= step;
    time_.fixedTime += step;
    runFixedStep();
    // Components enabled during this step start now, so they take part in the next one.
    runPendingStarts();
  }
  // The slack above can run a step slightly early and leave a tiny negative rest.
  if (accumulator_ < 0) accumulator_ = 0;

  // 3. frame callbacks
  runPendingStarts();
  runUpdates();

  // 4. late systems
  for (size_t i = 0; i < systemOrder_.size(); ++i) systemOrder_[i]->afterUpdate();

  // 5. scheduled calls and routines
  runInvocations();
  runRoutines();

  // 6. end of frame
  flushDestroys();
  // Comes after the flush and outside all component loops, so unloading cannot free something a
  // loop still walks. The systems' endOfFrame() then sees the new scene.
  switchScene();
  for (size_t i = 0; i < systemOrder_.size(); ++i) systemOrder_[i]->endOfFrame();
  inFrame_ = false;
}

void Engine::setApplicationPaused(bool paused) {
  if (paused_ == paused) return;
  paused_ = paused;
  // Collected first, because the hooks may create objects or add components. Disabled components
  // are told too, as long as they have been awake.
  std::vector<Component*> all;
  for (auto& o : objects_)
    if (!o->destroyPending_ && o->built_ && o->activeInHierarchy())
      for (auto& c : o->components_)
        if (c->awoken_ && !c->destroyPending_) all.push_back(c.get());
  for (Component* c : all) c->onApplicationPause(paused);
}

// ---------------------------------------------------------------- destruction

void Engine::removeComponentNow(Component* c) {
  if (c->removed_) return;
  c->removed_ = true;
  deactivateComponent(*c);
  if (c->awoken_) c->onDestroy();
  for (size_t i = 0; i < systemOrder_.size(); ++i) systemOrder_[i]->componentRemoved(*c);
  if (c->inUpdateList_) {
    updateList_[c->updateSlot_] = nullptr;
    c->inUpdateList_ = false;
    updateListDirty_ = true;
  }
  if (c->inFixedList_) {
    fixedList_[c->fixedSlot_] = nullptr;
    c->inFixedList_ = false;
    fixedListDirty_ = true;
  }
  if (c->inPendingStart_) {
    // Its place is emptied rather than closed: a tree destroyed before its first frame would
    // otherwise shift the whole list once per component.
    if (c->startSlot_ < pendingStart_.size() && pendingStart_[c->startSlot_] == c)
      pendingStart_[c->startSlot_] = nullptr;
    else
      std::erase(pendingStart_, c);
    c->inPendingStart_ = false;
  }
  for (auto& inv : invocations_)
    if (inv->owner == c) inv->owner = nullptr;
  // A routine's frame may refer to its component: end it while the component still exists.
  for (auto& s : routines_)
    if (s->owner == c) {
      s->owner = nullptr;
      if (!s->running) s->routine = Routine{};
    }
}

void Engine::destroyNow(GameObject* root) {
  // Disable, then destroy notices, over the whole subtree; then free it.
  std::vector<GameObject*> tree;
  walkTree(root->transform_, [&](Transform& t) {
    tree.push_back(&t.gameObject());
    return true;
  });
  // Index loops: a hook may add components to these objects while they go (those never awake
  // and are removed with the rest).
  for (GameObject* g : tree) g->going_ = true;
  for (GameObject* g : tree) {
    g->destroyPending_ = true;
    for (size_t i = 0; i < g->components_.size(); ++i) deactivateComponent(*g->components_[i]);
  }
  for (GameObject* g : tree)
    for (size_t i = 0; i < g->components_.size(); ++i) {
      Component* c = g->components_[i].get();
      c->destroyPending_ = true;
      GameObject::bumpComponentStamp();  // before the hooks that may look it up
      removeComponentNow(c);
    }
  root->transform_.detach();
  for (GameObject* g : tree) g->deleted_ = true;
}

void Engine::flushDestroys() {
  bool any = false;
  while (!destroyQueue_.empty() || !componentDestroyQueue_.empty()) {
    std::vector<Component*> comps;
    comps.swap(componentDestroyQueue_);
    std::vector<Component*> removed;
    for (Component* c : comps) {
      if (c->owner_->deleted_) continue;
      removeComponentNow(c);
      removed.push_back(c);
    }
    dropUnlisted();  // before the removed components are freed
    for (Component* c : removed) {
      auto& v = c->owner_->components_;
      v.erase(std::remove_if(v.begin(), v.end(), [&](auto& u) { return u.get() == c; }), v.end());
    }
    std::vector<GameObject*> objs;
    objs.swap(destroyQueue_);
    for (GameObject* o : objs)
      if (!o->deleted_) {
        destroyNow(o);
        any = true;
      }
  }
  if (any) {
    compactLists();
    dropUnlisted();
    std::erase_if(objects_, [](const std::unique_ptr<GameObject>& o) { return o->deleted_; });
  }
}

// ---------------------------------------------------------------- scenes

void Engine::registerScene(const std::string& name, SceneBuilder builder) {
  // Replaces whatever was registered under the name, including any earlier entries kept as
  // fallbacks.
  scenes_[name] = SceneEntry{std::move(builder), nullptr, nullptr};
}

void Engine::registerScene(const std::string& name, SceneBuilder builder, SceneCheck check) {
  SceneEntry& entry = scenes_[name];
  std::unique_ptr<SceneEntry> earlier;
  // The entry already there is kept as a fallback: with A registered first and then B with a
  // check, B is used if its check passes and A otherwise.
  if (entry.builder) earlier = std::make_unique<SceneEntry>(std::move(entry));
  entry = SceneEntry{std::move(builder), std::move(check), std::move(earlier)};
}

bool Engine::hasScene(const std::string& name) const {
  auto it = scenes_.find(name);
  if (it == scenes_.end()) return false;
  SceneEntry& entry = it->second;
  // Settles the entry for good: each check is taken out before it runs, so it is asked once and
  // later calls return the settled answer. A failed check hands over to the earlier entry, whose
  // own check is then asked; with none left the scene counts as missing.
  while (entry.check) {
    SceneCheck check = std::move(entry.check);
    entry.check = nullptr;
    if (check()) break;
    if (entry.earlier) {
      // Moved to a local first, because assigning to entry overwrites the pointer that owns the
      // source.
      std::unique_ptr<SceneEntry> earlier = std::move(entry.earlier);
      entry = std::move(*earlier);
    } else {
      entry.builder = nullptr;
    }
  }
  return static_cast<bool>(entry.builder);
}

bool Engine::refuseSwitchWhileUnloading(const std::string& name) const {
  if (!unloading_) return false;
  // Asked by an object of the scene being left (a "left" notice, onDisable or onDestroy of
  // its unload): that scene is already switched away from.
  log::debug("scene switch dropped: the scene is being left #scene=" + name);
  return true;
}

void Engine::loadScene(const std::string& name) {
  if (refuseSwitchWhileUnloading(name)) return;
  if (!hasScene(name)) {
    log::error("no scene named \"" + name + "\"");
    return;
  }
  pendingScene_ = name;
  if (!inFrame_ && !active_) switchScene();
}

std::shared_ptr<SceneLoad> Engine::loadSceneAsync(const std::string& name) {
  auto load = std::make_shared<SceneLoad>();
  load->name = name;
  if (refuseSwitchWhileUnloading(name)) return load;  // never done
  if (!hasScene(name)) {
    log::error("no scene named \"" + name + "\"");
    return load;  // never done, as a load of a missing scene never finishes
  }
  load->progress = 0.9f;
  pendingLoads_.push_back(load);
  pendingScene_ = name;
  return load;
}

void Engine::switchScene() {
  if (pendingScene_.empty()) return;
  std::string name;
  name.swap(pendingScene_);
  // Unload every root that does not persist, again while destroy hooks made new ones.
  unloading_ = true;
  for (int pass = 0; pass < 16; ++pass) {
    bool any = false;
    for (size_t i = 0; i < objects_.size(); ++i) {
      GameObject* o = objects_[i].get();
      if (!o->transform_.parent() && !o->deleted_ && !o->isPersistent() && !o->destroyPending_) {
        destroy(o);
        any = true;
      }
    }
    flushDestroys();
    if (!any) break;
  }
  unloading_ = false;
  active_ = std::make_unique<Scene>(name);
  ++sceneLoads_;
  SceneBuilder builder = scenes_.at(name).builder;
  build([&] { builder(*this); });
  for (auto& l : pendingLoads_)
    if (l->name == name) {
      l->isDone = true;
      l->progress = 1.0f;
    }
  std::erase_if(pendingLoads_, [](auto& l) { return l->isDone; });
}

}  // namespace engine
