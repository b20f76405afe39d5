#include "history/team_glossary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "shell/settings.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::team_glossary {

namespace setting_keys = settings::keys;

// Page answers keep their keys in the order written.
using Json = nlohmann::ordered_json;

void to_json(Json& j, const TeamTerm& t) {
  // Member by member: far cheaper than a braced list for thousands of terms.
  j = Json(Json::value_t::object);
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(4);
  o.emplace_back("ja", t.ja);
  o.emplace_back("vi", t.vi);
  o.emplace_back("note", t.note);
  o.emplace_back("kind", history::kind_name(t.kind));
}

void to_json(Json& j, const FileError& e) { j = Json{{"kind", e.kind}, {"detail", e.detail}}; }

void to_json(Json& j, const TeamGlossary& g) {
  j = Json{{"path", g.path}, {"project", g.project}, {"terms", g.terms}, {"error", nullptr}};
  if (g.error) j["error"] = *g.error;
}

// ------------------------------------------------------------------ parse
//
// The file is read as a stream of libyaml events, and only the parts the
// glossary uses are kept: everything else is walked past without being
// stored, so memory stays in proportion to the entries, and nesting is
// limited so no input can exhaust the stack or the heap.

namespace {

constexpr int kMaxDepth = 64;

struct FormatError {
  std::string message;
};

std::string where(const yaml_mark_t& m) { return fmt::format(" at line {}, column {}", m.line + 1, m.column + 1); }

// One event, released when it goes out of scope.
struct Event {
  yaml_event_t e{};
  bool held = false;
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() {
    if (held) yaml_event_delete(&e);
  }
  yaml_event_type_t type() const { return e.type; }
  const yaml_mark_t& mark() const { return e.start_mark; }
  std::string_view scalar() const {
    return {reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length};
  }
  // A plain scalar that YAML reads as null: nothing, "~" or the word null.
  bool is_null() const {
    if (e.type != YAML_SCALAR_EVENT || e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string_view v = scalar();
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
  }
  const char* anchor() const {
    const yaml_char_t* a = nullptr;
    if (e.type == YAML_SCALAR_EVENT) a = e.data.scalar.anchor;
    if (e.type == YAML_MAPPING_START_EVENT) a = e.data.mapping_start.anchor;
    if (e.type == YAML_SEQUENCE_START_EVENT) a = e.data.sequence_start.anchor;
    return reinterpret_cast<const char*>(a);
  }
  std::string alias() const { return reinterpret_cast<const char*>(e.data.alias.anchor); }
};

// What an anchor stands for, as far as the glossary can use it.
struct Anchored {
  enum class Kind { Text, Entry, Mapping, Sequence } kind;
  std::string text;  // Text
  TeamTerm term;     // Entry
};

class Reader {
 public:
  explicit Reader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Reader() { yaml_parser_delete(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  File read() {
    Event ev;
    next(ev);  // stream start
    next(ev);
    File file;
    if (ev.type() == YAML_STREAM_END_EVENT) return file;
    next(ev);  // the document's root
    if (ev.type() == YAML_MAPPING_START_EVENT) {
      note_anchor(ev, Anchored{Anchored::Kind::Mapping, {}, {}});
      read_top(file);
    } else if (!ev.is_null()) {
      const bool sequence = ev.type() == YAML_SEQUENCE_START_EVENT ||
                            (ev.type() == YAML_ALIAS_EVENT && resolve(ev).kind == Anchored::Kind::Sequence);
      throw FormatError{fmt::format("invalid type: {}, expected a mapping with project and terms{}",
                                    sequence ? "sequence" : "text", where(ev.mark()))};
    }
    next(ev);  // document end
    next(ev);
    if (ev.type() != YAML_STREAM_END_EVENT) throw FormatError{"the file holds more than one YAML document"};
    return file;
  }

 private:
  void next(Event& ev) {
    if (ev.held) yaml_event_delete(&ev.e);
    ev.held = false;
    if (!yaml_parser_parse(&parser_, &ev.e)) {
      std::string message = parser_.problem ? parser_.problem : "the file is not valid YAML";
      message += where(parser_.problem_mark);
      if (parser_.context) message += fmt::format(" ({}{})", parser_.context, where(parser_.context_mark));
      throw FormatError{std::move(message)};
    }
    ev.held = true;
    if (ev.type() == YAML_MAPPING_START_EVENT || ev.type() == YAML_SEQUENCE_START_EVENT) {
      if (++depth_ > kMaxDepth) {
        throw FormatError{fmt::format("nesting deeper than {} levels{}", kMaxDepth, where(ev.mark()))};
      }
    } else if (ev.type() == YAML_MAPPING_END_EVENT || ev.type() == YAML_SEQUENCE_END_EVENT) {
      --depth_;
    }
  }

  void note_anchor(const Event& ev, Anchored what) {
    if (const char* a = ev.anchor()) anchors_.insert_or_assign(a, std::move(what));
  }

  // What an alias names. The text that aliases repeat is counted, so a
  // short file cannot expand into an unbounded glossary.
  const Anchored& resolve(const Event& alias) {
    auto it = anchors_.find(alias.alias());
    if (it == anchors_.end()) {
      throw FormatError{fmt::format("unknown alias *{}{}", alias.alias(), where(alias.mark()))};
    }
    const Anchored& a = it->second;
    repeated_bytes_ += a.text.size() + a.term.ja.size() + a.term.vi.size() + a.term.note.size() + 1;
    if (repeated_bytes_ > kMaxFileBytes) {
      throw FormatError{fmt::format("aliases repeat more than {} MiB of text{}", kMaxFileBytes / (1024 * 1024),
                                    where(alias.mark()))};
    }
    return a;
  }

  // Walks past the node that `ev` starts, keeping only what its anchors name.
  void skip(Event& ev) {
    if (ev.type() == YAML_SCALAR_EVENT) {
      note_anchor(ev, Anchored{Anchored::Kind::Text, std::string(ev.scalar()), {}});
      return;
    }
    if (ev.type() != YAML_MAPPING_START_EVENT && ev.type() != YAML_SEQUENCE_START_EVENT) return;
    int open = 0;
    do {
      if (ev.type() == YAML_MAPPING_START_EVENT || ev.type() == YAML_SEQUENCE_START_EVENT) {
        ++open;
        note_anchor(ev, Anchored{ev.type() == YAML_MAPPING_START_EVENT ? Anchored::Kind::Mapping
                                                                       : Anchored::Kind::Sequence,
                                 {}, {}});
      } else if (ev.type() == YAML_MAPPING_END_EVENT || ev.type() == YAML_SEQUENCE_END_EVENT) {
        if (--open == 0) return;
      } else if (ev.type() == YAML_SCALAR_EVENT) {
        note_anchor(ev, Anchored{Anchored::Kind::Text, std::string(ev.scalar()), {}});
      }
      next(ev);
    } while (true);
  }

  // Any scalar as its text; a mapping or sequence is a format error.
  std::string text_of(const Event& ev, const std::string& what) {
    const char* kind = nullptr;
    if (ev.type() == YAML_SCALAR_EVENT) {
      std::string value(ev.scalar());
      note_anchor(ev, Anchored{Anchored::Kind::Text, value, {}});
      return value;
    }
    if (ev.type() == YAML_ALIAS_EVENT) {
      const Anchored& a = resolve(ev);
      if (a.kind == Anchored::Kind::Text) return a.text;
      kind = a.kind == Anchored::Kind::Sequence ? "sequence" : "map";
    } else {
      kind = ev.type() == YAML_SEQUENCE_START_EVENT ? "sequence" : "map";
    }
    throw FormatError{fmt::format("{}: invalid type: {}, expected a string{}", what, kind, where(ev.mark()))};
  }

  // The key of a mapping member: its text, or nullopt for a key that is not
  // text (walked past with its value by the caller).
  std::optional<std::string> key_of(Event& ev) {
    if (ev.type() == YAML_SCALAR_EVENT) return text_of(ev, "key");
    if (ev.type() == YAML_ALIAS_EVENT) {
      const Anchored& a = resolve(ev);
      if (a.kind == Anchored::Kind::Text) return a.text;
      return std::nullopt;
    }
    skip(ev);
    return std::nullopt;
  }

  // Walks the members of the mapping just started, calling `member(key, value
  // event)` for each listed key; a listed key given twice is an error.
  template <class F>
  void members(const std::set<std::string_view>& listed, const std::string& what, F&& member) {
    std::set<std::string> seen;
    Event key, value;
    for (;;) {
      next(key);
      if (key.type() == YAML_MAPPING_END_EVENT) return;
      const yaml_mark_t key_mark = key.mark();
      std::optional<std::string> name = key_of(key);
      next(value);
      if (!name || !listed.contains(*name)) {
        skip(value);  // keys not listed are ignored
        continue;
      }
      if (!seen.insert(*name).second) {
        throw FormatError{fmt::format("{}: duplicate field `{}`{}", what, *name, where(key_mark))};
      }
      member(*name, value);
    }
  }

  void read_top(File& file) {
    members({"project", "terms"}, "top level", [&](const std::string& key, Event& value) {
      if (key == "project") {
        file.project = text_of(value, "project");
        return;
      }
      if (value.type() != YAML_SEQUENCE_START_EVENT) {
        const char* kind = value.type() == YAML_MAPPING_START_EVENT ? "map"
                           : value.is_null()                        ? "empty value"
                           : value.type() == YAML_ALIAS_EVENT       ? "alias"
                                                                    : "text";
        throw FormatError{fmt::format("terms: invalid type: {}, expected a sequence{}", kind, where(value.mark()))};
      }
      note_anchor(value, Anchored{Anchored::Kind::Sequence, {}, {}});
      Event entry;
      for (std::size_t index = 0;; ++index) {
        next(entry);
        if (entry.type() == YAML_SEQUENCE_END_EVENT) return;
        file.terms.push_back(read_entry(entry, index));
      }
    });
  }

  TeamTerm read_entry(Event& ev, std::size_t index) {
    const std::string what = fmt::format("terms[{}]", index);
    if (ev.type() == YAML_ALIAS_EVENT) {
      const Anchored& a = resolve(ev);
      if (a.kind == Anchored::Kind::Entry) return a.term;
      throw FormatError{fmt::format("{}: invalid type: {}, expected an entry with ja and vi{}", what,
                                    a.kind == Anchored::Kind::Text       ? "text"
                                    : a.kind == Anchored::Kind::Sequence ? "sequence"
                                                                         : "map outside the entries",
                                    where(ev.mark()))};
    }
    if (ev.type() != YAML_MAPPING_START_EVENT) {
      throw FormatError{fmt::format("{}: invalid type: {}, expected an entry with ja and vi{}", what,
                                    ev.type() == YAML_SEQUENCE_START_EVENT ? "sequence"
                                    : ev.is_null()                         ? "empty entry"
                                                                           : "text",
                                    where(ev.mark()))};
    }
    const yaml_mark_t mark = ev.mark();
    const char* anchor = ev.anchor();
    const std::string anchor_name = anchor ? anchor : "";
    TeamTerm term;
    bool has_ja = false, has_vi = false;
    members({"ja", "vi", "note", "kind"}, what, [&](const std::string& key, Event& value) {
      if (key == "ja") {
        term.ja = text_of(value, what + ".ja");
        has_ja = true;
      } else if (key == "vi") {
        term.vi = text_of(value, what + ".vi");
        has_vi = true;
      } else if (key == "note") {
        term.note = text_of(value, what + ".note");
      } else {
        std::string kind;
        if (value.type() == YAML_SCALAR_EVENT) {
          kind = std::string(value.scalar());
        } else if (value.type() == YAML_ALIAS_EVENT && resolve(value).kind == Anchored::Kind::Text) {
          kind = resolve(value).text;
        }
        if (kind == "term") {
          term.kind = history::TermKind::Term;
        } else if (kind == "person") {
          term.kind = history::TermKind::Person;
        } else {
          throw FormatError{fmt::format("{}.kind: unknown variant `{}`, expected `term` or `person`{}", what, kind,
                                        where(value.mark()))};
        }
      }
    });
    if (!has_ja) throw FormatError{fmt::format("{}: missing field `ja`{}", what, where(mark))};
    if (!has_vi) throw FormatError{fmt::format("{}: missing field `vi`{}", what, where(mark))};
    if (!anchor_name.empty()) anchors_.insert_or_assign(anchor_name, Anchored{Anchored::Kind::Entry, {}, term});
    return term;
  }

  yaml_parser_t parser_{};
  int depth_ = 0;
  std::size_t repeated_bytes_ = 0;
  std::map<std::string, Anchored, std::less<>> anchors_;
};

}  // namespace

std::expected<File, std::string> parse(std::string_view text) {
  try {
    File file = Reader(text).read();
    file.project = std::string(text::trim(file.project));
    std::vector<TeamTerm> kept;
    kept.reserve(file.terms.size());
    for (auto& t : file.terms) {
      t.ja = std::string(text::trim(t.ja));
      t.vi = std::string(text::trim(t.vi));
      t.note = std::string(text::trim(t.note));
      if (t.ja.empty() || t.vi.empty()) continue;
      kept.push_back(std::move(t));
    }
    file.terms = std::move(kept);
    return file;
  } catch (const FormatError& e) {
    return std::unexpected(e.message);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ------------------------------------------------------------------ cache

namespace {

// Path components without empty and "." parts, so "a//b/" equals "a/b".
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || (s == "." && !first)) {
      first = false;
      continue;
    }
    out.push_back(std::move(s));
    first = false;
  }
  return out;
}

enum class ReadFailure { NotFound, Other };

std::expected<std::string, std::pair<ReadFailure, std::string>> read_text(const std::string& path) {
  auto os_error = [](int err) {
    return std::pair{err == ENOENT ? ReadFailure::NotFound : ReadFailure::Other,
                     fmt::format("{} (os error {})", std::strerror(err), err)};
  };
  auto too_large = [] {
    return std::pair{ReadFailure::Other,
                     fmt::format("the file is larger than {} MiB, the most a team glossary may hold",
                                 kMaxFileBytes / (1024 * 1024))};
  };
  // O_NONBLOCK so a FIFO named by the setting cannot block the open; only
  // regular files are read (a device could stream without end).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    return std::unexpected(std::pair{ReadFailure::Other, std::string("not a regular file")});
  }
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) {
    ::close(fd);
    return std::unexpected(too_large());
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxFileBytes) {  // the file grew while being read
      ::close(fd);
      return std::unexpected(too_large());
    }
  }
  ::close(fd);
  if (!text::is_valid_utf8(data)) {
    return std::unexpected(std::pair{ReadFailure::Other, std::string("stream did not contain valid UTF-8")});
  }
  return data;
}

