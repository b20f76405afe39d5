#include "platform/linux/portal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/app.hpp"
#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "framework/paths.hpp"
#include "platform/linux/portal_request.hpp"
#include "platform/linux/x11.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::portal {
namespace {

namespace rq = portal_request;
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::size_t kMaxTokenBytes = 64 * 1024;

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::portal"); }

struct AppInfo {
  std::string identifier;
  std::optional<std::filesystem::path> token_path;  // none without a configuration folder
};

std::once_flag init_once;
std::optional<AppInfo> app_info;  // written once under init_once
std::mutex info_mutex;

std::optional<AppInfo> info() {
  std::lock_guard lock(info_mutex);
  return app_info;
}

GVariant* options(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (auto [key, value] : entries) {
    if (value) g_variant_builder_add(&b, "{sv}", key, value);
  }
  return g_variant_builder_end(&b);
}

std::optional<std::string> result_text(GVariant* results, const char* key) {
  const gchar* text = nullptr;
  if (results && g_variant_lookup(results, key, "&s", &text)) return std::string(text);
  if (results && g_variant_lookup(results, key, "&o", &text)) return std::string(text);
  return std::nullopt;
}

// Writes the token 0600 through a temporary file beside it and a rename, so a
// link at the path is replaced, never followed.
std::expected<void, std::string> write_token(const std::filesystem::path& path, const std::string& value) {
  if (auto dir = framework::files::private_dir(path.parent_path()); !dir) return dir;
  const auto tmp = path.string() + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  ::fchmod(fd, 0600);
  std::size_t off = 0;
  bool ok = true;
  while (ok && off < value.size()) {
    const auto n = ::write(fd, value.data() + off, value.size() - off);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) off += static_cast<std::size_t>(n);
  }
  const int saved = errno;
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(ok ? errno : saved);
    ::unlink(tmp.c_str());
    return std::unexpected(why);
  }
  return {};
}

bool sandboxed() { return ::access("/.flatpak-info", F_OK) == 0 || std::getenv("SNAP") != nullptr; }

GDBusConnection* session_bus(std::string& why) {
  GError* error = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!conn) {
    why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
  }
  return conn;
}

}  // namespace

void init(framework::App& app) {
  std::call_once(init_once, [&app] {
    auto dir = framework::paths::config_dir(app.identifier());
    std::lock_guard lock(info_mutex);
    // Without a configuration folder nothing is stored (never the working directory).
    app_info = AppInfo{app.identifier(), dir ? std::optional(*dir / "remote-desktop-token") : std::nullopt};
  });
}

std::optional<std::filesystem::path> token_path() {
  auto i = info();
  if (!i) return std::nullopt;
  return i->token_path;
}

std::optional<std::string> token() {
  auto path = token_path();
  if (!path) return std::nullopt;
  const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string content;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxTokenBytes) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && content.size() <= kMaxTokenBytes) content.append(buf, n);
  }
  ::close(fd);
  if (content.size() > kMaxTokenBytes || !text::is_valid_utf8(content)) return std::nullopt;
  auto trimmed = text::trim(content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool save_token(const std::string& value) {
  auto path = token_path();
  if (!path) return false;
  if (auto written = write_token(*path, value); !written) {
    log()->warn("could not keep the remote desktop token: {}", written.error());
    return false;
  }
  return true;
}

bool paste_allowed() { return x11::available() || token().has_value(); }

void paste_forget() {
  if (auto path = token_path()) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

void register_app() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    auto i = info();
    if (!i) return;
    if (!g_application_id_is_valid(i->identifier.c_str())) {
      log()->warn("app id {}: {}", i->identifier, "not a valid application id");
      return;
    }
    if (sandboxed()) return;
    std::string why;
    GDBusConnection* conn = session_bus(why);
    if (!conn) {
      log()->info("portal registry: {}", why);
      return;
    }
    auto done = rq::call_plain(conn, rq::kObjectPath, "org.freedesktop.host.portal.Registry", "Register",
                               g_variant_new("(s@a{sv})", i->identifier.c_str(), options({})));
    if (!done) log()->info("portal registry: {}", done.error());
    g_object_unref(conn);
  });
}

Session::~Session() {
  if (conn) g_object_unref(conn);
}

void Session::close() {
  if (conn && !handle.empty()) rq::close_session(conn, handle);
  handle.clear();
}

