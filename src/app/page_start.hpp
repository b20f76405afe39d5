#pragma once
// The start of each window's page (framework/page_start.hpp): the interface
// language, the colour theme and the desktop's interface face on the
// document, so that its first frame is drawn in them; the settings and the
// desktop session's facts as the page's first answers, so that its first
// render asks nothing first; and for the main window the frame the build
// drew of its page's first render (ui/src/frames.tsx).
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/desktop_font.hpp"
#include "framework/page_start.hpp"

namespace sorvane::app {

// The desktop's interface face by interface language ("vi", "ja").
using InterfaceFaces = std::map<std::string, framework::InterfaceFace, std::less<>>;

struct DesktopFaces {
  InterfaceFaces interface;
  // The first installed of the pages' proportional Japanese faces, and of
  // their proportional Latin faces (ui/src/index.css), if any.
  std::optional<std::string> japanese;
  std::optional<std::string> latin;
};

// The start of window `label`'s page from the settings as the pages get them
// ("settings_get"), the session's facts ("platform_info"), whether meetings
// can run ("meeting_available") and the faces.
framework::PageStart page_start(const std::string& label, const nlohmann::json& settings,
                                const nlohmann::ordered_json& platform, bool meeting_available,
                                const DesktopFaces& faces);

// Gives every page its start, read when its document is served.
void install_page_start(framework::App& app);

}  // namespace sorvane::app
