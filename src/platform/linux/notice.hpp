#pragma once
// Desktop notices: one Notify call to the session's notification service.
#include <expected>
#include <string>

namespace sorvane::framework {
class App;
}

namespace sorvane::platform::linux::notice {

// Queues one notification and returns at once; the sending runs as a
// detached task and a failure is only logged.
void show(framework::App& app, const std::string& title, const std::string& body);

// The call itself, blocking: a private connection to the session bus and
// org.freedesktop.Notifications.Notify with the display name, no icon, no
// actions, the hint "desktop-entry" and the server's default time-out.
std::expected<void, std::string> send(const std::string& app_name, const std::string& desktop_entry,
                                      const std::string& title, const std::string& body);

}  // namespace sorvane::platform::linux::notice
