#pragma once
// A desktop error message that waits for the user: for failures that end the
// program before any page could tell.
#include <string>

namespace sorvane::framework::message_dialog {

// Whether a display is open to show a dialog on.
bool can_show();

// Shows a modal error dialog (`title` on its frame, `primary` in bold,
// `secondary` below) and returns once the user closed it. Main thread only.
void show_error(const std::string& title, const std::string& primary, const std::string& secondary);

// Closes the dialog `show_error` shows, if one is open, as its Close button
// would, and later ones are not shown: the program quits meanwhile. Main
// thread only.
void close_open();

}  // namespace sorvane::framework::message_dialog
