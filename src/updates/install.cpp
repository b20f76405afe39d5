#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "net/http.hpp"
#include "net/status.hpp"
#include "platform/linux/host.hpp"
#include "telemetry/counting.hpp"
#include "updates/minisign.hpp"
#include "updates/updates.hpp"

namespace sorvane::updates {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::updates"); }

// When this process started, as far as leftover downloads are concerned: the
// library is loaded at start.
const std::filesystem::file_time_type kStarted = std::filesystem::file_time_type::clock::now();

std::string errno_text(int code) { return std::system_category().message(code); }

// A private folder (0700) made for one download; removed with everything in it when dropped.
class TempFolder {
 public:
  static std::expected<TempFolder, std::string> make(const std::filesystem::path& parent) {
    std::string pattern = (parent / (std::string(kDownloadPrefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
      return std::unexpected(fmt::format("could not make a folder for the download: {}", errno_text(errno)));
    }
    return TempFolder(pattern);
  }
  TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

std::optional<std::uint64_t> content_length(const net::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.size() != 14 || strncasecmp(name.c_str(), "content-length", 14) != 0) continue;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || p != value.data() + value.size() || value.empty()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("could not write the download: {}", errno_text(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Streams the package into `file`, hashing it as it arrives; "installing" once the body is complete.
std::expected<std::array<unsigned char, 64>, std::string> download(const Pending& update, const Services& services,
                                                                   const std::filesystem::path& file,
                                                                   const OnEvent& on_event, std::stop_token stop) {
  auto client = net::Client::create(net::default_options());
  if (!client) return std::unexpected(client.error());
  net::Request request;
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"},
                     {"User-Agent", "sorvane-updater/" + services.current_version}};
  request.stall_timeout = services.download_stall;
  request.fresh_connection = true;
  request.max_redirects = kMaxRedirects;
  auto transfer = (*client)->start(request);
  if (!transfer) return std::unexpected(transfer.error().message);
  std::stop_callback cut(stop, (*transfer)->interrupter());

  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("could not write the download: {}", errno_text(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  minisign::Hasher hasher;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  for (;;) {
    net::Item item = (*transfer)->next();
    if (auto* head = std::get_if<net::Head>(&item)) {
      if (head->status < 200 || head->status > 299) {
        return std::unexpected("Download request failed with status: " + net::status_text(head->status));
      }
      total = content_length(head->headers);
    } else if (auto* piece = std::get_if<net::BodyPiece>(&item)) {
      if (downloaded + piece->bytes.size() > kMaxPackage) {
        return std::unexpected(std::string("the update package is larger than 1 GiB"));
      }
      if (auto written = write_all(fd, piece->bytes); !written) return std::unexpected(written.error());
      hasher.update(piece->bytes);
      downloaded += piece->bytes.size();
      if (on_event) on_event(InstallEvent{InstallEvent::Type::Progress, downloaded, total});
    } else if (std::holds_alternative<net::End>(item)) {
      break;
    } else if (auto* error = std::get_if<net::TransportError>(&item)) {
      return std::unexpected(error->message);
    } else {
      return std::unexpected(std::string("the download was interrupted"));
    }
  }
  if (::fsync(fd) != 0) return std::unexpected(fmt::format("could not write the download: {}", errno_text(errno)));
  if (on_event) on_event(InstallEvent{InstallEvent::Type::Installing, 0, std::nullopt});
  return hasher.finish();
}

std::expected<void, std::string> hand_over(const Services& services, const std::filesystem::path& file,
                                           const std::filesystem::path& target) {
  if (services.bundle_kind == "appimage") {
    if (::chmod(file.c_str(), 0755) != 0) {
      return std::unexpected(fmt::format("could not install the update: {}", errno_text(errno)));
    }
    if (::rename(file.c_str(), target.c_str()) != 0) {
      return std::unexpected(fmt::format("could not install the update: {}", errno_text(errno)));
    }
    return {};
  }
  auto command = platform::linux::desktop::host_command(services.pkexec);
  if (services.bundle_kind == "deb") {
    command.arg("dpkg").arg("-i").arg(file.string());
  } else {
    command.arg("rpm").arg("-U").arg(file.string());
  }
  auto ran = command.output();
  if (!ran) return std::unexpected(fmt::format("could not start the package tool: {}", ran.error().text()));
  if (ran->status != 0) {
    return std::unexpected(fmt::format("the package tool did not install the update (exit status {})", ran->status));
  }
  return {};
}

std::expected<void, std::string> install(const Pending& update, const Services& services, const OnEvent& on_event,
                                         std::stop_token stop) {
  const std::string& kind = services.bundle_kind;
  if (kind != "appimage" && kind != "deb" && kind != "rpm") {
    return std::unexpected(std::string(
        "This build does not know whether it was installed as an AppImage, a deb or an rpm package, so it cannot "
        "install updates; please install the new version by hand"));
  }
  if (kind == "appimage" && services.appimage.empty()) {
    return std::unexpected(std::string("This AppImage does not know its own file (APPIMAGE is not set)"));
  }
  auto key = minisign::parse_public_key(services.public_key);
  if (!key) return std::unexpected("this build has no usable update key: " + key.error());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto allowed = net::check_url(update.url); !allowed) {
    return std::unexpected(fmt::format("the update address cannot be used: {}", allowed.error()));
  }
  const std::filesystem::path parent = download_folder(services);
  (void)remove_stale_downloads(parent);
  auto folder = TempFolder::make(parent);
  if (!folder) return std::unexpected(folder.error());
  const auto file = folder->path() / (kind == "appimage" ? "package.AppImage" : "package." + kind);
  auto hash = download(update, services, file, on_event, stop);
  if (!hash) return std::unexpected(hash.error());
  if (auto verified = minisign::verify(*key, *signature, *hash); !verified) return std::unexpected(verified.error());
  if (auto named = check_signed_version(signature->trusted_comment, update.available.version); !named) {
    return std::unexpected(named.error());
  }
  return hand_over(services, file, services.appimage);
}

// The newest change to a download folder or to what it holds: a download in
// progress keeps writing its package.
std::filesystem::file_time_type last_change(const std::filesystem::path& folder) {
  std::error_code ec;
  auto newest = std::filesystem::last_write_time(folder, ec);
  if (ec) return std::filesystem::file_time_type::max();
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const auto changed = std::filesystem::last_write_time(it->path(), entry_ec);
    if (!entry_ec && changed > newest) newest = changed;
  }
  return newest;
}

// Separators of the words of a trusted comment.
bool comment_separator(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || std::string_view(":=,;/\\_()[]{}<>\"'|").find(c) != std::string_view::npos;
}

}  // namespace

std::filesystem::path download_folder(const Services& services) {
  // For an AppImage the folder sits beside the file, so installing is a rename.
  std::filesystem::path parent =
      services.bundle_kind == "appimage" ? services.appimage.parent_path() : std::filesystem::temp_directory_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::size_t remove_stale_downloads(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kDownloadPrefix) || name.size() != kDownloadPrefix.size() + 6) continue;
    struct stat st{};
    // Only real folders of this user (never a link); another's is not ours to touch.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (last_change(it->path()) >= kStarted) continue;
    std::error_code gone;
    std::filesystem::remove_all(it->path(), gone);
    if (!gone) ++removed;
  }
  if (removed > 0) log()->info("removed {} unfinished update downloads", removed);
  return removed;
}

std::expected<void, std::string> check_signed_version(std::string_view comment, const std::string& offered) {
  const auto want = parse_version(offered);
  std::vector<std::string> named;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && comment_separator(comment[i])) ++i;
    std::size_t end = i;
    while (end < comment.size() && !comment_separator(comment[end])) ++end;
    std::string_view word = comment.substr(i, end - i);
    i = end;
    if (word.starts_with('v') || word.starts_with('V')) word.remove_prefix(1);
    while (word.ends_with('.')) word.remove_suffix(1);  // the end of a sentence
    const auto version = parse_version(word);
    if (!version) continue;
    if (want && compare(*version, *want) == 0) return {};
    named.push_back(version->text());
  }
  if (named.empty()) return {};
  return std::unexpected(fmt::format("the package is signed as version {}, not as the offered {}", named.front(), offered));
}

