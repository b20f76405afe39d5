#pragma once
// One client with the program's settings, built on first use and shared by
// the occasional callers (usage numbers, reports, the update check).
#include <memory>

#include "net/http.hpp"

namespace sorvane::net {

// The shared client; null when it could not be built (it is tried again next time).
std::shared_ptr<Client> shared_client();

}  // namespace sorvane::net
