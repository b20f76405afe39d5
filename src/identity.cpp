#include "identity.hpp"

#include <mutex>

namespace sorvane::identity {
namespace {
std::once_flag once;
std::string stored;
bool is_set = false;
}  // namespace

void init(std::optional<std::string> product_name) {
  std::call_once(once, [&] {
    stored = product_name.value_or(std::string(kProductName));
    is_set = true;
  });
}

std::string name() {
  // call_once gives the happens-before needed to read `stored` after init.
  std::call_once(once, [] {
    stored = std::string(kProductName);
    is_set = true;
  });
  return stored;
}

}  // namespace sorvane::identity