OrderedJson InstallEvent::to_json() const {
  OrderedJson o;
  if (type == Type::Installing) {
    o["type"] = "installing";
    return o;
  }
  o["type"] = "progress";
  o["downloaded"] = downloaded;
  o["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
  return o;
}

std::expected<void, std::string> update_install(UpdateState& state, const Services& services, const OnEvent& on_event,
                                                std::stop_token stop) {
  auto update = state.take_pending();
  if (!update) {
    (void)check(state, services, stop);
    update = state.take_pending();
    if (!update) return std::unexpected(std::string(kNoUpdate));
  }
  log()->info("installing update {}", update->available.version);
  auto installed = install(*update, services, on_event, stop);
  if (installed) {
    const auto program = services.bundle_kind == "appimage" ? services.appimage : services.executable;
    auto restarting = services.restart ? services.restart(program)
                                       : std::expected<void, std::string>(std::unexpected("no restart available"));
    if (restarting) return {};
    installed = std::unexpected("the update was installed, but the restart failed: " + restarting.error());
  }
  if (stop.stop_requested() || framework::quit::requested()) {
    // Cut short by the program's end: not a failed update.
    log()->info("quit: the update install was cut short ({})", installed.error());
    return installed;
  }
  log()->warn("update failed: {}", installed.error());
  telemetry::ErrorEvent event;
  event.kind = "update";
  event.message = installed.error();
  telemetry::error(telemetry::Stage::Update, event);
  return installed;
}

}  // namespace sorvane::updates
