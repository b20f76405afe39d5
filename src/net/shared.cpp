#include "net/shared.hpp"

#include <mutex>

namespace sorvane::net {

std::shared_ptr<Client> shared_client() {
  static std::mutex mutex;
  static std::shared_ptr<Client> client;
  std::lock_guard lock(mutex);
  if (!client) {
    if (auto made = Client::create(default_options())) client = *made;
  }
  return client;
}

}  // namespace sorvane::net
