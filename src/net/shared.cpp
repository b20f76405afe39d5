#include "net/shared.hpp"

#include <mutex>

namespace sorvane::net {

namespace {

// Never destroyed: requests on threads the program's end does not wait for,
// and the pools' tasks it awaits after the statics made later than the pools
// are gone, may still ask for the client.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<Client> client;
};

}  // namespace

std::shared_ptr<Client> shared_client() {
  static auto* shared = new Shared;
  std::lock_guard lock(shared->mutex);
  if (!shared->client) {
    if (auto made = Client::create(default_options())) shared->client = *made;
  }
  return shared->client;
}

}  // namespace sorvane::net
