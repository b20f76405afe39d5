#include "shell/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/app.hpp"
#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::settings {

namespace setting_keys = settings::keys;
namespace {

constexpr std::string_view kMembers[] = {"auto", "review", "reading", "main", "subtitles"};

std::string* member(Hotkeys& h, size_t i) {
  std::string* fields[] = {&h.auto_, &h.review, &h.reading, &h.main, &h.subtitles};
  return fields[i];
}

const Json* lookup(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string io_error(int err) { return std::strerror(err); }

// The whole file, or the system's error number when it cannot be read.
std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string data;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// A settings file that exists but cannot be understood is copied to
// "settings.json.bad" before the first write replaces it, so that no setting
// of the user is lost silently.
void keep_aside(const std::filesystem::path& path, const std::string& bytes) {
  auto bad = path;
  bad += ".bad";
  auto log = framework::logging::logger("sorvane_lib::settings");
  if (auto kept = framework::files::write_whole(bad, bytes); !kept) {
    log->warn("settings.json could not be read and could not be kept aside: {}", kept.error());
    return;
  }
  log->warn("settings.json could not be read; kept it as {}", bad.filename().string());
}

// A settings file that exists but cannot be opened or read (no permission, a
// folder in its place) cannot be copied: it is renamed to "settings.json.bad"
// so that the first write does not replace it.
void move_aside(const std::filesystem::path& path, int err) {
  auto bad = path;
  bad += ".bad";
  auto log = framework::logging::logger("sorvane_lib::settings");
  if (::rename(path.c_str(), bad.c_str()) != 0) {
    const int rename_err = errno;
    log->warn("settings.json could not be read ({}) and could not be moved aside: {}", io_error(err),
              io_error(rename_err));
    return;
  }
  log->warn("settings.json could not be read ({}); moved it to {}", io_error(err), bad.filename().string());
}

}  // namespace

nlohmann::ordered_json Hotkeys::to_json() const {
  nlohmann::ordered_json j;
  Hotkeys copy = *this;
  for (size_t i = 0; i < 5; ++i) j[std::string(kMembers[i])] = *member(copy, i);
  return j;
}

std::optional<Hotkeys> Hotkeys::read(const Json& value) {
  Hotkeys h;
  if (value.is_object()) {
    for (size_t i = 0; i < 5; ++i) {
      auto it = value.find(kMembers[i]);
      if (it == value.end()) continue;
      if (!it->is_string()) return std::nullopt;
      *member(h, i) = it->get<std::string>();
    }
    return h;
  }
  if (value.is_array()) {
    if (value.size() > 5) return std::nullopt;
    for (size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return std::nullopt;
      *member(h, i) = value[i].get<std::string>();
    }
    return h;
  }
  return std::nullopt;
}

std::string written_form(const Json& value) {
  // nlohmann::json keeps object members sorted by key; dump(2) writes
  // "key": value with one member per line and "{}" for an empty object.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::shared_ptr<SettingsStore> SettingsStore::load(std::filesystem::path path) {
  Json value;  // null: missing, unreadable or malformed file
  auto text = read_file(path);
  if (!text && text.error() != ENOENT && text.error() != ENOTDIR) move_aside(path, text.error());
  if (text) {
    bool readable = text::is_valid_utf8(*text);
    if (readable) {
      // A document nested deeper than any settings need counts as malformed.
      if (auto parsed = text::parse_json<Json>(*text)) {
        value = std::move(*parsed);
      } else {
        readable = false;
      }
    }
    if (!readable && !text->empty()) keep_aside(path, *text);
  }
  auto store = std::shared_ptr<SettingsStore>(new SettingsStore(std::move(path), value));

  // Migration of old hotkey members.
  Json copy = value;
  bool changed = false;
  if (copy.is_object() && copy.contains(setting_keys::kHotkeys) && copy[setting_keys::kHotkeys].is_object()) {
    auto& hk = copy[setting_keys::kHotkeys];
    changed |= hk.erase("jaVi") > 0;
    changed |= hk.erase("viJa") > 0;
    if (auto it = hk.find("review"); it != hk.end() && it->is_string() && it->get<std::string>() == "Ctrl+Alt+L") {
      *it = Hotkeys::defaults().review;
      changed = true;
    }
  }
  if (changed) {
    if (auto saved = store->set(copy); !saved) {
      framework::logging::logger("sorvane_lib::settings")->warn("could not save the new hotkeys: {}", saved.error());
    }
  }
  return store;
}

Json SettingsStore::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

lang::Lang SettingsStore::language_of(const Json& value) {
  if (const Json* l = lookup(value, setting_keys::kLanguage); l && l->is_string()) {
    if (auto parsed = lang::lang_from_code(l->get<std::string>())) return *parsed;
  }
  if (const Json* o = lookup(value, setting_keys::kOnboarded); o && o->is_boolean() && o->get<bool>()) return lang::Lang::Vi;
  return lang::system();
}

Json SettingsStore::get_for_page() const {
  Json copy = get();
  if (!copy.is_object()) copy = Json::object();
  const Json& lang_member = copy.contains(setting_keys::kLanguage) ? copy[setting_keys::kLanguage] : Json();
  if (!(lang_member.is_string() && lang::lang_from_code(lang_member.get<std::string>()))) {
    copy[setting_keys::kLanguage] = std::string(lang::code(language_of(copy)));
  }
  if (!copy.contains(setting_keys::kHotkeys) || !Hotkeys::read(copy[setting_keys::kHotkeys])) {
    copy[setting_keys::kHotkeys] = Json::parse(Hotkeys::defaults().to_json().dump());
  }
  return copy;
}

Json SettingsStore::field(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Json* m = lookup(value_, key);
  return m ? *m : Json();
}

std::optional<bool> SettingsStore::field_bool(std::string_view key) const {
  Json m = field(key);
  if (!m.is_boolean()) return std::nullopt;
  return m.get<bool>();
}

std::optional<std::string> SettingsStore::field_text(std::string_view key) const {
  Json m = field(key);
  if (!m.is_string()) return std::nullopt;
  return m.get<std::string>();
}

std::optional<Hotkeys> SettingsStore::field_hotkeys() const {
  Json m = field(setting_keys::kHotkeys);
  if (m.is_null()) return std::nullopt;
  return Hotkeys::read(m);
}

std::expected<void, std::string> SettingsStore::write(const Json& value) const {
  // The folder and the file are private; a settings file that is a symbolic
  // link is written through to the file it points to.
  const auto target = framework::files::write_target(path_);
  if (const auto dir = target.parent_path(); !dir.empty()) {
    // Only the settings' own folder is tightened; a link's target folder is the user's.
    if (target == path_) {
      if (auto made = framework::files::private_dir(dir); !made) return std::unexpected(made.error());
    } else {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) return std::unexpected(ec.message());
    }
  }
  return framework::files::write_whole(path_, written_form(value), ".tmp");
}

