#include "meetings/protocol.hpp"

#include <array>
#include <limits>
#include <system_error>

#include "pipeline/prompt.hpp"

namespace sorvane::meeting {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 14> kNames = {
    "ready",  "needKey", "waiting", "retrying", "source",  "partial", "final",
    "translation", "silent", "muted", "paused", "resumed", "error", "stopped",
};

std::string wrong(std::string_view field, std::string_view expected) {
  return "`" + std::string(field) + "` must be " + std::string(expected);
}

// Reads one field of the object; `required` fields must be present and not null.
class Fields {
 public:
  explicit Fields(const Json& object) : o_(object) {}

  const Json* find(std::string_view key) const {
    auto it = o_.find(key);
    if (it == o_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::expected<std::optional<std::uint64_t>, std::string> u64(std::string_view key, std::uint64_t max,
                                                                bool required) const {
    const Json* v = find(key);
    if (!v) {
      if (required) return std::unexpected("missing field `" + std::string(key) + "`");
      return std::optional<std::uint64_t>();
    }
    std::uint64_t n = 0;
    if (v->is_number_unsigned()) {
      n = v->get<std::uint64_t>();
    } else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
      n = static_cast<std::uint64_t>(v->get<std::int64_t>());
    } else {
      return std::unexpected(wrong(key, "an integer from 0 to " + std::to_string(max)));
    }
    if (n > max) return std::unexpected(wrong(key, "an integer from 0 to " + std::to_string(max)));
    return std::optional<std::uint64_t>(n);
  }

  std::expected<std::optional<std::string>, std::string> text(std::string_view key, bool required) const {
    const Json* v = find(key);
    if (!v) {
      if (required) return std::unexpected("missing field `" + std::string(key) + "`");
      return std::optional<std::string>();
    }
    if (!v->is_string()) return std::unexpected(wrong(key, "a string"));
    return std::optional<std::string>(v->get<std::string>());
  }

  std::expected<double, std::string> number(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!v->is_number()) return std::unexpected(wrong(key, "a number"));
    return v->get<double>();
  }

  std::expected<bool, std::string> boolean(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!v->is_boolean()) return std::unexpected(wrong(key, "a boolean"));
    return v->get<bool>();
  }

 private:
  const Json& o_;
};

constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

#define READ(var, expr)                           \
  auto var = (expr);                              \
  if (!var) return std::unexpected(var.error())

}  // namespace

std::string_view kind_name(HeardKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::expected<Heard, std::string> decode(std::string_view line) {
  if (line.empty()) return std::unexpected(std::string("empty line"));
  auto parsed = prompt::parse_strict(line);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& o = *parsed;
  if (!o.is_object()) return std::unexpected(std::string("not a JSON object"));
  auto type = o.find("type");
  if (type == o.end()) return std::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) return std::unexpected(wrong("type", "a string"));
  const std::string name = type->get<std::string>();
  Heard h;
  bool known = false;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) {
      h.kind = static_cast<HeardKind>(i);
      known = true;
    }
  }
  if (!known) return std::unexpected("unknown variant `" + name + "`");
  Fields f(o);
  switch (h.kind) {
    case HeardKind::Ready: {
      READ(v, f.u64("loadMs", kU64, true));
      h.load_ms = *v;
      break;
    }
    case HeardKind::Waiting: {
      READ(v, f.u64("retrySecs", kU64, false));
      h.retry_secs = *v;
      break;
    }
    case HeardKind::Retrying:
    case HeardKind::Error: {
      READ(code, f.u64("code", 65535, false));
      READ(message, f.text("message", true));
      if (*code) h.code = static_cast<std::uint16_t>(**code);
      h.message = **message;
      break;
    }
    case HeardKind::Source: {
      READ(app, f.text("app", true));
      READ(mode, f.text("mode", true));
      READ(device, f.text("device", false));
      h.app = **app;
      h.mode = **mode;
      h.device = *device;
      break;
    }
    case HeardKind::Partial: {
      READ(text, f.text("text", true));
      h.text = **text;
      break;
    }
    case HeardKind::Final: {
      READ(seq, f.u64("seq", kU64, false));
      READ(text, f.text("text", true));
      READ(lang, f.text("lang", false));
      READ(start, f.number("start"));
      READ(end, f.number("end"));
      h.seq = seq->value_or(0);
      h.text = **text;
      h.lang = *lang;
      h.start = *start;
      h.end = *end;
      break;
    }
    case HeardKind::Translation: {
      READ(seq, f.u64("seq", kU64, true));
      READ(text, f.text("text", true));
      READ(done, f.boolean("done"));
      h.seq = **seq;
      h.text = **text;
      h.done = *done;
      break;
    }
    case HeardKind::Silent: {
      READ(secs, f.u64("secs", kU64, true));
      h.secs = **secs;
      break;
    }
    case HeardKind::Muted: {
      READ(muted, f.boolean("muted"));
      h.muted = *muted;
      break;
    }
    case HeardKind::NeedKey:
    case HeardKind::Paused:
    case HeardKind::Resumed:
    case HeardKind::Stopped: break;
  }
  return h;
}

std::string command_line(const nlohmann::json& command) {
  // nlohmann::json keeps object keys sorted, so "key" comes before "type".
  return command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

nlohmann::json command(std::string_view type) { return Json{{"type", type}}; }

nlohmann::json key_command(std::string_view key) { return Json{{"key", key}, {"type", "key"}}; }

std::optional<std::filesystem::path> listener_in(const std::optional<std::filesystem::path>& resource_dir) {
  if (!resource_dir) return std::nullopt;
  auto path = *resource_dir / "listener" / "sorvane-listener";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::vector<std::string> listener_args(const std::optional<std::string>& wav, const std::optional<std::string>& target,
                                       lang::Lang user) {
  std::vector<std::string> args;
  if (wav) {
    args = {"--wav", *wav};
  } else if (target && !target->empty()) {
    args = {"--app", *target};
  }
  args.push_back("--translate-to");
  args.push_back(user == lang::Lang::Ja ? "ja" : "vi");
  return args;
}

}  // namespace sorvane::meeting
