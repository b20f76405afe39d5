#pragma once
// The program's quit, said once as the program ends: work that may wait long
// on the network, a tool or a desktop service watches it and gives up at
// once. And the count of work still running that an owner awaits at quit.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace sorvane::framework {

namespace quit {

// Stopped once the program quits; never before.
std::stop_token token();
// Says that the program quits (the first call; later ones change nothing).
void request();
bool requested();
// Ends the process at once with status 0, once the quit is said (so every
// program it started ends with it) and the log is written out: for a quit
// whose work did not end in time, which must not run on while the exit
// handlers destroy what it uses. Its caller logs why.
[[noreturn]] void end_now();

// From now on SIGTERM, SIGINT and SIGHUP quit the program: the first calls
// `first` (on a thread of its own), which starts the same quit as the user's;
// another one, or one once the quit is said, ends the process at once
// (`end_now`). Called once, by the application.
void take_signals(std::function<void()> first);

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
