// The settings file as anything could have left it: loaded, read the ways the
// program reads it, and written back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/logging.hpp"
#include "shell/settings.hpp"

namespace {

std::filesystem::path folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The store warns about every unreadable file; the fuzzer makes thousands.
  sorvane::framework::logging::logger("sorvane_lib::settings")->set_level(spdlog::level::off);
  // Every run saves the file (with an fsync): in memory where the system offers it.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
  std::string pattern = (base / "sorvane-fuzz-XXXXXX").string();
  folder = ::mkdtemp(pattern.data());
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = folder / "settings.json";
  std::filesystem::remove(folder / "settings.json.bad");
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  auto store = sorvane::settings::SettingsStore::load(path);
  (void)store->get_for_page();
  (void)store->language();
  (void)store->field_hotkeys();
  (void)store->is_blocked("slack");
  (void)sorvane::settings::written_form(store->get());
  (void)store->set_field("onboarded", true);
  return 0;
}
