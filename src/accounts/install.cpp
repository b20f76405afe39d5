#include "accounts/install.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "accounts/telemetry_hooks.hpp"
#include "framework/bridge.hpp"
#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "net/http.hpp"
#include "platform/linux/host.hpp"
#include "platform/linux/process.hpp"
#include "provider/claude_cli.hpp"
#include "provider/codex_cli.hpp"
#include "shell/package.hpp"
#include "text/hex.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

namespace sorvane::accounts {
namespace {

namespace fs = std::filesystem;
namespace process = platform::linux::process;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxIndex = 4u << 20;

std::string errno_text(int code) { return std::generic_category().message(code); }

std::string http_status_text(std::uint16_t status) { return "HTTP status " + std::to_string(status); }

// Interrupts a transfer when no data came for `idle`.
class IdleWatch {
 public:
  IdleWatch(std::function<void()> interrupt, std::chrono::milliseconds idle)
      : interrupt_(std::move(interrupt)), idle_(idle), last_(Clock::now()) {
    thread_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        const auto due = last_ + idle_;
        if (Clock::now() >= due) {
          fired_ = true;
          interrupt_();
          return;
        }
        cv_.wait_until(lock, stop, due, [] { return false; });
      }
    });
  }
  ~IdleWatch() {
    thread_.request_stop();
    thread_.join();
  }
  void touch() {
    std::lock_guard lock(mutex_);
    last_ = Clock::now();
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::function<void()> interrupt_;
  std::chrono::milliseconds idle_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  Clock::time_point last_;
  bool fired_ = false;
  std::jthread thread_;
};

// A redirect target may be followed when it is https (test builds: also the stand-ins on this computer).
bool may_follow(const std::string& url) {
  auto parts = net::url_parts(url);
  if (parts && parts->scheme == "https") return true;
#ifdef SORVANE_TEST_HOOKS
  return net::is_loopback_url(url);
#else
  return false;
#endif
}

std::optional<std::string> header(const net::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  }
  return std::nullopt;
}

struct Failure {
  enum class Where { Connect, Status, Body, TooLarge } where;
  std::string text;
};

// GETs the address, following redirects, and hands each body piece to `piece`
// with the declared length (or none); `piece` may stop the download with an error.
std::expected<void, Failure> get(net::Client& client, std::string url, const InstallLimits& limits,
                                 std::chrono::milliseconds whole,
                                 const std::function<std::expected<void, std::string>(std::optional<std::uint64_t> length,
                                                                                      std::string_view bytes)>& piece,
                                 const std::function<std::expected<void, std::string>(std::optional<std::uint64_t>)>& head_seen) {
  for (int hop = 0;; ++hop) {
    net::Request request;
    request.url = url;
    request.headers.emplace_back("User-Agent", "Sorvane");
    request.timeout = whole;
    request.fresh_connection = true;
    auto transfer = client.start(request);
    if (!transfer) return std::unexpected(Failure{Failure::Where::Connect, transfer.error().message});
    IdleWatch watch((*transfer)->interrupter(), limits.idle);
    std::optional<std::uint64_t> length;
    bool head_done = false;
    std::optional<std::string> redirect;
    for (;;) {
      auto item = (*transfer)->next();
      watch.touch();
      if (auto* head = std::get_if<net::Head>(&item)) {
        const auto status = head->status;
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
          redirect = header(head->headers, "location").value_or("");
          break;
        }
        if (status >= 400) return std::unexpected(Failure{Failure::Where::Status, http_status_text(status)});
        if (auto cl = header(head->headers, "content-length")) {
          char* end = nullptr;
          errno = 0;
          const unsigned long long v = std::strtoull(cl->c_str(), &end, 10);
          if (errno == 0 && end && *end == '\0' && !cl->empty()) length = v;
        }
        head_done = true;
        if (head_seen) {
          if (auto ok = head_seen(length); !ok) return std::unexpected(Failure{Failure::Where::TooLarge, ok.error()});
        }
      } else if (auto* body = std::get_if<net::BodyPiece>(&item)) {
        if (auto ok = piece(length, body->bytes); !ok) return std::unexpected(Failure{Failure::Where::TooLarge, ok.error()});
      } else if (std::holds_alternative<net::End>(item)) {
        return {};
      } else if (auto* error = std::get_if<net::TransportError>(&item)) {
        return std::unexpected(Failure{head_done ? Failure::Where::Body : Failure::Where::Connect, error->message});
      } else {
        const std::string why = watch.fired() ? "no data for " + std::to_string(limits.idle.count() / 1000) + " s"
                                              : std::string("interrupted");
        return std::unexpected(Failure{head_done ? Failure::Where::Body : Failure::Where::Connect, why});
      }
    }
    if (hop >= kMaxRedirects) return std::unexpected(Failure{Failure::Where::Connect, "too many redirects"});
    if (!redirect || !may_follow(*redirect)) {
      return std::unexpected(Failure{Failure::Where::Connect, "refused to follow a redirect to " + redirect.value_or("")});
    }
    url = *redirect;
  }
}

