// The parsers' files also hold code that acts on what was read: the
// subtitle bar's relay hands commands to the meetings and the settings, the
// update check may start an install, the display names are looked up on the
// X display. None of it runs on fuzz input; these stand-ins end the run if it
// ever did.
#include <cstdlib>

#include "meetings/commands.hpp"
#include "meetings/meeting.hpp"
#include "meetings/state.hpp"
#include "pipeline/context.hpp"
#include "platform/linux/x11.hpp"
#include "shell/settings_commands.hpp"
#include "updates/updates.hpp"

namespace sorvane::meeting {
Json MeetingState::to_json() const { std::abort(); }
MeetingState Meetings::state() { std::abort(); }
std::expected<void, std::string> Meetings::send(std::string_view) { std::abort(); }
Meetings& meetings(framework::App&) { std::abort(); }
void meeting_open_record(framework::App&) { std::abort(); }
void meeting_open_settings(framework::App&) { std::abort(); }
}  // namespace sorvane::meeting

namespace sorvane::settings_commands {
Json settings_get(const settings::SettingsStore&) { std::abort(); }
}  // namespace sorvane::settings_commands

namespace sorvane::updates {
std::expected<void, std::string> update_install(UpdateState&, const Services&, const OnEvent&, std::stop_token) {
  std::abort();
}
std::size_t remove_stale_downloads(const std::filesystem::path&) { std::abort(); }
std::filesystem::path download_folder(const Services&) { std::abort(); }
}  // namespace sorvane::updates

namespace sorvane::platform::linux::x11 {
std::unique_ptr<X> X::connect() { std::abort(); }
X::~X() = default;
std::optional<std::string> X::text(xcb_window_t, std::string_view, xcb_atom_t) { std::abort(); }
}  // namespace sorvane::platform::linux::x11

namespace sorvane::context {
std::string exe_stem(std::string_view) { std::abort(); }
}  // namespace sorvane::context
