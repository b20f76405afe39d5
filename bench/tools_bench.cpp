// The Claude route's own overhead with a waiting spare against a cold start,
// over the fake tool answering at once. Warm: the request taken by the spare
// to the first delta at the sink; cold: the process start to the first delta.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "pipeline/prompt.hpp"
#include "provider/claude_cli.hpp"

using namespace sorvane;
namespace cc = provider::claude_cli;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Waits until the spare's fake has started and waits on its input.
void wait_for_spare(cc::ClaudeCli& cli, const fs::path& runs) {
  for (int i = 0; i < 2000; ++i) {
    if (auto s = cli.spare_info(); s && fs::exists(runs / ("claude-" + std::to_string(s->first) + ".json"))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the record, into its read
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

double first_delta_ms(cc::ClaudeCli& cli, const std::optional<std::string>& model, std::uint64_t id) {
  prompt::TranslateRequest req;
  req.text = "こんにちは";
  const auto start = Clock::now();
  std::optional<Clock::time_point> first;
  cli.translate(
      req,
      [&](cc::TranslateEvent e) {
        if (!first && std::holds_alternative<cc::Delta>(e)) first = Clock::now();
      },
      id, model);
  if (!first) {
    std::fprintf(stderr, "no delta\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(*first - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/sorvane-tools-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "bin");
  fs::create_symlink(fs::path(SORVANE_SOURCE_DIR) / "tests/fixtures/tools/fake-tool", root / "bin" / "claude");
  ::setenv("PATH", (root / "bin").c_str(), 1);
  ::setenv("SORVANE_FAKE_TOOLS", root.c_str(), 1);

  auto cli = cc::ClaudeCli::create(root / "work", "sonnet");
  constexpr int kRuns = 40;
  std::vector<double> warm, cold;
  std::uint64_t id = 1;
  for (int i = 0; i < kRuns; ++i) {
    cli->refill_now();
    wait_for_spare(*cli, root / "runs");
    warm.push_back(first_delta_ms(*cli, std::nullopt, id++));
  }
  for (int i = 0; i < kRuns; ++i) {
    // Another model than the spare's: the request starts its own process.
    cli->refill_now();
    wait_for_spare(*cli, root / "runs");
    cold.push_back(first_delta_ms(*cli, "cold", id++));
  }
  const double wp50 = percentile(warm, 0.5), wp95 = percentile(warm, 0.95);
  const double cp50 = percentile(cold, 0.5), cp95 = percentile(cold, 0.95);
  std::printf("claude route, fake tool answering at once, %d runs each\n", kRuns);
  std::printf("  warm (spare) to first delta: p50 %.2f ms  p95 %.2f ms\n", wp50, wp95);
  std::printf("  cold (start) to first delta: p50 %.2f ms  p95 %.2f ms\n", cp50, cp95);
  std::printf("  warm/cold p50 ratio: %.3f  (targets: warm p50 <= 5 ms, ratio <= 0.1)\n", wp50 / cp50);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
