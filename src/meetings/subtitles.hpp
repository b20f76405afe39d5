#pragma once
// The subtitles window of a meeting.

namespace sorvane::framework {
class App;
}

namespace sorvane::subtitles {

// Hides the subtitles window; nothing when it does not exist.
void hide(framework::App& app);

}  // namespace sorvane::subtitles
