// A component that writes down every contact notice its object hears, for the physics tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/physics.h"

namespace testing_support {

using ContactLog = std::shared_ptr<std::vector<std::string>>;

// Records every contact notice its object hears as "self>other+" (entered) or "self>other-",
// then calls onEnter / onExit when they are set.
class ContactRecorder : public engine::Component {
 public:
  explicit ContactRecorder(ContactLog log) : log_(std::move(log)) {}
  std::function<void(engine::Collider&)> onEnter, onExit;
  void onTriggerEnter(engine::Collider& other) override {
    log_->push_back(gameObject().name() + ">" + other.gameObject().name() + "+");
    if (onEnter) onEnter(other);
  }
  void onTriggerExit(engine::Collider& other) override {
    log_->push_back(gameObject().name() + ">" + other.gameObject().name() + "-");
    if (onExit) onExit(other);
  }

 private:
  ContactLog log_;
};

}  // namespace testing_support
