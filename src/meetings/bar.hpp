#pragma once
// The subtitle bar: on Wayland with an X server the subtitles window lives in
// a second process of this executable ("--subtitles-bar"), which answers the
// subtitles page's window commands itself and relays the others to the main
// process over its standard streams, one JSON object per line.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::framework {
class App;
}
namespace sorvane::platform::linux::process {
class Child;
}

namespace sorvane::subtitles::bar {

using Json = nlohmann::ordered_json;

// True inside the subtitle-bar process (set first thing by `run_bar`).
bool in_bar_process();
void mark_bar_process();

// ------------------------------------------------------------------ the line protocol

// From the subtitle bar to the main process: run "cmd" and reply with "id".
struct ToApp {
  std::uint64_t id = 0;
  std::string cmd;
  Json args;
};

// From the main process to the subtitle bar.
struct ToBar {
  enum class Type { Show, Event, Reply };
  Type type = Type::Show;
  std::string name;  // event
  Json payload;      // event
  std::uint64_t id = 0;  // reply
  bool ok = false;       // reply
  Json value;            // reply

  static ToBar show() { return {}; }
  static ToBar event(std::string name, Json payload);
  static ToBar reply(std::uint64_t id, std::expected<Json, std::string> answer);
};

// One compact line with "type" first, ended by a line feed.
std::string line(const ToApp& message);
std::string line(const ToBar& message);
// A line without its line feed; the error says what is wrong with it.
std::expected<ToApp, std::string> parse_to_app(std::string_view text);
std::expected<ToBar, std::string> parse_to_bar(std::string_view text);

// ------------------------------------------------------------------ main process

// The running subtitle bar's input, by generation. Lines are queued and
// written by a thread of the child's own, so senders never wait on the
// child; a child that takes more than `drain` to make room for a line counts
// as a failed write: its input is closed and it is forgotten.
class Bar {
 public:
  explicit Bar(std::chrono::milliseconds drain = std::chrono::seconds(2));
  ~Bar();
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  // The next generation: 1, 2, ...
  std::uint64_t next_generation() { return ++generations_; }
  // Stores a new child's input (takes the descriptor), closing a child still stored.
  void attach(std::uint64_t generation, int fd);
  // Whether a child is stored whose input has not failed.
  bool running();
  // One line to the current child; nothing when none.
  void send(const ToBar& message);
  // One line to the child of `generation` only while it is the current one.
  void send_to(std::uint64_t generation, const ToBar& message);
  // Closes the current child's input (after the lines already queued).
  void close_input();
  // Forgets the child of `generation` when it is still the current one.
  void forget(std::uint64_t generation);

  // Each child's reader counts itself from the child's start to its own end.
  // False once `finish` has begun: no child is started then.
  bool reader_started(std::shared_ptr<platform::linux::process::Child> child);
  void reader_ended(const std::shared_ptr<platform::linux::process::Child>& child);
  // At quit: closes the current child's input, gives the children `grace` to
  // end on their own, kills those still running and waits for every reader.
  void finish(std::chrono::milliseconds grace);

  struct Input;  // one child's input and its writer

 private:
  void send_if(bool any, std::uint64_t generation, const ToBar& message);
  std::chrono::milliseconds drain_;
  std::mutex mutex_;
  std::shared_ptr<Input> child_;
  std::atomic<std::uint64_t> generations_{0};
  std::mutex readers_mutex_;
  std::condition_variable readers_ended_;
  std::vector<std::shared_ptr<platform::linux::process::Child>> readers_;
  bool finishing_ = false;
};

// Creates the application's `Bar` and forwards "meeting" and "settings:changed" to it.
void manage(framework::App& app);
// Starts a subtitle bar when none runs, then sends "show".
void show(framework::App& app);
// Closes the subtitle bar's input; it ends when it sees that.
void hide(framework::App& app);
// At quit: the subtitle bar ends (killed when it has not within a moment) and
// its reader is awaited.
void finish(framework::App& app);
void send(framework::App& app, const ToBar& message);
// A command the subtitle bar relays: its result or its error text.
std::expected<Json, std::string> run(framework::App& app, std::string_view cmd, const Json& args);

// ------------------------------------------------------------------ subtitle-bar process

// The whole life of the subtitle-bar process; returns its exit status.
int run_bar(framework::App& app, const std::string& identifier, const std::string& product_name, const std::string& version);

}  // namespace sorvane::subtitles::bar
