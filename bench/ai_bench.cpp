// The AI settings' figures: (1) ai_choices and ai_keys_status as the main
// thread runs them (five secret-store reads and a search for the Codex tool
// each), p50 and p95, against the session's keyring (run it inside
// scripts/in-test-session); (2) installing a 40 MB Codex asset from the
// stand-in server: time and peak memory above what the process held before.
#include <malloc.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#define SORVANE_FIXTURES SORVANE_SOURCE_DIR "/tests/fixtures"
#include "../tests/unit/ai_server.hpp"
#include "accounts/install.hpp"
#include "text/hex.hpp"
#include "ai/choices.hpp"

using namespace sorvane;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-28s p50 %7.2f ms   p95 %7.2f ms   (%zu runs)\n", what, v[v.size() / 2], v[v.size() * 95 / 100], v.size());
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// Starts the peak (VmHWM) afresh from the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }


}  // namespace

int main() {
  const nlohmann::json settings = {{"aiProvider", "openai"}, {"aiQuickModels", {{"openai", {"a", "b"}}}}};
  std::vector<double> choices, status;
  for (int i = 0; i < 100; ++i) {
    auto t0 = Clock::now();
    auto list = ai::quick_choices(settings, ai::key_status());
    choices.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    auto s = ai::key_status();
    status.push_back(ms(Clock::now() - t0));
    (void)list;
    (void)s;
  }
  report("ai_choices", choices);
  report("ai_keys_status", status);
  std::printf("target: p95 <= 30 ms\n\n");

  // A 40 MB asset that does not compress (random bytes, stored frames).
  std::string program(40u << 20, '\0');
  for (std::size_t filled = 0; filled < program.size();) {
    const ssize_t n = getrandom(program.data() + filled, program.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  std::string packed(ZSTD_compressBound(program.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), program.data(), program.size(), 1));
  std::string().swap(program);
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(packed.data(), packed.size(), digest, &n, EVP_sha256(), nullptr);

  testing::AiServer server;
  const accounts::ReleaseSource source{server.origin() + std::string(accounts::kReleaseIndexPath),
                                       server.origin() + "/openai/codex/releases/download/"};
  const std::string url = source.download_prefix + "v/" + std::string(accounts::kCodexAsset);
  nlohmann::json index = {{"assets", {{{"name", accounts::kCodexAsset}, {"browser_download_url", url},
                                       {"digest", "sha256:" + text::hex(std::span(digest, n))},
                                       {"size", packed.size()}}}}};
  server.queue(nlohmann::json::array({{{"status", 200}, {"body", index.dump()}},
                                      {{"status", 200}, {"body_b64", testing::base64(packed)}}}));
  const std::size_t asset = packed.size();
  std::string().swap(packed);
  const auto target = std::filesystem::temp_directory_path() / ("sorvane-bench-" + std::to_string(getpid())) / "codex";
  malloc_trim(0);  // freed memory goes back, so the install's own growth shows
  reset_peak();
  const long before = status_kib("VmRSS:");
  const auto t0 = Clock::now();
  auto done = accounts::install_codex(target, source, nullptr);
  const double took = ms(Clock::now() - t0);
  const long after = status_kib("VmHWM:");
  std::filesystem::remove_all(target.parent_path());
  if (!done) {
    std::printf("install failed: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("codex install, %.1f MB asset: %.0f ms, peak memory above the start %.1f MiB (above the asset %.1f MiB; target <= 64 MiB)\n",
              asset / 1e6, took, (after - before) / 1024.0, (after - before) / 1024.0 - asset / 1048576.0);
  return 0;
}
