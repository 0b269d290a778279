#pragma once
// One value per type, registered once and looked up from any thread.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qv::fw {

class StateStore {
 public:
  // Registers the value for T; a second registration of T is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered T, or nullptr before registration.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qv::fw
