#pragma once
// Showing the main window: the tray, the hotkeys and the meetings all need it,
// and nothing else of the tray.

namespace sorvane::framework {
class App;
}

namespace sorvane::tray {

// Unminimises, shows and focuses the window "main" (on the main thread);
// nothing when it does not exist.
void show_main(framework::App& app);

}  // namespace sorvane::tray
