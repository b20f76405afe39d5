// Which of the families a page names first are installed: fontconfig's
// listing by exact name, never the substitute a match would give.
#include <gtest/gtest.h>

#include "framework/desktop_font.hpp"

namespace {

using sorvane::framework::installed_family;

TEST(DesktopFont, TheFirstInstalledFamilyIsNamedAndNoSubstituteStandsInForAMissingOne) {
  // DejaVu Sans comes with the project's packages.
  EXPECT_EQ(installed_family({"Sorvane Missing Face", "DejaVu Sans", "IPAPGothic"}), "DejaVu Sans");
  EXPECT_EQ(installed_family({"Sorvane Missing Face", "Sorvane Other Missing Face"}), std::nullopt);
  EXPECT_EQ(installed_family({}), std::nullopt);
}

}  // namespace
