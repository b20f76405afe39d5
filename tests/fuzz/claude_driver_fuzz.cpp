// The Claude Code driver reading its tool: the input is the tool's standard
// output, its error output and how the run ends (parts between NUL bytes; see
// tool_drivers.hpp). Whatever the tool writes, the request ends with exactly
// one done or error event, the last, and the tool is stopped once, before it.
#include "provider/claude_cli.hpp"
#include "tool_drivers.hpp"

namespace cc = sorvane::provider::claude_cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::parts(fuzz::text(data, size), 3);
  fuzz::PreparedOutput output(parts[0], parts[1], fuzz::Ending::read(parts[2]));
  fuzz::Events events;
  int stops = 0;
  bool stopped_before_end = true;
  cc::read_answer(
      output, cc::Answer{cc::Clock::now(), false, "sonnet"},
      [&](cc::TranslateEvent event) {
        const bool end = std::holds_alternative<cc::Done>(event) || std::holds_alternative<cc::Error>(event);
        if (end && stops != 1) stopped_before_end = false;
        events(event);
      },
      [&] { ++stops; });
  fuzz::check(events.ended_once());
  fuzz::check(stops == 1 && stopped_before_end);
  return 0;
}
