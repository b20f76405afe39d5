#include "meetings/meeting.hpp"

#include "framework/app.hpp"
#include "meetings/subtitles.hpp"
#include "shell/show_main.hpp"

namespace sorvane::meeting {

void meeting_open_settings(framework::App& app) {
  subtitles::hide(app);
  tray::show_main(app);
  app.emit("ui:open-tab", "settings:subtitles");
}

}  // namespace sorvane::meeting
