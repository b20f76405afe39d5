#pragma once
// Self-update: the update check against the update service's manifest, the
// status the pages and the tray show, the watcher that checks every six
// hours, and the install: a streamed download into a private folder, the
// minisign verification against the compiled-in key, the hand-over to the
// bundle the program runs from, and the restart.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "updates/semver.hpp"

namespace sorvane::updates {

using OrderedJson = nlohmann::ordered_json;

inline constexpr std::string_view kNoUpdate = "Không có bản cập nhật";
inline constexpr std::uint64_t kMaxPackage = 1ull << 30;
inline constexpr std::size_t kMaxManifest = 1u << 20;
// Release hosting often answers with a redirect: this many are followed, to https only.
inline constexpr int kMaxRedirects = 5;
// The start of the folder a download is written to, beside the AppImage.
inline constexpr std::string_view kDownloadPrefix = ".sorvane-update-";

struct Available {
  std::string version;
  std::string notes;
  std::optional<std::string> date;
  OrderedJson to_json() const;
};

struct UpdateStatus {
  std::string current;
  bool configured = false;
  bool store = false;
  std::optional<Available> available;
  std::optional<std::int64_t> checked_at;
  std::optional<std::string> error;
  OrderedJson to_json() const;
};

// What a check found and an install downloads.
struct Pending {
  Available available;
  std::string url;
  std::string signature;
};

// The application-wide update state: the stored status and the pending update, each under its own lock.
class UpdateState {
 public:
  std::mutex status_mutex;
  std::optional<Available> available;
  std::optional<std::int64_t> checked_at;
  std::optional<std::string> error;

  std::mutex pending_mutex;
  std::optional<Pending> pending;

  std::optional<Pending> take_pending();

  // The watcher (`watch`); `stop_watch` ends it.
  std::jthread watcher;
};

// What the update code is handed by the application.
struct Services {
  std::string current_version;
  std::string bundle_kind = "unknown";  // "deb", "rpm", "appimage" or "unknown"
  std::string arch = "x86_64";
  std::string public_key;               // minisign public key (compiled in)
  std::function<bool()> packaged = [] { return false; };
  std::function<std::int64_t()> now_ms;
  std::function<void(std::optional<std::string> version)> set_tray;
  std::function<void(const OrderedJson& status)> emit_status;  // "update:status"
  std::function<OrderedJson()> settings;                       // for "autoUpdateCheck"
  std::chrono::milliseconds timeout{30'000};         // the manifest request
  // The package download ends when no byte has come for this long (the
  // connection itself has the HTTP client's connect limit); a large package
  // on a slow link takes the time it needs.
  std::chrono::milliseconds download_stall{30'000};
  // Install: the AppImage file ("APPIMAGE"), the running executable, the
  // package tool, and the restart: the program quits and then starts
  // `program` in its place; it returns once the quit is under way, or with
  // the reason there is none.
  std::filesystem::path appimage;
  std::filesystem::path executable;
  std::filesystem::path pkexec = "pkexec";
  std::function<std::expected<void, std::string>(const std::filesystem::path& program)> restart;
  // Watcher intervals.
  std::chrono::milliseconds first_wait{30'000};
  std::chrono::milliseconds period{21'600'000};
};

// The update endpoint: "SORVANE_UPDATE_URL" (trimmed; blank means none) or the default.
std::optional<std::string> endpoint(bool packaged);
// The URL parser's verdict on an absolute URL.
std::expected<std::string, std::string> parse_url(std::string_view text);

// RFC 3339 → "2025-06-01 8:30:00.0 +00:00:00".
std::expected<std::string, std::string> format_date(std::string_view rfc3339);

// The endpoint with {{current_version}}, {{target}}, {{arch}}, {{bundle_type}} (and their percent-encoded forms) filled in.
std::string fill_placeholders(std::string url, const Services& services);

// The manifest read against this build: the update (when newer), none, or the error text.
struct NoUpdate {};
std::expected<std::optional<Pending>, std::string> read_manifest(std::string_view body, const Services& services);

UpdateStatus status(UpdateState& state, const Services& services);
// One check; records it, fills or empties the pending update, sets the tray, emits "update:status".
// A `stop` requested meanwhile cuts the request short; nothing is then recorded.
UpdateStatus check(UpdateState& state, const Services& services, std::stop_token stop = {});
// Starts the watcher thread: a check after the first wait, then one every period.
void watch(UpdateState& state, const Services& services);
// At quit: the watcher's wait or check is cut short and the watcher awaited.
void stop_watch(UpdateState& state);

// One message of the install channel.
struct InstallEvent {
  enum class Type { Progress, Installing } type = Type::Progress;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  OrderedJson to_json() const;
};
using OnEvent = std::function<void(const InstallEvent&)>;

// Downloads, verifies and installs the pending update (checking first when
// none is pending), then restarts: returns once the program is on its way
// out to the new version, or with an error text. A `stop`
// requested meanwhile, like the program's quit, cuts the check or the
// download short; that is not counted as a failed update.
std::expected<void, std::string> update_install(UpdateState& state, const Services& services, const OnEvent& on_event,
                                                std::stop_token stop = {});

// Removes the download folders that killed installs left in `folder`: those
// untouched since before this process started. Answers how many went.
std::size_t remove_stale_downloads(const std::filesystem::path& folder);
// Where this build's downloads go: beside the AppImage, else the temporary folder.
std::filesystem::path download_folder(const Services& services);

// A package whose signature's trusted comment names a version (a word such as
// "1.4.0" or "v1.4.0", as in "version 1.4.0" or "file:Sorvane_1.4.0_amd64.AppImage")
// is refused unless one of the versions named is the offered one.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, const std::string& offered);

// Test auto-install switch: "SORVANE_TEST_AUTO_INSTALL" exactly "1".
bool auto_install_requested();

}  // namespace sorvane::updates
