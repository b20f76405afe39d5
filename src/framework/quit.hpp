#pragma once
// The program's quit, said once as the program ends: work that may wait long
// on the network, a tool or a desktop service watches it and gives up at
// once. And the count of work still running that an owner awaits at quit.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace sorvane::framework {

namespace quit {

// Stopped once the program quits; never before.
std::stop_token token();
// Says that the program quits (the first call; later ones change nothing).
void request();
bool requested();
// Ends the process at once, once the quit is said (so every program it
// started ends with it, whatever the quit's callbacks are doing elsewhere)
// and the log is written out: for a quit whose work did not end in time,
// which must not run on while the exit handlers destroy what it uses. A
// restart asked for (`restart_after`) still happens; the status is 0, or 1
// after `failed`. Its caller logs why.
[[noreturn]] void end_now();

// Ends the process at once with status 1 for a cause outside the program
// (its display went away): the log says `why`, every program it started
// ends with it, and no restart follows.
[[noreturn]] void end_unasked(const char* why);

// What the hard ends above do themselves before the process goes, whatever
// the quit's callbacks are doing on another thread (they may still be on
// their way to theirs): each act is quick, safe on any thread and harmless
// when run twice. A few at most.
void at_hard_end(void (*act)());

// The program ends for a failure (its start could not complete): however it
// ends from now on, its status is not 0.
void failed();

// Once the quit is over, the process is to become `program` with `args`
// (argv[0] included): an update's restart.
void restart_after(std::filesystem::path program, std::vector<std::string> args);
// Becomes the program asked for by `restart_after`. Returns at once when
// none was asked, and with the reason when it could not be started.
std::expected<void, std::string> restart_if_asked();

// From now on SIGTERM, SIGINT and SIGHUP quit the program, except one that
// the process was started with ignored (`nohup`, a background command of a
// shell without job control), which stays ignored. The first calls `first`
// (on a thread of its own), which starts the same quit as the user's; those
// waiting with it or coming within `together` of it (a session's end sends
// SIGTERM and SIGHUP at once) are the same request. One that comes later,
// or once the quit is said otherwise, ends the process at once (as
// `end_now`, without a restart). Called once, by the application.
void take_signals(std::function<void()> first, std::chrono::milliseconds together = std::chrono::seconds(1));

}  // namespace quit

// The threads and tasks of one owner that are running or queued. Each holds a
// `Hold` from before it is handed over until its last step; the owner closes
// the count at exit (no new holds are given) and waits for it to reach zero.
class WorkCount {
 public:
  using Hold = std::shared_ptr<const void>;
  WorkCount();
  // A hold, or none once closed.
  Hold hold();
  void close();
  // True once no hold is left; false at the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  std::size_t held();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sorvane::framework