bool same_read(const std::filesystem::path& a, const std::optional<struct timespec>& a_mtime,
               const std::filesystem::path& b, const std::optional<struct timespec>& b_mtime) {
  return a_mtime && b_mtime && a_mtime->tv_sec == b_mtime->tv_sec && a_mtime->tv_nsec == b_mtime->tv_nsec &&
         components(a) == components(b);
}

}  // namespace

std::shared_ptr<const CachedGlossary> TeamGlossaryCache::get_shared(std::string_view path_text) {
  const std::string trimmed(text::trim(path_text));
  if (trimmed.empty()) {
    static const auto kNone = std::make_shared<const CachedGlossary>();
    return kNone;
  }

  std::optional<struct timespec> mtime;
  struct stat st {};
  if (::stat(trimmed.c_str(), &st) == 0) mtime = st.st_mtim;

  const std::filesystem::path path(trimmed);
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    if (remembered_ && same_read(remembered_->path, remembered_->mtime, path, mtime)) return remembered_->answer;
    ticket = ++reads_started_;
  }

  // Read and parse without the lock, so a slow disk or a large file never
  // holds up callers that want a remembered answer.
  auto fresh = std::make_shared<CachedGlossary>();
  TeamGlossary& answer = fresh->glossary;
  answer.path = trimmed;
  auto content = read_text(trimmed);
  if (!content) {
    if (content.error().first == ReadFailure::NotFound) {
      answer.error = FileError{"not_found", ""};
    } else {
      answer.error = FileError{"unreadable", content.error().second};
    }
  } else if (auto file = parse(*content); !file) {
    answer.error = FileError{"bad_format", file.error()};
  } else {
    answer.project = std::move(file->project);
    answer.terms = std::move(file->terms);
  }
  fresh->lower_vi.reserve(answer.terms.size());
  for (const auto& t : answer.terms) fresh->lower_vi.push_back(text::lower(t.vi));

  std::lock_guard lock(mutex_);
  // Of reads that overlapped, the one that started last is remembered.
  if (!remembered_ || ticket > remembered_->ticket) remembered_ = Remembered{path, mtime, ticket, fresh};
  return fresh;
}

TeamGlossary TeamGlossaryCache::get(std::string_view path_text) { return get_shared(path_text)->glossary; }

std::string glossary_path(const settings::SettingsStore& settings) {
  const nlohmann::json value = settings.field(setting_keys::kGlossaryPath);
  return value.is_string() ? value.get<std::string>() : std::string();
}

Json glossary_team(settings::SettingsStore& settings, TeamGlossaryCache& cache) {
  return cache.get(glossary_path(settings));
}

}  // namespace sorvane::team_glossary
