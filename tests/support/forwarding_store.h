// A store that hands every call to a memory store of its own. The test stores built on it
// override only the calls they count, record or make fail.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/store/store.h"

namespace testing_support {

class ForwardingStore : public store::KeyValueStore {
 public:
  bool hasKey(const std::string& k) const override { return inner_->hasKey(k); }
  int32_t getInt(const std::string& k, int32_t f) const override { return inner_->getInt(k, f); }
  float getFloat(const std::string& k, float f) const override { return inner_->getFloat(k, f); }
  std::string getString(const std::string& k, const std::string& f) const override {
    return inner_->getString(k, f);
  }
  std::optional<Stored> getStored(const std::string& k) const override {
    return inner_->getStored(k);
  }
  void setInt(const std::string& k, int32_t v) override { inner_->setInt(k, v); }
  void setFloat(const std::string& k, float v) override { inner_->setFloat(k, v); }
  void setString(const std::string& k, const std::string& v) override { inner_->setString(k, v); }
  void setInts(const std::vector<std::pair<std::string, int32_t>>& values) override {
    inner_->setInts(values);
  }
  void deleteKey(const std::string& k) override { inner_->deleteKey(k); }
  void deleteAll() override { inner_->deleteAll(); }
  void flush() override { inner_->flush(); }
  std::vector<std::string> keys() const override { return inner_->keys(); }

 protected:
  std::unique_ptr<store::KeyValueStore> inner_ = store::makeMemoryStore();
};

}  // namespace testing_support