std::shared_ptr<net::Client> make_client(const InstallLimits& limits, std::string& error) {
  net::Options options = net::default_options();
  options.connect_timeout = limits.connect;
  auto client = net::Client::create(options);
  if (!client) {
    error = client.error();
    return nullptr;
  }
  return *client;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &n);
    return text::hex(std::span(digest.data(), n));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::expected<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::optional<std::string> loopback_override(const char* name) {
#ifdef SORVANE_TEST_HOOKS
  if (const char* value = std::getenv(name); value && *value && net::is_loopback_url(value)) return std::string(value);
#else
  (void)name;
#endif
  return std::nullopt;
}

std::mutex g_codex_install;
std::mutex g_claude_install;

}  // namespace

ReleaseSource release_source() {
  if (auto origin = loopback_override("SORVANE_TEST_CODEX_RELEASE_ORIGIN")) {
    return {*origin + std::string(kReleaseIndexPath), *origin + "/openai/codex/releases/download/"};
  }
  return {std::string(kReleaseApiOrigin) + std::string(kReleaseIndexPath),
          std::string(kReleaseOrigin) + "/openai/codex/releases/download/"};
}

std::string claude_installer_url() {
  return loopback_override("SORVANE_TEST_CLAUDE_INSTALLER_URL").value_or(std::string(kClaudeInstallerUrl));
}


std::expected<ReleaseAsset, std::string> pick_asset(const nlohmann::json& release, std::string_view name,
                                                    std::string_view download_prefix) {
  const nlohmann::json* asset = nullptr;
  if (release.is_object()) {
    auto assets = release.find("assets");
    if (assets != release.end() && assets->is_array()) {
      for (const auto& a : *assets) {
        if (!a.is_object()) continue;
        auto n = a.find("name");
        if (n != a.end() && n->is_string() && n->get<std::string>() == name) {
          asset = &a;
          break;
        }
      }
    }
  }
  if (!asset) return std::unexpected("The latest Codex release has no " + std::string(name));
  auto url = asset->find("browser_download_url");
  if (url == asset->end() || !url->is_string()) return std::unexpected(std::string("no download address"));
  const std::string address = url->get<std::string>();
  if (!address.starts_with(download_prefix)) return std::unexpected("Unexpected download address " + address);
  auto digest = asset->find("digest");
  if (digest == asset->end() || !digest->is_string() || digest->get<std::string>().size() <= 7 ||
      !digest->get<std::string>().starts_with("sha256:")) {
    return std::unexpected(std::string("The release does not publish a SHA-256 for Codex"));
  }
  std::string hexpart = digest->get<std::string>().substr(7);
  for (auto& c : hexpart)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::uint64_t size = 0;
  auto s = asset->find("size");
  if (s != asset->end() && s->is_number_unsigned()) size = s->get<std::uint64_t>();
  else if (s != asset->end() && s->is_number_integer() && s->get<std::int64_t>() >= 0)
    size = static_cast<std::uint64_t>(s->get<std::int64_t>());
  return ReleaseAsset{address, size, hexpart};
}

