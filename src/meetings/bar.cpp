#include "meetings/bar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/tasks.hpp"
#include "meetings/commands.hpp"
#include "meetings/lines.hpp"
#include "platform/linux/process.hpp"
#include "shell/settings.hpp"
#include "shell/settings_commands.hpp"

namespace sorvane::subtitles::bar {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::subtitles::bar"); }

constexpr int kMaxDepth = 64;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Parses one object, refusing keys given twice at its top level and nesting
// deeper than 64 levels.
std::expected<Json, std::string> parse_object(std::string_view text) {
  std::set<std::string> keys;
  std::optional<std::string> problem;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth && !problem) {
      problem = "nested too deeply";
    }
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        !keys.insert(parsed.get<std::string>()).second && !problem) {
      problem = "repeated key `" + parsed.get<std::string>() + "`";
    }
    return true;
  };
  Json j;
  try {
    j = Json::parse(text.begin(), text.end(), callback);
  } catch (const std::exception& e) {
    return std::unexpected(framework::reader_reason(e.what()));
  }
  if (problem) return std::unexpected(*problem);
  if (!j.is_object()) return std::unexpected("not an object");
  return j;
}

std::expected<std::string, std::string> type_of(const Json& j) {
  auto it = j.find("type");
  if (it == j.end()) return std::unexpected("missing key `type`");
  if (!it->is_string()) return std::unexpected("`type` is not a string");
  return it->get<std::string>();
}

std::expected<const Json*, std::string> need(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::unexpected(std::string("missing key `") + key + "`");
  return &*it;
}

std::expected<std::uint64_t, std::string> need_id(const Json& j) {
  auto id = need(j, "id");
  if (!id) return std::unexpected(id.error());
  if (!(*id)->is_number_unsigned()) return std::unexpected("`id` is not an unsigned integer");
  return (*id)->get<std::uint64_t>();
}

std::atomic<bool> g_in_bar{false};

}  // namespace

bool in_bar_process() { return g_in_bar.load(); }
void mark_bar_process() { g_in_bar = true; }

// ------------------------------------------------------------------ protocol

ToBar ToBar::event(std::string name, Json payload) {
  ToBar m;
  m.type = Type::Event;
  m.name = std::move(name);
  m.payload = std::move(payload);
  return m;
}

ToBar ToBar::reply(std::uint64_t id, std::expected<Json, std::string> answer) {
  ToBar m;
  m.type = Type::Reply;
  m.id = id;
  m.ok = answer.has_value();
  m.value = answer ? std::move(*answer) : Json(answer.error());
  return m;
}

std::string line(const ToApp& m) {
  Json j = Json::object();
  j["type"] = "invoke";
  j["id"] = m.id;
  j["cmd"] = m.cmd;
  j["args"] = m.args;
  return dump(j) + "\n";
}

std::string line(const ToBar& m) {
  Json j = Json::object();
  switch (m.type) {
    case ToBar::Type::Show:
      j["type"] = "show";
      break;
    case ToBar::Type::Event:
      j["type"] = "event";
      j["name"] = m.name;
      j["payload"] = m.payload;
      break;
    case ToBar::Type::Reply:
      j["type"] = "reply";
      j["id"] = m.id;
      j["ok"] = m.ok;
      j["value"] = m.value;
      break;
  }
  return dump(j) + "\n";
}

std::expected<ToApp, std::string> parse_to_app(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return std::unexpected(j.error());
  auto type = type_of(*j);
  if (!type) return std::unexpected(type.error());
  if (*type != "invoke") return std::unexpected("unknown type `" + *type + "`");
  ToApp m;
  auto id = need_id(*j);
  if (!id) return std::unexpected(id.error());
  m.id = *id;
  auto cmd = need(*j, "cmd");
  if (!cmd) return std::unexpected(cmd.error());
  if (!(*cmd)->is_string()) return std::unexpected("`cmd` is not a string");
  m.cmd = (*cmd)->get<std::string>();
  auto args = need(*j, "args");
  if (!args) return std::unexpected(args.error());
  m.args = **args;
  return m;
}

std::expected<ToBar, std::string> parse_to_bar(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return std::unexpected(j.error());
  auto type = type_of(*j);
  if (!type) return std::unexpected(type.error());
  if (*type == "show") return ToBar::show();
  if (*type == "event") {
    auto name = need(*j, "name");
    if (!name) return std::unexpected(name.error());
    if (!(*name)->is_string()) return std::unexpected("`name` is not a string");
    auto payload = need(*j, "payload");
    if (!payload) return std::unexpected(payload.error());
    return ToBar::event((*name)->get<std::string>(), **payload);
  }
  if (*type == "reply") {
    auto id = need_id(*j);
    if (!id) return std::unexpected(id.error());
    auto ok = need(*j, "ok");
    if (!ok) return std::unexpected(ok.error());
    if (!(*ok)->is_boolean()) return std::unexpected("`ok` is not a boolean");
    auto value = need(*j, "value");
    if (!value) return std::unexpected(value.error());
    ToBar m;
    m.type = ToBar::Type::Reply;
    m.id = *id;
    m.ok = (*ok)->get<bool>();
    m.value = **value;
    return m;
  }
  return std::unexpected("unknown type `" + *type + "`");
}

