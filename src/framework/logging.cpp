#include "framework/logging.hpp"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <mutex>

#include "framework/files.hpp"

namespace sorvane::framework::logging {
namespace {

struct Shared {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    return dist;
  }();
  std::filesystem::path dir;
  bool file_started = false;
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

std::expected<void, std::string> init(const std::filesystem::path& dir) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (s.file_started) return {};
  try {
    if (auto made = files::private_dir(dir); !made) return std::unexpected(dir.string() + ": " + made.error());
    // The log tells what the user translated and where: owner-only, like every file of ours.
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { files::make_private(::fileno(file)); };
    // Keeps the current file and at most two older ones: Sorvane.1.log, Sorvane.2.log.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / kFileName).string(), kMaxFileBytes,
                                                                      kOldFiles, false, handlers);
    s.sinks->add_sink(file);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  s.dir = dir;
  s.file_started = true;
  spdlog::flush_every(std::chrono::seconds(2));
  return {};
}

std::filesystem::path directory() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.dir;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = std::make_shared<spdlog::logger>(name, s.sinks);
  created->set_level(spdlog::level::info);
  created->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v");
  created->flush_on(spdlog::level::warn);
  spdlog::register_logger(created);
  return created;
}

}  // namespace sorvane::framework::logging