std::expected<std::unique_ptr<Session>, std::string> start(const std::optional<std::string>& restore,
                                                           bool must_keep) {
  register_app();
  std::string why;
  GDBusConnection* conn = session_bus(why);
  if (conn) {
    auto version = rq::call_plain(conn, rq::kObjectPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kRemoteDesktop, "version"));
    if (!version) why = version.error();
  }
  if (!why.empty()) {
    log()->info("no remote desktop portal: {}", why);
    if (conn) g_object_unref(conn);
    return std::unexpected(std::string("unavailable"));
  }
  auto session = std::make_unique<Session>();
  session->conn = conn;

  auto token = rq::fresh_token();
  auto created = rq::call(conn, kRemoteDesktop, "CreateSession",
                          g_variant_new("(@a{sv})", options({{"handle_token", g_variant_new_string(token.c_str())},
                                                             {"session_handle_token",
                                                              g_variant_new_string(rq::fresh_token().c_str())}})),
                          token);
  if (!created) return std::unexpected(created.error());
  if (created->code != 0) return std::unexpected(rq::code_text(created->code));
  auto handle = result_text(created->results.get(), "session_handle");
  if (!handle || !g_variant_is_object_path(handle->c_str())) {
    return std::unexpected(std::string("the portal gave no session"));
  }

  token = rq::fresh_token();
  auto selected = rq::call(
      conn, kRemoteDesktop, "SelectDevices",
      g_variant_new("(o@a{sv})", handle->c_str(),
                    options({{"handle_token", g_variant_new_string(token.c_str())},
                             {"types", g_variant_new_uint32(1)},
                             {"persist_mode", g_variant_new_uint32(2)},
                             {"restore_token", restore ? g_variant_new_string(restore->c_str()) : nullptr}})),
      token);
  if (!selected) return std::unexpected(selected.error());
  if (selected->code != 0) return std::unexpected(rq::code_text(selected->code));

  token = rq::fresh_token();
  auto started = rq::call(conn, kRemoteDesktop, "Start",
                          g_variant_new("(os@a{sv})", handle->c_str(), "",
                                        options({{"handle_token", g_variant_new_string(token.c_str())}})),
                          token);
  if (!started) return std::unexpected(started.error());
  if (started->code != 0) return std::unexpected(rq::code_text(started->code));
  session->handle = *handle;

  guint32 devices = 0;
  if (!g_variant_lookup(started->results.get(), "devices", "u", &devices)) devices = 0;
  if (!(devices & 1u)) {
    session->close();
    return std::unexpected(std::string("keyboard"));
  }
  // An empty token restores nothing: it counts as none.
  auto fresh = result_text(started->results.get(), "restore_token");
  if (!fresh || fresh->empty()) {
    session->close();
    return std::unexpected(std::string("not_remembered"));
  }
  if (!save_token(*fresh) && must_keep) {
    session->close();
    return std::unexpected(std::string("not_remembered"));
  }
  return session;
}

std::expected<void, std::string> allow_paste() {
  if (x11::available()) return {};
  auto session = start(token(), true);
  if (!session) return std::unexpected(session.error());
  (*session)->close();
  return {};
}

std::expected<void, std::string> press_paste() {
  const auto stored = token();
  if (!stored) return std::unexpected(std::string("not allowed"));
  auto opened = start(stored, false);
  if (!opened) return std::unexpected(opened.error());
  auto& session = **opened;
  struct Row {
    std::int32_t keysym;
    std::uint32_t state;
  };
  constexpr Row kChord[] = {{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}};
  std::optional<std::string> failure;
  std::size_t pressed = 0;  // rows sent before a failure
  for (const auto& row : kChord) {
    auto sent = rq::call_plain(session.conn, rq::kObjectPath, kRemoteDesktop, "NotifyKeyboardKeysym",
                               g_variant_new("(o@a{sv}iu)", session.handle.c_str(), options({}), row.keysym, row.state));
    if (!sent) {
      failure = sent.error();
      break;
    }
    ++pressed;
  }
  if (failure) {
    // Never leave a key held: release what was pressed, ignoring errors.
    for (std::size_t i = pressed; i-- > 0;) {
      if (kChord[i].state != 1) continue;
      bool released_later = false;
      for (std::size_t j = i + 1; j < pressed; ++j) released_later |= kChord[j].keysym == kChord[i].keysym;
      if (released_later) continue;
      (void)rq::call_plain(session.conn, rq::kObjectPath, kRemoteDesktop, "NotifyKeyboardKeysym",
                           g_variant_new("(o@a{sv}iu)", session.handle.c_str(), options({}), kChord[i].keysym, 0u));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  session.close();
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace sorvane::platform::linux::portal
