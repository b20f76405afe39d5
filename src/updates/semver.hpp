#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]), read strictly and
// ordered by the semantic-versioning precedence rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::updates {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;
  std::string text() const;
};

// Exactly MAJOR.MINOR.PATCH with optional "-pre" and "+build": no leading
// zeros, no empty identifiers, only [0-9A-Za-z-] in identifiers.
std::optional<Version> parse_version(std::string_view text);
// < 0, 0 or > 0; build metadata is not compared; a pre-release is lower than its release.
int compare(const Version& a, const Version& b);

}  // namespace sorvane::updates
