#pragma once
// Helpers shared by the shell's tests: temporary folders, file modes,
// captured log lines and environment variables set for one scope.
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "framework/logging.hpp"
#include "scoped_env.hpp"

namespace shell_test {

// The process umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-shell-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The permission bits of a file or folder itself (a link is not followed);
// 01000000, which no mode has, when there is nothing there.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 01000000;
  return st.st_mode & 07777;
}

struct LogLine {
  std::string logger;
  spdlog::level::level_enum level;
  std::string text;
};

// Whether no `run` characters in a row of the key stand in the text.
inline bool keeps_no_run_of(const std::string& text, const std::string& key, std::size_t run) {
  for (std::size_t at = 0; at + run <= key.size(); ++at) {
    if (text.find(key.substr(at, run)) != std::string::npos) return false;
  }
  return true;
}

// Collects every log line of every target while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    auto logger = sorvane::framework::logging::logger("sorvane_lib::tests");
    dist_ = std::dynamic_pointer_cast<spdlog::sinks::dist_sink_mt>(logger->sinks().at(0));
    dist_->add_sink(sink_);
  }
  ~LogCapture() { dist_->remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::vector<LogLine> out;
    for (const auto& m : sink_->last_raw()) {
      out.push_back({std::string(m.logger_name.begin(), m.logger_name.end()), m.level,
                     std::string(m.payload.begin(), m.payload.end())});
    }
    return out;
  }
  // Lines at level warn.
  std::vector<std::string> warnings(const std::string& logger) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.level == spdlog::level::warn && l.logger == logger) out.push_back(l.text);
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist_;
};

// Sets (or unsets, with nullopt) environment variables until the end of the scope.
using ScopedEnv = sorvane::testing::ScopedEnv;

}  // namespace shell_test
