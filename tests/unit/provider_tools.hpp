#pragma once
// The fake "claude" and "codex" tools (tests/fixtures/tools/fake-tool) in a
// folder of their own, first on PATH, with their scenarios and run records.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "provider/events.hpp"
#include "scoped_env.hpp"
#include "slowdown.hpp"

namespace sorvane::testing {

namespace cc = provider::claude_cli;

class FakeTools {
 public:
  FakeTools() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvane-tools-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(bin());
    env_.set("SORVANE_FAKE_TOOLS", root_.string());
    env_.set("PATH", bin().string() + ":/usr/bin:/bin");
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_DATA_HOME", (root_ / "data").string());
    env_.set("LOCALAPPDATA", std::nullopt);
    env_.set("USERPROFILE", std::nullopt);
  }
  ~FakeTools() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeTools(const FakeTools&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  ScopedEnv& env() { return env_; }

  // Links the fake as `name` into `folder` (the PATH folder by default).
  std::filesystem::path link(const std::string& name, std::filesystem::path folder = {}) {
    if (folder.empty()) folder = bin();
    std::filesystem::create_directories(folder);
    auto target = folder / name;
    std::filesystem::create_symlink(std::filesystem::path(SORVANE_FIXTURES) / "tools" / "fake-tool", target);
    return target;
  }

  void scenarios(const nlohmann::json& table) { std::ofstream(root_ / "scenarios.json") << table.dump(); }

  // Every run record so far, oldest first.
  std::vector<nlohmann::json> runs() const {
    std::vector<std::pair<std::filesystem::file_time_type, nlohmann::json>> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "runs", ec)) {
      if (e.path().extension() != ".json") continue;
      std::ifstream in(e.path());
      auto j = nlohmann::json::parse(in, nullptr, false);
      if (!j.is_discarded()) found.emplace_back(e.last_write_time(), std::move(j));
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.second["pid"] < b.second["pid"]; });
    std::vector<nlohmann::json> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }

  nlohmann::json run_of(pid_t pid) const {
    for (auto& r : runs()) {
      if (r["pid"] == pid) return r;
    }
    return nullptr;
  }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

// Whether a process id still names a live (not zombie) process.
inline bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

struct Events {
  std::vector<cc::TranslateEvent> list;
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : list) out.emplace_back(cc::type_name(e));
    return out;
  }
  const cc::Error& error() const { return std::get<cc::Error>(list.back()); }
  const cc::Done& done() const { return std::get<cc::Done>(list.back()); }
};

}  // namespace sorvane::testing