std::expected<void, std::string> SettingsStore::set(Json value) {
  std::lock_guard lock(mutex_);
  auto written = write(value);
  if (written) value_ = std::move(value);
  return written;
}

std::expected<Json, std::string> SettingsStore::set_field(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  Json copy = value_.is_object() ? value_ : Json::object();
  copy[std::string(key)] = std::move(value);
  if (auto written = write(copy); !written) return std::unexpected(written.error());
  value_ = copy;
  return copy;
}

lang::Lang SettingsStore::language() const {
  std::lock_guard lock(mutex_);
  return language_of(value_);
}

bool SettingsStore::is_blocked(std::string_view app_name) const {
  Json list = field(setting_keys::kBlockedApps);
  if (!list.is_array()) return false;
  for (const auto& item : list) {
    if (!item.is_string()) return false;
  }
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& item : list) {
    std::string entry = item.get<std::string>();
    std::string_view trimmed = text::trim(entry);
    if (trimmed.size() != app_name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < trimmed.size() && same; ++i) same = lower(trimmed[i]) == lower(app_name[i]);
    if (same) return true;
  }
  return false;
}

void broadcast(framework::App& app, const Json& value, std::string_view from) {
  app.emit("settings:changed", Json{{"settings", value}, {"from", std::string(from)}});
}

}  // namespace sorvane::settings
