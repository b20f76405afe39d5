#include "framework/logging.hpp"

#include <fcntl.h>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <spdlog/sinks/sink.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "framework/files.hpp"
#include "text/utf8.hpp"

namespace sorvane::framework::logging {
namespace {

// Everything here is made once and never destroyed. Threads the program does
// not join (a read of the secret store, a child's reaper) may log or remember
// a secret while the process exits and runs its static destructors; state
// that ended there would be used after it was freed.
struct Secrets {
  std::shared_mutex mutex;
  std::vector<std::string> known;
  std::atomic<bool> any{false};
};

Secrets& secrets() {
  static auto* s = new Secrets;
  return *s;
}

// Writes to its inner sink with the remembered secrets hidden.
class HidingSink final : public spdlog::sinks::sink {
 public:
  explicit HidingSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    if (!secrets().any.load(std::memory_order_acquire)) return inner_->log(msg);
    const std::string hidden = hide_secrets(payload);
    if (hidden == payload) return inner_->log(msg);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(hidden.data(), hidden.size());
    inner_->log(copy);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
};

// The loggers are kept here rather than in spdlog's registry, which is a
// static object of its own and ends with the process.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(std::make_shared<HidingSink>(std::make_shared<spdlog::sinks::stdout_sink_mt>()));
    return dist;
  }();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::filesystem::path dir;
  bool file_started = false;
};

Shared& shared() {
  static auto* s = new Shared;
  return *s;
}

constexpr auto kFlushEvery = std::chrono::seconds(2);

}  // namespace

std::expected<void, std::string> init(const std::filesystem::path& dir) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (s.file_started) return {};
  try {
    if (auto made = files::private_dir(dir); !made) return std::unexpected(dir.string() + ": " + made.error());
    // The log tells what the user translated and where: owner-only, like every
    // file of ours, and closed on exec, so no program this one starts (nor the
    // one it becomes at an update's restart) holds it. spdlog opens it with a
    // plain fopen, the current file after each rotation too.
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
      files::make_private(::fileno(file));
      (void)::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);
    };
    // Keeps the current file and at most two older ones: Sorvane.1.log, Sorvane.2.log.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / kFileName).string(), kMaxFileBytes,
                                                                      kOldFiles, false, handlers);
    s.sinks->add_sink(std::make_shared<HidingSink>(file));
    // Lines below warning reach the file within two seconds. The thread
    // touches only the sinks, which outlive it.
    std::thread([sinks = s.sinks] {
      for (;;) {
        std::this_thread::sleep_for(kFlushEvery);
        sinks->flush();
      }
    }).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  s.dir = dir;
  s.file_started = true;
  return {};
}

void flush() { shared().sinks->flush(); }

void add_secret(std::string_view secret) {
  if (secret.size() < kMinSecret) return;
  auto& s = secrets();
  std::unique_lock lock(s.mutex);
  if (std::find(s.known.begin(), s.known.end(), secret) != s.known.end()) return;
  s.known.emplace_back(secret);
  s.any.store(true, std::memory_order_release);
}

std::string hide_secrets(std::string_view text) {
  auto& s = secrets();
  if (!s.any.load(std::memory_order_acquire)) return std::string(text);
  // The bytes to hide, marked over the text as given: secrets that overlap or
  // share their first bytes are hidden whole whichever is looked at first.
  std::vector<bool> hidden;
  {
    std::shared_lock lock(s.mutex);
    for (const std::string_view secret : s.known) {
      // A secret too short to be cut is looked for whole; a longer one by its first bytes.
      const std::string_view head = secret.substr(0, std::min(secret.size(), kMinSecretStart));
      for (std::size_t at = text.find(head); at != std::string_view::npos; at = text.find(head, at + 1)) {
        std::size_t len = head.size();
        while (len < secret.size() && at + len < text.size() && text[at + len] == secret[len]) ++len;
        // A text that parts from the secret inside a character keeps that character whole.
        while (len < secret.size() && len > head.size() && (static_cast<unsigned char>(secret[len]) & 0xC0) == 0x80)
          --len;
        if (hidden.empty()) hidden.assign(text.size(), false);
        std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(at), hidden.begin() + static_cast<std::ptrdiff_t>(at + len),
                  true);
      }
    }
  }
  if (hidden.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!hidden[i]) {
      out += text[i++];
      continue;
    }
    out += kSecretMark;
    while (i < text.size() && hidden[i]) ++i;
  }
  return out;
}

std::string hide_and_cut(std::string_view text, std::size_t chars) {
  const std::string clean = text::sanitize_utf8(hide_secrets(text));
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < clean.size(); ++n) text::next_char(clean, i);
  // A mark the cut would split goes whole.
  if (i > 0 && i < clean.size()) {
    const auto mark = clean.rfind(kSecretMark, i - 1);
    if (mark != std::string::npos && mark + kSecretMark.size() > i) i = mark;
  }
  return clean.substr(0, i);
}

std::filesystem::path directory() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.dir;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), s.sinks);
  created->set_level(spdlog::level::info);
  created->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v");
  created->flush_on(spdlog::level::warn);
  s.loggers.emplace(std::string(target), created);
  return created;
}

}  // namespace sorvane::framework::logging
