#include "framework/desktop_font.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>

namespace sorvane::framework {

std::optional<InterfaceFace> interface_face(std::string_view language) {
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("system-ui"));
  const std::string lang(language);
  FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return std::nullopt;
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                              FcPatternDestroy);
  FcChar8* family = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch || !family) return std::nullopt;
  int spacing = FC_PROPORTIONAL;
  FcPatternGetInteger(match.get(), FC_SPACING, 0, &spacing);
  return InterfaceFace{reinterpret_cast<const char*>(family), spacing >= FC_DUAL};
}

std::optional<std::string> installed_family(std::initializer_list<std::string_view> families) {
  using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;
  using Objects = std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)>;
  using Fonts = std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)>;
  Objects objects(FcObjectSetBuild(FC_FAMILY, nullptr), FcObjectSetDestroy);
  if (!objects) return std::nullopt;
  for (const std::string_view family : families) {
    const std::string name(family);
    Pattern pattern(FcPatternCreate(), FcPatternDestroy);
    if (!pattern) return std::nullopt;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // Listing matches the family by name only: no substitute stands in for it.
    Fonts fonts(FcFontList(nullptr, pattern.get(), objects.get()), FcFontSetDestroy);
    if (fonts && fonts->nfont > 0) return name;
  }
  return std::nullopt;
}

}  // namespace sorvane::framework
