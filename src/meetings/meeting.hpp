#pragma once
// Meetings: the commands that need no listener.

namespace sorvane::framework {
class App;
}

namespace sorvane::meeting {

// Hides the subtitles, shows the main window and opens its subtitle settings.
void meeting_open_settings(framework::App& app);

}  // namespace sorvane::meeting
