#include "app/page_start.hpp"

#include "app/dispatcher.hpp"
#include "framework/bundle.hpp"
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

// The frame the build drew of the main page's first render for these
// settings (ui/src/frames.tsx): its language, and the meetings tab when
// subtitles are on. The guide has none.
std::string main_frame(const nlohmann::json& settings, const std::string& language) {
  if (!is_true(settings, settings::keys::kOnboarded)) return {};
  const char* tabs = is_true(settings, settings::keys::kMeetingSubtitles) ? "-meetings" : "";
  return framework::bundle::lookup("/frames/main" + std::string(tabs) + "." + language + ".html").value_or("");
}

std::string css_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n' || c == '<') continue;
    out += c;
  }
  return out + "\"";
}

// The pages' sans-serif stack starts with --desktop-sans (ui/src/index.css):
// the interface face of the root's language, so that the engine need not
// resolve the generic "system-ui" itself, or the style sheet's proportional
// faces where that face draws Latin letters all one width.
std::string faces_style(const InterfaceFaces& faces) {
  std::string css;
  for (const auto& [language, face] : faces) {
    css += (language == "vi" ? std::string(":root") : ":root:lang(" + language + ")") + " { --desktop-sans: " +
           (face.fixed_latin ? std::string("var(--font-proportional)") : css_string(face.family)) + "; }\n";
  }
  return css;
}

}  // namespace

framework::PageStart page_start(const std::string& label, const nlohmann::json& settings,
                                const nlohmann::ordered_json& platform, const InterfaceFaces& faces) {
  framework::PageStart start;
  const auto found = settings.find(settings::keys::kLanguage);
  const std::string language = found != settings.end() && found->is_string() ? found->get<std::string>() : "vi";
  start.root_attributes = {{"lang", language}, {"data-theme", theme_of(settings)}};
  start.style = faces_style(faces);
  if (label == "main") start.frame = main_frame(settings, language);
  nlohmann::ordered_json data;
  data["settings"] = settings;
  data["platform"] = platform;
  start.data = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return start;
}

void install_page_start(framework::App& app) {
  app.set_page_starter([&app](const std::string& label) -> std::optional<framework::PageStart> {
    auto store = app.states().try_get<settings::SettingsStore>();
    if (!store) return std::nullopt;
    // Read once, when the first document is served: fontconfig is set up by then.
    static const InterfaceFaces faces = [] {
      InterfaceFaces found;
      for (const char* language : {"vi", "ja"}) {
        if (auto face = framework::interface_face(language)) found.emplace(language, std::move(*face));
      }
      return found;
    }();
    return page_start(label, store->get_for_page(), platform_info(), faces);
  });
}

}  // namespace sorvane::app
