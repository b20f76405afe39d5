#pragma once
// Application-wide states: one shared object per type, registered at start-up
// and kept until exit. Each state guards its own data.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace sorvane::framework {

class States {
 public:
  // Registering a type twice is a programming error and stops the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      std::fprintf(stderr, "state %s is already managed\n", typeid(T).name());
      std::abort();
    }
  }

  // The state, or nullptr when it was never registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The state; a missing one is a programming error and stops the process.
  template <class T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) {
      std::fprintf(stderr, "state not managed: %s. You must call `.manage()` before using it\n", typeid(T).name());
      std::abort();
    }
    return *p;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace sorvane::framework