// ------------------------------------------------------------------ Bar

struct Bar::Input {
  std::uint64_t generation = 0;
  int fd = -1;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closing = false;
  std::atomic<bool> failed{false};

  void push(std::string l) {
    {
      std::lock_guard lock(mutex);
      if (closing || failed) return;
      queue.push_back(std::move(l));
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    cv.notify_one();
  }
};

namespace {

// Writes the queued lines in order; closes the input when told to (after the
// lines before that) or when the child does not take a line within `drain`.
void write_loop(const std::shared_ptr<Bar::Input>& in, std::chrono::milliseconds drain);

}  // namespace

Bar::Bar(std::chrono::milliseconds drain) : drain_(drain) {}

Bar::~Bar() {
  std::lock_guard lock(mutex_);
  if (child_) child_->close();
}

void Bar::attach(std::uint64_t generation, int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  auto in = std::make_shared<Input>();
  in->generation = generation;
  in->fd = fd;
  meeting::detach_thread([in, drain = drain_] { write_loop(in, drain); });
  std::shared_ptr<Input> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(child_, in);
  }
  if (old) old->close();
}

bool Bar::running() {
  std::lock_guard lock(mutex_);
  if (child_ && child_->failed) child_.reset();
  return child_ != nullptr;
}

void Bar::send_if(bool any, std::uint64_t generation, const ToBar& message) {
  std::shared_ptr<Input> target;
  {
    std::lock_guard lock(mutex_);
    if (child_ && child_->failed) child_.reset();
    if (!child_ || (!any && child_->generation != generation)) return;
    target = child_;
    // Queued under the lock, so lines of concurrent senders keep one order.
    target->push(line(message));
  }
}

void Bar::send(const ToBar& message) { send_if(true, 0, message); }

void Bar::send_to(std::uint64_t generation, const ToBar& message) { send_if(false, generation, message); }

void Bar::close_input() {
  std::shared_ptr<Input> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(child_);
  }
  if (old) old->close();
}

void Bar::forget(std::uint64_t generation) {
  std::shared_ptr<Input> old;
  {
    std::lock_guard lock(mutex_);
    if (child_ && child_->generation == generation) old.swap(child_);
  }
  if (old) old->close();
}

bool Bar::reader_started(std::shared_ptr<platform::linux::process::Child> child) {
  std::lock_guard lock(readers_mutex_);
  if (finishing_) return false;
  readers_.push_back(std::move(child));
  return true;
}

void Bar::reader_ended(const std::shared_ptr<platform::linux::process::Child>& child) {
  {
    std::lock_guard lock(readers_mutex_);
    std::erase(readers_, child);
  }
  readers_ended_.notify_all();
}

void Bar::finish(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(readers_mutex_);
    finishing_ = true;
  }
  close_input();
  std::unique_lock lock(readers_mutex_);
  if (readers_ended_.wait_for(lock, grace, [this] { return readers_.empty(); })) return;
  log()->warn("subtitles: the subtitle bar did not end within {} ms of quitting; ending it", grace.count());
  // Its reader sees the end of its output once the bar's process group is gone.
  for (const auto& child : readers_) child->kill();
  readers_ended_.wait(lock, [this] { return readers_.empty(); });
}

