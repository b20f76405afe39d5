#pragma once
// The cloud listening session as the rest of the meeting sees it: why no key
// can be given to the listener.
#include <string>

#include "cloud/cloud.hpp"

namespace sorvane::meeting {

// Why no key can be given to the listener.
struct NoKey {
  enum class Kind { Missing, UsedUp, Unavailable, Failed } kind = Kind::Missing;
  cloud::UsedUp used_up = cloud::UsedUp::Day;
  std::string message;
  bool offline = false;
  bool operator==(const NoKey&) const = default;
};
std::string debug(const NoKey& reason);
NoKey refused(const cloud::CloudError& error);

}  // namespace sorvane::meeting
