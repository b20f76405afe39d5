// The Codex driver reading its tool over the reasoning efforts: the input is,
// for each of up to three runs, the tool's standard output and error output,
// then the runs' endings (four control bytes each, see tool_drivers.hpp) and
// the effort the walk starts at; parts between NUL bytes. Whatever the tool
// writes, the request ends with exactly one done or error event, the last,
// and the walk names an effort exactly when it ended with done.
#include "framework/logging.hpp"
#include "provider/codex_cli.hpp"
#include "tool_drivers.hpp"

namespace cx = sorvane::provider::codex_cli;
namespace cc = sorvane::provider::claude_cli;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The driver logs the tool's failures and refused efforts; the fuzzer makes thousands.
  sorvane::framework::logging::logger("sorvane_lib::provider::codex_cli")->set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::parts(fuzz::text(data, size), 7);
  const std::string_view control = parts[6];
  const std::size_t first = control.size() > 12 ? static_cast<std::uint8_t>(control[12]) % std::size(cx::kEfforts) : 0;
  fuzz::Events events;
  std::size_t runs = 0;
  const auto start = fuzz::select::Clock::now();
  auto answered = cx::walk_efforts(
      first,
      [&](std::string_view) -> cx::AttemptEnd {
        const std::size_t i = runs++;
        fuzz::check(i < 3);
        const auto ending = control.size() > 4 * i ? control.substr(4 * i) : std::string_view();
        fuzz::PreparedOutput output(parts[2 * i], parts[2 * i + 1], fuzz::Ending::read(ending));
        return cx::read_run(output, "gpt-5", start, [&](cc::TranslateEvent event) { events(event); });
      },
      [&](cc::TranslateEvent event) { events(event); });
  fuzz::check(events.ended_once());
  fuzz::check(answered.has_value() == (events.kinds.back() == fuzz::Events::Done));
  fuzz::check(!answered || *answered < std::size(cx::kEfforts));
  return 0;
}
