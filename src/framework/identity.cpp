#include "framework/identity.hpp"

#include <atomic>
#include <mutex>

namespace sorvane::identity {
namespace {
std::once_flag once;
// Never destroyed: threads the program does not wait for (a read of the
// secret store) ask for the name while the process exits.
std::string& stored() {
  static auto* s = new std::string;
  return *s;
}
std::atomic<bool> is_set{false};
}  // namespace

void init(std::optional<std::string> product_name) {
  std::call_once(once, [&] {
    stored() = product_name.value_or(std::string(kProductName));
    is_set.store(true, std::memory_order_release);
  });
}

std::string name() {
  // A reader before `init` sees the product name without fixing it.
  if (!is_set.load(std::memory_order_acquire)) return std::string(kProductName);
  return stored();
}

}  // namespace sorvane::identity
