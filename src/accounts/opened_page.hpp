#pragma once
// The sign-in page a tool opens by itself. A tool's sign-in runs with BROWSER
// naming the sorvane executable and a private file in SORVANE_SIGN_IN_PAGE;
// called that way, the executable keeps the address in that file for the
// running sign-in and opens it in the user's browser as the tool would have,
// so that reopening the sign-in page opens the page whose flow the tool
// completes (with its local callback), not another address it printed.
// The launcher uses this too: nothing here needs more than the C library
// (and `platform::linux::desktop::resolve` and `framework::files`, which need
// no more).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::accounts::opened_page {

inline constexpr const char* kFileVar = "SORVANE_SIGN_IN_PAGE";
// The user's own BROWSER, given back when the page is passed on.
inline constexpr const char* kUserBrowserVar = "SORVANE_USER_BROWSER";

// An "http://" or "https://" address with a host and no white space or control character.
bool openable(std::string_view address);

// The address's host (for the log: sign-in addresses carry one-time values).
std::string host_of(std::string_view address);

// The executable called as a sign-in's browser (SORVANE_SIGN_IN_PAGE set, one
// argument): keeps an openable address, then runs "xdg-open" on it with the
// user's BROWSER back. The exit status; absent for any other call.
std::optional<int> from_browser_call(int argc, char** argv);

// The address kept in `file`, when there is one and it is openable.
std::optional<std::string> read(const std::filesystem::path& file);

}  // namespace sorvane::accounts::opened_page
