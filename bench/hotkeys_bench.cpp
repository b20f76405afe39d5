// Figures of the hotkey back ends that need no running application:
//   - parsing a stored combo for the X11 facility;
//   - one GNOME apply of the five keybindings with the real schemas, written
//     to a keyfile under a fresh XDG_CONFIG_HOME (GSETTINGS_BACKEND=keyfile).
#include <gio/gio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "hotkeys/hotkeys.hpp"
#include "platform/linux/shortcuts.hpp"

namespace sc = sorvane::platform::linux::shortcuts;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/sorvane-hotkeys-bench-XXXXXX";
  const std::filesystem::path root = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);

  {
    constexpr int kRounds = 200000;
    const auto start = Clock::now();
    std::size_t ok = 0;
    for (int i = 0; i < kRounds; ++i) ok += sorvane::hotkeys::parse(i % 2 ? "win+Alt+K" : "Ctrl+Alt+J").has_value();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    std::printf("combo parse: %.0f ns per combo (%zu parsed)\n", ns, ok);
  }

  if (!sc::gnome::available()) {
    std::printf("GNOME apply: skipped, the media-keys schemas are not installed\n");
  } else {
    const std::vector<sc::Binding> bindings = {{"Ctrl+Alt+M", "Sorvane: main", "main"},
                                               {"Ctrl+Alt+P", "Sorvane: subtitles", "subtitles"},
                                               {"Ctrl+Alt+J", "Sorvane: auto", "auto"},
                                               {"Ctrl+Alt+C", "Sorvane: review", "review"},
                                               {"Ctrl+Alt+R", "Sorvane: reading", "reading"}};
    auto command = [](std::string_view action) { return sc::hotkey_command("com.sorvane.desktop", action); };
    std::vector<double> ms;
    for (int i = 0; i < 30; ++i) {
      const auto start = Clock::now();
      const auto failed = sc::gnome::apply("com.sorvane.desktop", bindings, command);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!failed.empty()) std::printf("GNOME apply: %zu combos failed\n", failed.size());
    }
    std::printf("GNOME apply of 5 bindings (keyfile, real schemas): first %.1f ms, p50 %.1f ms, p90 %.1f ms, max %.1f ms "
                "(target 150 ms)\n",
                ms.front(), percentile(ms, 0.5), percentile(ms, 0.9), *std::max_element(ms.begin(), ms.end()));
  }
  std::filesystem::remove_all(root);
  return 0;
}
