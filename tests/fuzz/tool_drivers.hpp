#pragma once
// What the driver fuzz targets hand the Claude and Codex drivers in place of a
// running tool: its standard output (read through the drivers' own line
// reader, so a last line without a line feed is the tool ending mid-line),
// its error output, and how the run ends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_input.hpp"
#include "platform/linux/process.hpp"
#include "provider/events.hpp"
#include "provider/select.hpp"

namespace fuzz {

namespace select = sorvane::provider::select;

// How one run ends, from four control bytes:
//   0: 0 the output ends, 1 a cancel, 2 the deadline (after `after` lines);
//   1: `after`;
//   2: the exit status, 255 none (the cancel or the deadline came first);
//   3: bit 0 the error output does not end in time, bit 1 the waits end by a cancel.
struct Ending {
  select::Ready cut = select::Ready::End;
  std::size_t after = 0;
  std::optional<int> exit = 0;
  bool error_whole = true;
  bool cancel_in_waits = false;

  static Ending read(std::string_view control) {
    auto at = [&](std::size_t i) { return i < control.size() ? static_cast<std::uint8_t>(control[i]) : 0; };
    Ending e;
    e.cut = at(0) % 3 == 1 ? select::Ready::Cancel : at(0) % 3 == 2 ? select::Ready::Deadline : select::Ready::End;
    e.after = at(1);
    if (at(2) != 255) e.exit = at(2);
    else e.exit.reset();
    e.error_whole = (at(3) & 1) == 0;
    e.cancel_in_waits = (at(3) & 2) != 0;
    return e;
  }
};

class PreparedOutput final : public select::ToolOutput {
 public:
  PreparedOutput(std::string_view out, std::string_view err, Ending ending)
      : file_(::memfd_create("tool-output", MFD_CLOEXEC)), reader_(file_.get()), err_(err), ending_(ending) {
    check(static_cast<bool>(file_));
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(file_.get(), out.data() + done, out.size() - done);
      check(n > 0);
      done += static_cast<std::size_t>(n);
    }
    check(::lseek(file_.get(), 0, SEEK_SET) == 0);
  }

  select::Outcome next() override {
    if (ending_.cut != select::Ready::End && lines_ >= ending_.after) {
      if (ending_.cut == select::Ready::Cancel) cancelled_ = true;
      return {ending_.cut, {}};
    }
    while (!reader_.has_line() && !reader_.ended()) reader_.fill();
    auto got = select::take(reader_);
    if (got.what == select::Ready::Line) ++lines_;
    return got;
  }
  bool has_line() const override { return reader_.has_line(); }
  std::optional<int> exit_status() override {
    if (!ending_.exit && ending_.cancel_in_waits) cancelled_ = true;
    return ending_.exit;
  }
  ErrorOutput error_output(select::Clock::time_point) override {
    if (!ending_.error_whole && ending_.cancel_in_waits) cancelled_ = true;
    return {err_, ending_.error_whole};
  }
  bool cancelled() const override { return cancelled_; }

 private:
  sorvane::platform::linux::process::Fd file_;
  select::LineReader reader_;
  std::string err_;
  Ending ending_;
  std::size_t lines_ = 0;
  bool cancelled_ = false;
};

// The events one request sent: whether each was a done, an error or another.
struct Events {
  enum Kind { Other, Done, Error };
  std::vector<Kind> kinds;
  void operator()(const sorvane::provider::claude_cli::TranslateEvent& event) {
    namespace cc = sorvane::provider::claude_cli;
    kinds.push_back(std::holds_alternative<cc::Done>(event)    ? Done
                    : std::holds_alternative<cc::Error>(event) ? Error
                                                               : Other);
  }
  // Exactly one done or error, and nothing after it.
  bool ended_once() const {
    std::size_t ends = 0;
    for (auto kind : kinds) ends += kind != Other;
    return ends == 1 && kinds.back() != Other;
  }
};

}  // namespace fuzz