std::expected<void, std::string> install_codex(const std::optional<fs::path>& target, const ReleaseSource& source,
                                               const Progress& progress, const InstallLimits& limits) {
  std::unique_lock running(g_codex_install, std::try_to_lock);
  if (!running.owns_lock()) return std::unexpected(std::string("Codex is already being installed"));
  if (!target) return std::unexpected(std::string("no folder to install Codex in"));
  std::string client_error;
  auto client = make_client(limits, client_error);
  if (!client) return std::unexpected(client_error);
  if (progress) progress(std::nullopt);

  // The release index.
  std::string index;
  auto looked_up = get(
      *client, source.index_url, limits, std::chrono::milliseconds(0),
      [&](std::optional<std::uint64_t>, std::string_view bytes) -> std::expected<void, std::string> {
        if (index.size() + bytes.size() > kMaxIndex) return std::unexpected(std::string("the release index is too large"));
        index.append(bytes);
        return {};
      },
      nullptr);
  if (!looked_up) return std::unexpected("Could not look up the latest Codex: " + looked_up.error().text);
  auto release = text::parse_json<nlohmann::json>(index);
  if (!release) return std::unexpected("error decoding response body: " + text::json_error_text(release.error()));
  auto asset = pick_asset(*release, kCodexAsset, source.download_prefix);
  if (!asset) return std::unexpected(asset.error());
  if (asset->size > limits.max_download) {
    return std::unexpected("Could not download Codex: larger than " + std::to_string(limits.max_download >> 20) + " MiB");
  }

  // The download, hashed as it comes.
  std::string buffer;
  Sha256 sha;
  std::uint64_t total = 1;
  std::optional<std::uint8_t> last;
  auto downloaded = get(
      *client, asset->url, limits, std::chrono::milliseconds(0),
      [&](std::optional<std::uint64_t>, std::string_view bytes) -> std::expected<void, std::string> {
        if (buffer.size() + bytes.size() > limits.max_download) {
          return std::unexpected("Could not download Codex: larger than " + std::to_string(limits.max_download >> 20) +
                                 " MiB");
        }
        sha.update(bytes);
        buffer.append(bytes);
        const auto p = static_cast<std::uint8_t>(std::min<std::uint64_t>(100, buffer.size() * 100 / total));
        if (!last || *last != p) {
          if (progress) progress(p);
          last = p;
        }
        return {};
      },
      [&](std::optional<std::uint64_t> length) -> std::expected<void, std::string> {
        total = length ? *length : asset->size;
        if (total > limits.max_download) {
          return std::unexpected("Could not download Codex: larger than " + std::to_string(limits.max_download >> 20) +
                                 " MiB");
        }
        if (total == 0) total = 1;
        buffer.reserve(static_cast<std::size_t>(total));
        return {};
      });
  if (!downloaded) {
    switch (downloaded.error().where) {
      case Failure::Where::Connect:
      case Failure::Where::Status: return std::unexpected("Could not download Codex: " + downloaded.error().text);
      case Failure::Where::Body: return std::unexpected("The Codex download broke off: " + downloaded.error().text);
      case Failure::Where::TooLarge: return std::unexpected(downloaded.error().text);
    }
  }
  const std::string digest = sha.hex_digest();
  if (digest != asset->digest) {
    return std::unexpected("The Codex download is damaged (SHA-256 " + digest + ", expected " + asset->digest + ")");
  }

  const fs::path dir = target->parent_path();
  if (dir.empty()) return std::unexpected(std::string("bad install path"));
  // The program runs what lies here: the tool folder and the application's
  // folder above it are the user's alone (0700 whatever the umask; folders a
  // build made with looser modes are tightened).
  for (const fs::path& folder : {dir.parent_path(), dir}) {
    if (auto made = framework::files::private_dir(folder); !made) return std::unexpected(made.error());
  }
  fs::path partial = *target;
  partial += ".partial";

  // Unpacked as a stream straight into the temporary file, which stays
  // owner-only until it is complete and synced.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  if (::fchmod(fd, 0600) != 0) return std::unexpected(errno_text(errno));
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) return std::unexpected(std::string("Could not unpack Codex: out of memory"));
  ZSTD_inBuffer in{buffer.data(), buffer.size(), 0};
  std::vector<char> chunk(ZSTD_DStreamOutSize());
  std::uint64_t unpacked = 0;
  for (;;) {
    ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
    const std::size_t r = ZSTD_decompressStream(dctx.get(), &out, &in);
    if (ZSTD_isError(r)) return std::unexpected("Could not unpack Codex: " + std::string(ZSTD_getErrorName(r)));
    unpacked += out.pos;
    if (unpacked > limits.max_unpacked) {
      return std::unexpected("Could not unpack Codex: larger than " + std::to_string(limits.max_unpacked >> 20) + " MiB");
    }
    if (auto w = write_all(fd, std::string_view(chunk.data(), out.pos)); !w) return std::unexpected(errno_text(w.error()));
    if (r == 0) break;  // the end of the first frame; anything after it is not read
    if (in.pos == in.size && out.pos < out.size) {
      return std::unexpected(std::string("Could not unpack Codex: the data ends inside the frame"));
    }
  }
  std::string().swap(buffer);
  if (::fsync(fd) != 0) return std::unexpected(errno_text(errno));
  if (::fchmod(fd, 0755) != 0) return std::unexpected(errno_text(errno));
  closer.reset();
  if (::rename(partial.c_str(), target->c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> install_claude(provider::claude_cli::ClaudeCli& claude, const std::string& installer_url,
                                                const Progress& progress, const InstallLimits& limits) {
  std::unique_lock running(g_claude_install, std::try_to_lock);
  if (!running.owns_lock()) return std::unexpected(std::string("Claude Code is already being installed"));
  const auto deadline = Clock::now() + limits.installer;
  if (progress) progress(std::nullopt);
  const std::string failed = "The Claude Code installer failed: ";

  // The script is fetched whole first: a cut-off download never runs.
  std::string client_error;
  auto client = make_client(limits, client_error);
  if (!client) return std::unexpected(client_error);
  std::string script;
  auto fetched = get(
      *client, installer_url, limits, limits.installer,
      [&](std::optional<std::uint64_t>, std::string_view bytes) -> std::expected<void, std::string> {
        if (script.size() + bytes.size() > limits.max_script) {
          return std::unexpected(failed + "the install script is larger than " +
                                 std::to_string(limits.max_script >> 20) + " MiB");
        }
        script.append(bytes);
        return {};
      },
      nullptr);
  if (!fetched) {
    if (fetched.error().where == Failure::Where::TooLarge) return std::unexpected(fetched.error().text);
    return std::unexpected(failed + fetched.error().text);
  }
  if (text::trim(script).empty()) return std::unexpected(failed + "the install script is empty");
  if (Clock::now() >= deadline) return std::unexpected(std::string("The Claude Code installer did not finish in 10 minutes"));

  std::string pattern = (fs::temp_directory_path() / "sorvane-install-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::unexpected("Could not run the installer: " + errno_text(errno));
  const fs::path folder = pattern;
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove_folder{folder};
  const fs::path file = folder / "install.sh";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("Could not run the installer: " + errno_text(errno));
    auto w = write_all(fd, script);
    ::close(fd);
    if (!w) return std::unexpected("Could not run the installer: " + errno_text(w.error()));
  }

  auto cmd = platform::linux::desktop::host_command("bash");
  cmd.arg(file.string());
  process::Options options;
  options.in = process::Stream::Null;
  auto child = process::Child::start(cmd, options);
  if (!child) return std::unexpected("Could not run the installer: " + child.error().text());
  auto out = process::Collector::start(std::move(child->out()), 64 * 1024);
  auto err = process::Collector::start(std::move(child->err()), 64 * 1024);
  auto code = child->wait_until(deadline);
  if (!code) {
    child->kill();
    return std::unexpected(std::string("The Claude Code installer did not finish in 10 minutes"));
  }
  // Something the installer left running may hold the pipes: what came so far is enough.
  const auto settle = std::min(deadline, Clock::now() + std::chrono::seconds(2));
  out->wait_until(settle);
  err->wait_until(settle);

  const fs::path found = provider::claude_cli::find_claude();
  std::error_code ec;
  if (*code == 0 && !child->signal() && fs::is_regular_file(found, ec)) {
    claude.relocate();
    return {};
  }
  std::string said(text::trim(err->text()));
  if (said.empty()) said = std::string(text::trim(out->text()));
  return std::unexpected(failed + framework::logging::hide_and_cut(said, 400));
}

std::expected<void, std::string> account_install(provider::claude_cli::ClaudeCli& claude, Account account,
                                                 const framework::Channel& on_progress) {
  std::expected<void, std::string> result;
  if (package::is_packaged()) {
    result = std::unexpected(std::string("the Store build does not install other software"));
  } else {
    Progress progress = [&on_progress](std::optional<std::uint8_t> percent) {
      nlohmann::json message = {{"percent", percent ? nlohmann::json(*percent) : nlohmann::json(nullptr)}};
      try {
        on_progress.send(message);
      } catch (...) {
      }
    };
    result = account == Account::Claude ? install_claude(claude, claude_installer_url(), progress)
                                        : install_codex(provider::codex_cli::installed_path(), release_source(), progress);
  }
  if (!result) {
    report_error(Stage::InstallTool, ErrorEvent{std::nullopt, "install", result.error(), std::string(json_name(account)),
                                                std::nullopt, std::nullopt});
  }
  return result;
}

}  // namespace sorvane::accounts