namespace {

void write_loop(const std::shared_ptr<Bar::Input>& in, std::chrono::milliseconds drain) {
  for (;;) {
    std::string next;
    {
      std::unique_lock lock(in->mutex);
      in->cv.wait(lock, [&] { return !in->queue.empty() || in->closing; });
      if (in->queue.empty()) break;
      next = std::move(in->queue.front());
      in->queue.pop_front();
    }
    auto written = meeting::write_all(in->fd, next, std::chrono::steady_clock::now() + drain);
    if (!written) {
      log()->warn("subtitles: could not write to the subtitle bar: {}", written.error());
      std::lock_guard lock(in->mutex);
      in->failed = true;
      in->queue.clear();
      break;
    }
  }
  ::close(in->fd);
}

// Reads one subtitle bar's output until it ends, runs its invokes, then
// waits for it and forgets it when it is still the current one.
void read_bar(framework::App& app, std::shared_ptr<Bar> bar, std::shared_ptr<platform::linux::process::Child> child,
              std::uint64_t generation) {
  meeting::read_lines(
      child->out().get(),
      [&](std::string_view text) {
        auto message = parse_to_app(text);
        if (!message) {
          log()->warn("subtitle bar said {}: {}", dump(Json(std::string(text))), message.error());
          return;
        }
        auto work = [&app, bar, generation, m = std::move(*message)] {
          bar->send_to(generation, ToBar::reply(m.id, run(app, m.cmd, m.args)));
        };
        framework::tasks::spawn_blocking(std::move(work));
      },
      [](std::string_view head) {
        log()->warn("subtitle bar said {}: {}", dump(Json(std::string(head))), "line longer than 1 MiB");
      });
  child->out().reset();
  const auto code = child->wait_until(platform::linux::process::Clock::time_point::max());
  std::string outcome;
  if (auto sig = child->signal()) {
    outcome = "signal " + std::to_string(*sig);
  } else {
    outcome = "exit status " + (code ? std::to_string(*code) : std::string("unknown"));
  }
  log()->info("subtitle bar ended: {}", outcome);
  bar->forget(generation);
}

void start(framework::App& app, const std::shared_ptr<Bar>& bar) {
  namespace process = platform::linux::process;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log()->warn("subtitles: could not start the subtitle bar: {}", ec.message());
    return;
  }
  platform::linux::desktop::HostCommand command(exe);
  command.arg("--subtitles-bar");
  command.env({"GDK_BACKEND", std::string("x11")});
  command.env({"WAYLAND_DISPLAY", std::nullopt});
  process::Options options;
  options.err = process::Stream::Inherit;
  auto started = process::Child::start(command, options);
  if (!started) {
    log()->warn("subtitles: could not start the subtitle bar: {}", started.error().text());
    return;
  }
  auto child = std::make_shared<process::Child>(std::move(*started));
  // Quitting meanwhile: the child goes at once (dropping it kills it).
  if (!bar->reader_started(child)) return;
  const auto generation = bar->next_generation();
  bar->attach(generation, child->in().release());
  meeting::detach_thread([&app, bar, child, generation] {
    read_bar(app, bar, child, generation);
    bar->reader_ended(child);
  });
}

}  // namespace

// ------------------------------------------------------------------ main process

void manage(framework::App& app) {
  app.states().manage(std::make_shared<Bar>());
  app.observe_events([&app](std::string_view event, const Json& payload) {
    if (event != "meeting" && event != "settings:changed") return;
    send(app, ToBar::event(std::string(event), payload));
  });
}

void show(framework::App& app) {
  auto bar = app.states().try_get<Bar>();
  if (!bar) return;
  if (!bar->running()) start(app, bar);
  bar->send(ToBar::show());
}

void hide(framework::App& app) {
  if (auto bar = app.states().try_get<Bar>()) bar->close_input();
}

void finish(framework::App& app) {
  if (auto bar = app.states().try_get<Bar>()) bar->finish(std::chrono::milliseconds(300));
}

void send(framework::App& app, const ToBar& message) {
  if (auto bar = app.states().try_get<Bar>()) bar->send(message);
}

std::expected<Json, std::string> run(framework::App& app, std::string_view cmd, const Json&) {
  auto unit = [](std::expected<void, std::string> r) -> std::expected<Json, std::string> {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  };
  if (cmd == "meeting_stop") return unit(meeting::meetings(app).send("stop"));
  if (cmd == "meeting_pause") return unit(meeting::meetings(app).send("pause"));
  if (cmd == "meeting_resume") return unit(meeting::meetings(app).send("resume"));
  if (cmd == "meeting_state") return Json(meeting::meetings(app).state().to_json());
  // These touch windows: they run on the main loop.
  auto on_main = [&app](auto fn) -> std::expected<Json, std::string> {
    auto done = framework::tasks::call_main([&app, fn] { return fn(app); });
    if (!done) return std::unexpected(done.error());
    return *done;
  };
  if (cmd == "meeting_open_record") {
    return on_main([](framework::App& a) { return meeting::meeting_open_record(a), Json(nullptr); });
  }
  if (cmd == "meeting_open_settings") {
    return on_main([](framework::App& a) { return meeting::meeting_open_settings(a), Json(nullptr); });
  }
  if (cmd == "settings_get") {
    auto store = app.states().try_get<settings::SettingsStore>();
    if (!store) return std::unexpected(framework::state_missing_text("store", "settings_get"));
    return Json(settings_commands::settings_get(*store));
  }
  return std::unexpected("the subtitle bar cannot run " + std::string(cmd));
}

}  // namespace sorvane::subtitles::bar
