// The command-line tools' output, one JSON event per line (Claude Code's
// stream, Codex's exec events), and their failure texts: every line is read
// without a fault, and a failure text becomes a kind and a message of at most
// 300 characters.
#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "provider/claude_cli.hpp"
#include "provider/codex_cli.hpp"
#include "text/utf8.hpp"

namespace cc = sorvane::provider::claude_cli;
namespace cx = sorvane::provider::codex_cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = fuzz::text(data, size);
  while (!input.empty()) {
    const auto nl = input.find('\n');
    const auto line = input.substr(0, nl);
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) {
      if (auto event = cx::read_event(value)) {
        if (const auto* t = std::get_if<cx::Text>(&*event)) fuzz::check(sorvane::text::is_valid_utf8(t->text));
      }
      (void)cc::gave_up_retrying(value);
      (void)cc::parse_rate_limit(value);
      (void)cc::usage(value);
    }
    const auto [kind, message] = cx::classify(line);
    fuzz::check(sorvane::text::char_count(message) <= 300);
    (void)cc::classify_failure(line);
    (void)cx::rejects_effort(line);
  }
  return 0;
}
