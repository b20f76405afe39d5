// The subtitle bar's relay lines, both ways: a line that reads is written
// back as one line that reads again the same, and writing that gives the same line.
#include "fuzz_input.hpp"
#include "meetings/bar.hpp"

namespace mt = sorvane::subtitles::bar;

namespace {
bool same(const mt::ToApp& a, const mt::ToApp& b) { return a.id == b.id && a.cmd == b.cmd && a.args == b.args; }
bool same(const mt::ToBar& a, const mt::ToBar& b) {
  return a.type == b.type && a.name == b.name && a.payload == b.payload && a.id == b.id && a.ok == b.ok &&
         a.value == b.value;
}
template <class Message, class Parse>
void round_trip(std::string_view text, Parse parse) {
  auto message = parse(text);
  if (!message) return;
  const std::string line = mt::line(*message);
  fuzz::check(line.ends_with('\n') && line.find('\n') == line.size() - 1);
  auto again = parse(std::string_view(line).substr(0, line.size() - 1));
  fuzz::check(again && same(*again, *message));
  fuzz::check(mt::line(*again) == line);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  round_trip<mt::ToApp>(input, [](std::string_view t) { return mt::parse_to_app(t); });
  round_trip<mt::ToBar>(input, [](std::string_view t) { return mt::parse_to_bar(t); });
  return 0;
}
