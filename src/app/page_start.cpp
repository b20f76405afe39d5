#include "app/page_start.hpp"

#include "app/dispatcher.hpp"
#include "framework/bundle.hpp"
#include "meetings/meeting.hpp"
#include "shell/settings.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::app {
namespace {

// The theme the page's style sheet reads from the root: "system" follows the
// desktop's preference there, as the page does once it runs.
std::string theme_of(const nlohmann::json& settings) {
  const auto it = settings.find(settings::keys::kTheme);
  if (it != settings.end() && it->is_string()) {
    const auto& theme = it->get_ref<const std::string&>();
    if (theme == "light" || theme == "dark") return theme;
  }
  return "system";
}

bool is_true(const nlohmann::json& settings, const char* key) {
  const auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

// The frame the build drew of the main window's first render for this start
// (ui/src/frames.tsx), in its language: the main page's, with the meetings
// tab when subtitles are on; the guide's, where meetings can run or not, on
// a desktop with the selection tools (elsewhere the guide's first step names
// the keys of the user's own setting, and there is no frame).
std::string main_frame(const nlohmann::json& settings, const std::string& language,
                       const nlohmann::ordered_json& platform, bool meeting_available) {
  std::string name;
  if (is_true(settings, settings::keys::kOnboarded)) {
    name = is_true(settings, settings::keys::kMeetingSubtitles) ? "main-meetings" : "main";
  } else if (platform.value("selectionTools", false) == true) {
    name = meeting_available ? "guide-meetings" : "guide";
  } else {
    return {};
  }
  return framework::bundle::lookup("/frames/" + name + "." + language + ".html").value_or("");
}

std::string css_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // A line break would end the string and let the rest of a name read
    // as rules; "<" could end the style element of a document.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '<') continue;
    out += c;
  }
  return out + "\"";
}

// The pages' sans-serif stack starts with --desktop-sans (ui/src/index.css):
// the interface face of the root's language, so that the engine need not
// resolve the generic "system-ui" itself, or the style sheet's proportional
// faces where that face draws Latin letters all one width (the first of them
// that is installed). Their Japanese stack starts with --desktop-ja, the one
// of its proportional faces that is installed. Every family named before an
// installed one would be a font look-up, at a cost the first frame pays.
std::string faces_style(const DesktopFaces& faces) {
  const std::string proportional = faces.latin ? css_string(*faces.latin) : "var(--font-proportional)";
  std::string css;
  for (const auto& [language, face] : faces.interface) {
    css += (language == "vi" ? std::string(":root") : ":root:lang(" + language + ")") + " { --desktop-sans: " +
           (face.fixed_latin ? proportional : css_string(face.family)) + "; }\n";
  }
  if (faces.japanese) css += ":root { --desktop-ja: " + css_string(*faces.japanese) + "; }\n";
  return css;
}

}  // namespace

framework::PageStart page_start(const std::string& label, const nlohmann::json& settings,
                                const nlohmann::ordered_json& platform, bool meeting_available,
                                const DesktopFaces& faces) {
  framework::PageStart start;
  const auto found = settings.find(settings::keys::kLanguage);
  const std::string language = found != settings.end() && found->is_string() ? found->get<std::string>() : "vi";
  start.root_attributes = {{"lang", language}};
  // The subtitles window draws in its own colours over a transparent
  // document: the theme never reaches it.
  if (label != "subtitles") start.root_attributes.emplace_back("data-theme", theme_of(settings));
  start.style = faces_style(faces);
  if (label == "main") start.frame = main_frame(settings, language, platform, meeting_available);
  nlohmann::ordered_json data;
  data["settings"] = settings;
  data["platform"] = platform;
  data["meetingAvailable"] = meeting_available;
  start.data = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return start;
}

void install_page_start(framework::App& app) {
  app.set_page_starter([&app](const std::string& label) -> std::optional<framework::PageStart> {
    auto store = app.states().try_get<settings::SettingsStore>();
    if (!store) return std::nullopt;
    // Read once, when the first document is served: fontconfig is set up by then.
    static const DesktopFaces faces = [] {
      DesktopFaces found;
      for (const char* language : {"vi", "ja"}) {
        if (auto face = framework::interface_face(language)) found.interface.emplace(language, std::move(*face));
      }
      // The faces of the style sheet's --font-ja and --font-proportional.
      found.japanese = framework::installed_family({"Noto Sans CJK JP", "IPAPGothic"});
      found.latin = framework::installed_family({"Noto Sans", "DejaVu Sans"});
      return found;
    }();
    auto meetings = app.states().try_get<meeting::Meetings>();
    const bool meeting_available = meetings && meetings->services().listener_exe().has_value();
    return page_start(label, store->get_for_page(), platform_info(), meeting_available, faces);
  });
}

}  // namespace sorvane::app
