// The subtitle-bar process: the subtitles window alone, its page's window
// commands answered here, every other command relayed to the main process.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <map>

#include "framework/app.hpp"
#include "meetings/bar.hpp"
#include "meetings/lines.hpp"
#include "meetings/subtitles.hpp"

namespace sorvane::subtitles::bar {
namespace {

using framework::Invocation;

using Clock = std::chrono::steady_clock;

// A relayed command waiting for the main process's reply.
struct Waiting {
  framework::Resolver resolve;
  Clock::time_point since;
};

// The commands waiting for the main process's reply, and the protocol's two ends.
struct Relay {
  int from_app = -1;
  int to_app = -1;
  // Benchmarks only: a file that gets one line per answered command, its id
  // and the microseconds from the page's call to its answer.
  int times = -1;
  std::mutex pending_mutex;
  std::map<std::uint64_t, Waiting> pending;
  std::atomic<std::uint64_t> next_id{1};
  std::mutex out_mutex;

  bool write_line(const std::string& text) {
    std::lock_guard lock(out_mutex);
    std::string_view left = text;
    while (!left.empty()) {
      const ssize_t n = ::write(to_app, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void invoke(Invocation& inv) {
    const std::uint64_t id = next_id++;
    {
      std::lock_guard lock(pending_mutex);
      pending.emplace(id, Waiting{inv.resolve, Clock::now()});
    }
    if (write_line(line(ToApp{id, inv.command, inv.args}))) return;
    framework::Resolver resolve;
    {
      std::lock_guard lock(pending_mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;  // answered meanwhile
      resolve = std::move(it->second.resolve);
      pending.erase(it);
    }
    resolve(std::unexpected(std::string("the app is gone")));
  }

  void answer(const ToBar& reply) {
    Waiting waiting;
    {
      std::lock_guard lock(pending_mutex);
      auto it = pending.find(reply.id);
      if (it == pending.end()) return;
      waiting = std::move(it->second);
      pending.erase(it);
    }
    if (reply.ok) {
      waiting.resolve(reply.value);
    } else {
      waiting.resolve(std::unexpected(reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump()));
    }
    if (times >= 0) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - waiting.since).count();
      const std::string entry = std::to_string(reply.id) + " " + std::to_string(us) + "\n";
      [[maybe_unused]] auto written = ::write(times, entry.data(), entry.size());
    }
  }
};

template <class T>
std::expected<T, std::string> arg(const Invocation& inv, std::string_view key) {
  auto it = inv.args.find(key);
  if (it == inv.args.end()) return std::unexpected(framework::missing_key_text(inv.command, key));
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->template get<bool>();
    return std::unexpected(framework::invalid_args_text(key, inv.command, framework::type_reason(*it, "a boolean")));
  } else {
    if (it->is_number()) return it->template get<double>();
    return std::unexpected(framework::invalid_args_text(key, inv.command, framework::type_reason(*it, "f64")));
  }
}

// The subtitles page's window commands, answered here.
bool local(framework::App& app, Invocation& inv) {
  const std::string& c = inv.command;
  auto done = [&] { inv.resolve(Json(nullptr)); };
  auto fail = [&](const std::string& e) { inv.resolve(std::unexpected(e)); };
  if (c == "subtitles_size" || c == "subtitles_fit") {
    auto width = arg<double>(inv, "width");
    if (!width) return fail(width.error()), true;
    auto height = arg<double>(inv, "height");
    if (!height) return fail(height.error()), true;
    if (c == "subtitles_size") {
      subtitles_size(app, *width, *height);
    } else {
      subtitles_fit(app, *width, *height);
    }
    return done(), true;
  }
  if (c == "subtitles_interactive") {
    auto on = arg<bool>(inv, "on");
    if (!on) return fail(on.error()), true;
    subtitles_interactive(app, *on);
    return done(), true;
  }
  if (c == "subtitles_hide") {
    subtitles::hide(app);  // ends this process
    return done(), true;
  }
  return false;
}

// Reads the main process's lines until its end, then ends the application.
void read_app(framework::App& app, Relay& relay) {
  auto said = [](std::string_view text, const std::string& why) {
    const std::string quoted = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fprintf(stderr, "subtitle bar: the app said %s: %s\n", quoted.c_str(), why.c_str());
  };
  meeting::read_lines(
      relay.from_app,
      [&](std::string_view text) {
        auto message = parse_to_bar(text);
        if (!message) return said(text, message.error());
        switch (message->type) {
          case ToBar::Type::Show:
            subtitles::show(app);
            break;
          case ToBar::Type::Event:
            app.emit(message->name, message->payload);
            break;
          case ToBar::Type::Reply:
            relay.answer(*message);
            break;
        }
      },
      [&](std::string_view head) { said(head, "line longer than 1 MiB"); });
  app.quit();
}

// Moves the protocol's streams to descriptors of their own, so that the
// programs this process starts (the web engine's) neither hold nor write to them.
bool take_streams(Relay& relay) {
  relay.from_app = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  relay.to_app = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (relay.from_app < 0 || relay.to_app < 0) return false;
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::close(null_fd);
  }
  ::dup2(2, 1);
  return true;
}

}  // namespace

int run_bar(framework::App& app, const std::string& identifier, const std::string& product_name, const std::string& version) {
  mark_bar_process();
  auto relay = std::make_shared<Relay>();
  if (!take_streams(*relay)) {
    std::fprintf(stderr, "subtitle bar: %s\n", std::strerror(errno));
    return 1;
  }
#ifdef SORVANE_TEST_HOOKS
  if (const char* path = std::getenv("SORVANE_BAR_TIMES"); path && *path) {
    relay->times = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
#endif
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("subtitle bar: cannot open the display\n", stderr);
    return 1;
  }
  app.init(identifier, product_name, version);
  app.set_command_handler([&app, relay](Invocation& inv) {
    if (inv.command.starts_with("subtitles_")) return local(app, inv);
    relay->invoke(inv);
    return true;
  });
  if (auto created = subtitles::create(app); !created) {
    std::fprintf(stderr, "subtitle bar: %s\n", created.error().c_str());
    return 1;
  }
  meeting::detach_thread([&app, relay] { read_app(app, *relay); });
  app.run_loop();
  std::fflush(stderr);
  // The input reader may still be blocked in a read: end without running
  // static destructors under it.
  std::_Exit(0);
}

}  // namespace sorvane::subtitles::bar
