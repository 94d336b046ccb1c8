/*
 * Keeps key-value pairs in a map that lives and dies with the store object, so nothing reaches a
 * disk. Setters record a value together with its type; typed getters answer only for that same
 * type, while getStored() answers for whichever type is there.
 */
#include <map>
#include <variant>

#include "platform/store/store.h"

namespace store {
namespace {

class MemoryStore final : public KeyValueStore {
 public:
  bool hasKey(const std::string& key) const override { return values_.count(key) > 0; }

  int32_t getInt(const std::string& key, int32_t fallback) const override {
    return get<int32_t>(key, fallback);
  }
  float getFloat(const std::string& key, float fallback) const override {
    return get<float>(key, fallback);
  }
  std::string getString(const std::string& key, const std::string& fallback) const override {
    return get<std::string>(key, fallback);
  }

  std::optional<Stored> getStored(const std::string& key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Numbers are widened, int32_t to int64_t and float to double, the same types the SQLite store
    // hands out.
    if (const int32_t* i = std::get_if<int32_t>(&it->second)) return Stored{int64_t{*i}};
    if (const float* f = std::get_if<float>(&it->second)) return Stored{static_cast<double>(*f)};
    return Stored{std::get<std::string>(it->second)};
  }

  // Overwriting also replaces the type: setInt then setFloat on one key leaves a float.
  void setInt(const std::string& key, int32_t value) override { values_[key] = value; }
  void setFloat(const std::string& key, float value) override { values_[key] = value; }
  void setString(const std::string& key, const std::string& value) override {
    values_[key] = value;
  }

  void deleteKey(const std::string& key) override { values_.erase(key); }
  void deleteAll() override { values_.clear(); }
  void flush() override {}

  // The map's order makes the list sorted by key.
  std::vector<std::string> keys() const override {
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& [key, value] : values_) out.push_back(key);
    return out;
  }

 private:
  using Value = std::variant<int32_t, float, std::string>;

  // No conversion takes place: after setInt("a", 3), getFloat("a", 0.5f) finds an int32_t and
  // returns 0.5.
  template <class T>
  T get(const std::string& key, const T& fallback) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    const T* value = std::get_if<T>(&it->second);
    return value ? *value : fallback;
  }

  std::map<std::string, Value> values_;
};

}  // namespace

std::unique_ptr<KeyValueStore> makeMemoryStore() {
  return std::make_unique<MemoryStore>();
}

}  // namespace store
