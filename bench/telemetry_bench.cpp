// Figures of the usage numbers and updates: (1) `touch` in a minute already
// marked; (2) `used` on a full store (300 queued events, 5 providers × 500
// answer times), each call rewriting the file with fsync; (3) scrubbing a
// 192 KiB log tail; (4) update verification (BLAKE2b-512 of the package and
// the Ed25519 checks) in MB/s.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "telemetry/counting.hpp"
#include "telemetry/scrub.hpp"
#include "telemetry/sender.hpp"
#include "updates/minisign.hpp"

using namespace sorvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile_of(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / "sorvane-telemetry-bench";
  fs::remove_all(dir);
  telemetry::Services services;
  auto t = *telemetry::load(dir, services, "http://127.0.0.1:9");

  // (1) touch in a marked minute.
  telemetry::touch(*t);
  constexpr int kTouches = 200'000;
  auto start = Clock::now();
  for (int i = 0; i < kTouches; ++i) telemetry::touch(*t);
  std::printf("touch in a marked minute: %.3f us per call (target <= 2 us)\n", us(Clock::now() - start) / kTouches);

  // (2) used on a full store.
  {
    std::lock_guard lock(t->mutex);
    for (int i = 0; i < 300; ++i) {
      telemetry::push_event(t->saved.queue, {{"type", "error"}, {"at", "2026-01-31T08:05:09Z"}, {"stage", "translate"},
                                             {"code", std::string(200, 'x')}, {"kind", "network"}});
    }
    for (const char* p : {"claude", "codex", "anthropic", "openai", "gemini"}) {
      auto& s = t->saved.day.latency[p];
      s.answers = 500;
      for (int i = 0; i < 500; ++i) {
        s.first_token_ms.push_back(1000 + static_cast<std::uint64_t>(i));
        s.total_ms.push_back(5000 + static_cast<std::uint64_t>(i));
      }
    }
  }
  std::vector<double> used;
  for (int i = 0; i < 200; ++i) {
    start = Clock::now();
    telemetry::used(*t, telemetry::UsageKind::Translation);
    used.push_back(us(Clock::now() - start) / 1000.0);
  }
  std::printf("used on a full store (%ju bytes written, fsync): p50 %.2f ms, p95 %.2f ms (target p50 <= 5 ms)\n",
              static_cast<std::uintmax_t>(fs::file_size(dir / "telemetry.json")), percentile_of(used, 50),
              percentile_of(used, 95));

  // (3) scrubbing a 192 KiB log tail.
  std::string log;
  while (log.size() < 196'608) {
    log += "[2026-01-31 08:05:09.123] [sorvane_lib::provider] [info] request to https://api.example.com/v1/x?key=abc "
           "from /home/someone/.config/app failed: token abcdefghij0123456789abcdefghij0123 for me@example.com\n";
  }
  log.resize(196'608);
  std::vector<double> scrub_ms;
  for (int i = 0; i < 30; ++i) {
    start = Clock::now();
    auto out = telemetry::scrub(log);
    scrub_ms.push_back(us(Clock::now() - start) / 1000.0);
    if (out.empty()) return 1;
  }
  std::printf("scrub of a 192 KiB log tail: p50 %.2f ms (target <= 10 ms)\n", percentile_of(scrub_ms, 50));

  // (4) verification speed.
  if (sodium_init() < 0) return 1;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  std::string package(64u << 20, '\0');
  randombytes_buf(package.data(), package.size());
  updates::minisign::Hasher h;
  h.update(package);
  const auto hash = h.finish();
  updates::minisign::PublicKey key;
  std::copy(pk, pk + 32, key.key.begin());
  updates::minisign::Signature sig;
  crypto_sign_detached(sig.signature.data(), nullptr, hash.data(), hash.size(), sk);
  sig.trusted_comment = "timestamp:1 file:bench";
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  crypto_sign_detached(sig.global.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       sk);
  start = Clock::now();
  auto verified = updates::minisign::verify_bytes(key, sig, package);
  const double seconds = us(Clock::now() - start) / 1e6;
  std::printf("verification of a 64 MiB package: %s, %.0f MB/s (target >= 300 MB/s)\n",
              verified ? "good" : verified.error().c_str(), static_cast<double>(package.size()) / 1e6 / seconds);
  fs::remove_all(dir);
  return 0;
}
