#pragma once
// The desktop's interface face: what fontconfig resolves the generic family
// "system-ui" to for text in a language. A page that names it gets the same
// face as "system-ui" without the engine resolving that generic family again
// for every size and weight of its text.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::framework {

struct InterfaceFace {
  std::string family;
  // The face draws Latin letters and digits all one width (fontconfig's
  // "dual" or "mono" spacing), as IPAGothic does.
  bool fixed_latin = false;
};

// The face for text in `language` (an ISO 639 code); nothing when fontconfig
// has no font at all.
std::optional<InterfaceFace> interface_face(std::string_view language);

// The first of `families` that fontconfig has a font of, by its exact name;
// nothing when none is installed.
std::optional<std::string> installed_family(std::initializer_list<std::string_view> families);

}  // namespace sorvane::framework
