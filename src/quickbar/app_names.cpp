#include "quickbar/app_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "pipeline/context.hpp"
#include "platform/linux/x11.hpp"
#include "quickbar/quickbar.hpp"
#include "platform/linux/app_dirs.hpp"
#include "shell/settings_keys.hpp"
#include "text/utf8.hpp"

namespace sorvane::quickbar {
namespace fs = std::filesystem;
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::optional<std::vector<AppRef>> read_refs(const nlohmann::json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<AppRef> out;
  for (const auto& item : list) {
    if (!item.is_object()) return std::nullopt;
    auto exe = item.find("exe");
    if (exe == item.end() || !exe->is_string()) return std::nullopt;
    out.push_back({exe->get<std::string>()});
  }
  return out;
}

bool listed(const std::vector<AppRef>& refs, std::string_view program) {
  for (const auto& r : refs) {
    if (same_program(r.exe, program)) return true;
  }
  return false;
}

// A regular file of at most `kEntryLimit` bytes, read whole; none otherwise.
// Opened without following into a FIFO or a device: those would block.
std::optional<std::string> read_entry(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kEntryLimit) {
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    out = std::move(data);
  }
  ::close(fd);
  return out;
}

}  // namespace

bool same_program(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<QuickActionSettings> read_quick_actions(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  QuickActionSettings out;
  if (auto it = value.find("enabled"); it != value.end()) {
    if (!it->is_boolean()) return std::nullopt;
    out.enabled = it->get<bool>();
  }
  if (auto it = value.find("appScope"); it != value.end()) {
    if (!it->is_string()) return std::nullopt;
    out.app_scope = it->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"apps", &out.apps}, std::pair{"hiddenApps", &out.hidden_apps}}) {
    if (auto it = value.find(key); it != value.end()) {
      auto refs = read_refs(*it);
      if (!refs) return std::nullopt;
      *field = std::move(*refs);
    }
  }
  return out;
}

bool offered_in(const nlohmann::json& settings, std::string_view program,
                const std::function<bool(std::string_view)>& is_blocked) {
  if (!settings.is_object()) return false;
  auto it = settings.find(settings::keys::kQuickActions);
  if (it == settings.end()) return false;
  const auto record = read_quick_actions(*it);
  if (!record || !record->enabled) return false;
  if (auto paused = settings.find(settings::keys::kHotkeysPaused); paused != settings.end() && paused->is_boolean() &&
                                                    paused->get<bool>()) {
    return false;
  }
  if (is_blocked && is_blocked(program)) return false;
  if (listed(record->hidden_apps, program)) return false;
  return record->app_scope == "all" || listed(record->apps, program);
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool inside = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (line.starts_with('[')) {
      inside = line == "[Desktop Entry]";
      continue;
    }
    if (!inside) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, eq));
    const std::string_view value = text::trim(line.substr(eq + 1));
    if (key == "Name") {
      entry.name = std::string(value);
    } else if (key == "Exec") {
      entry.exec = std::string(value);
    } else if (key == "StartupWMClass") {
      entry.wm_class = std::string(value);
    } else if (key == "Hidden" && value == "true") {
      return std::nullopt;
    }
    if (end == text.size()) break;
  }
  return entry;
}

std::optional<std::string> exec_program(std::string_view exec) {
  std::size_t i = 0;
  while (i < exec.size()) {
    // Words are separated by runs of white space.
    std::size_t begin = i;
    while (begin < exec.size()) {
      std::size_t next = begin;
      if (!text::is_space(text::next_char(exec, next))) break;
      begin = next;
    }
    if (begin >= exec.size()) break;
    std::size_t end = begin;
    while (end < exec.size()) {
      std::size_t next = end;
      if (text::is_space(text::next_char(exec, next))) break;
      end = next;
    }
    i = end;
    std::string_view word = exec.substr(begin, end - begin);
    while (word.starts_with('"')) word.remove_prefix(1);
    while (word.ends_with('"')) word.remove_suffix(1);
    if (word == "env" || word.find('=') != std::string_view::npos) continue;
    if (word.empty()) return std::nullopt;
    const fs::path command{std::string(word)};
    const std::string last = command.filename().string();
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return text::sanitize_utf8(last);
  }
  return std::nullopt;
}

std::string find_display_name(const std::vector<fs::path>& dirs, const std::optional<std::string>& wm_class,
                              std::string_view program) {
  std::optional<std::string> fallback;
  for (const auto& dir : dirs) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      if (path.extension() != ".desktop") continue;
      const auto data = read_entry(path);
      if (!data || !text::is_valid_utf8(*data)) continue;
      const auto entry = parse_desktop_entry(*data);
      if (!entry || !entry->name || entry->name->empty()) continue;
      if (wm_class && entry->wm_class && same_program(*wm_class, *entry->wm_class)) return *entry->name;
      if (!fallback && entry->exec) {
        if (auto prog = exec_program(*entry->exec); prog && *prog == program) fallback = entry->name;
      }
    }
  }
  if (fallback) return *fallback;
  if (wm_class) return *wm_class;
  return context::exe_stem(ascii_lower(program));
}

std::optional<std::string> class_of(std::string_view value) {
  const auto first = value.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(first + 1);
  if (const auto second = rest.find('\0'); second != std::string_view::npos) rest = rest.substr(0, second);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> window_class(std::uint32_t window) {
  if (window == 0) return std::nullopt;
  auto x = platform::linux::x11::X::connect();
  if (!x) return std::nullopt;
  const auto value = x->text(window, "WM_CLASS", platform::linux::x11::kString);
  if (!value) return std::nullopt;
  return class_of(*value);
}

std::string QuickbarState::app_name(std::uint32_t window, std::string_view program) {
  const std::string key = ascii_lower(program);
  {
    std::lock_guard lock(names_mutex_);
    if (auto it = names_.find(key); it != names_.end()) return it->second;
  }
  std::string name =
      find_display_name(platform::linux::desktop::application_dirs(), window_class(window), program);
  std::lock_guard lock(names_mutex_);
  names_[key] = name;
  return name;
}

}  // namespace sorvane::quickbar
