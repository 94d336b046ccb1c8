// A memory store whose disk can be made full: while full, every write keeps nothing and counts
// as failed, as the file store's writes do on a full disk. It also counts the writes that
// reached it (a batch is one).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/forwarding_store.h"

namespace testing_support {

class FullDiskStore : public ForwardingStore {
 public:
  bool full = false;
  int writes = 0;  // the writes asked for, full or not (a batch counts once)

  void setInt(const std::string& k, int32_t v) override {
    if (kept(1)) inner_->setInt(k, v);
  }
  void setFloat(const std::string& k, float v) override {
    if (kept(1)) inner_->setFloat(k, v);
  }
  void setString(const std::string& k, const std::string& v) override {
    if (kept(1)) inner_->setString(k, v);
  }
  void setInts(const std::vector<std::pair<std::string, int32_t>>& values) override {
    if (kept(static_cast<int64_t>(values.size()))) inner_->setInts(values);
  }
  void deleteKey(const std::string& k) override {
    if (kept(1)) inner_->deleteKey(k);
  }
  void deleteAll() override {
    if (kept(1)) inner_->deleteAll();
  }
  void flush() override {}
  int64_t failedWrites() const override { return failed_; }

 private:
  bool kept(int64_t count) {
    ++writes;
    if (full) failed_ += count;
    return !full;
  }
  int64_t failed_ = 0;
};

}  // namespace testing_support
