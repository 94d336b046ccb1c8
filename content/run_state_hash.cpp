/*
 * Reduces a run to one 64-bit number that depends on the sampled states and on their order.
 * afterFrame works out from the frame number and delay whether a whole second was reached; if so,
 * it hashes the state with stateOf and folds that into the chain, which line prints. Call it once
 * per frame, in order.
 */
#include "content/run_state_hash.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/state/GlobalValuesManager.h"
#include "platform/engine/object.h"

namespace content {

namespace {

// FNV-1a, 64 bits: small, fast and the same on every build of this program.
class Fnv {
 public:
  explicit Fnv(uint64_t seed = 14695981039346656037ull) : h_(seed) {}
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
      h_ ^= p[i];
      h_ *= 1099511628211ull;
    }
  }
  template <class T>
  void value(T v) {
    // Hashes the raw bytes, so 0.0 and -0.0 give different results. Pass only types without
    // padding, since padding bytes have no fixed value.
    unsigned char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    bytes(b, sizeof b);
  }
  void text(const std::string& s) {
    // The length goes in first so that neighbouring strings cannot run together: "ab", "c" and
    // "a", "bc" feed different bytes.
    value(static_cast<uint64_t>(s.size()));
    bytes(s.data(), s.size());
  }
  void vec(const engine::Vec3& v) {
    value(v.x);
    value(v.y);
    value(v.z);
  }
  uint64_t result() const { return h_; }

 private:
  uint64_t h_;
};

}  // namespace

uint64_t RunStateHash::stateOf(const engine::Engine& e) {
  using G = game::GlobalValuesManager;
  Fnv h;
  h.text(e.activeSceneName());
  h.value(e.time().time);
  h.value(e.applicationPaused());
  for (bool flag :
       {G::isGameOver, G::isStart, G::changeSkin, G::isBuySkin, G::isRefreshVideoBtn,
        G::isLastPoint, G::musicOn, G::soundOn, G::shakeOn, G::canMove, G::isSetting, G::isGame})
    h.value(flag);
  h.value(G::currentLevel);
  h.value(G::coin);
  h.value(G::choseSkin);
  h.value(G::itemSpeed);
  h.value(static_cast<uint64_t>(e.objects().size()));
  for (const auto& o : e.objects()) {
    h.text(o->name());
    h.value(o->activeInHierarchy());
    h.value(o->isDestroyPending());
    const engine::Transform& t = o->transform();
    h.vec(t.position());
    const engine::Quat q = t.rotation();
    h.value(q.x);
    h.value(q.y);
    h.value(q.z);
    h.value(q.w);
    h.vec(t.lossyScale());
  }
  return h.result();
}

void RunStateHash::afterFrame(const engine::Engine& e, int64_t frame, double dt) {
  // A sample at each whole second the frame's end time reaches.
  const double end = static_cast<double>(frame) * dt;
  const double start = static_cast<double>(frame - 1) * dt;
  // The small allowance accepts a product that rounds to just under a whole second. With dt 0.02,
  // frame 50 runs from 0.98 to 1.0 and is sampled; frame 51 stays within the same second and
  // returns.
  if (std::floor(end + 1e-9) <= std::floor(start + 1e-9)) return;
  Fnv h(chain_);
  h.value(stateOf(e));
  chain_ = h.result();
  ++samples_;
}

std::string RunStateHash::line() const {
  char b[80];
  std::snprintf(b, sizeof b, "run: state hash %016" PRIx64 " after %" PRId64 " s", chain_,
                samples_);
  return b;
}

}  // namespace content
